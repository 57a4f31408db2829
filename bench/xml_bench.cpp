// Load throughput of CXmlDocument on a generated 1 MB policy document, and of pugixml on the same
// document (as UTF-8 and as UTF-16 bytes) for scale. Figures are MB of the UTF-8 document per second.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <pugixml.hpp>
#include <random>
#include <string>

#include "foundation/xml/xml_document.h"

namespace {

constexpr std::size_t kTargetBytes = 1 << 20;

// Encodes by range into one, two or three bytes: U+00E9 in the policy names becomes C3 A9, from
// 0xC0 | 3 and 0x80 | 0x29.
std::string ToUtf8(std::u16string_view s) {
  std::string out;
  out.reserve(s.size() + s.size() / 8);
  for (char16_t c : s) {  // the generated text has no surrogates
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

// Digits are put in front from the lowest up. The do loop runs at least once, so 0 gives "0" and
// not an empty string.
std::u16string Number(std::uint32_t v) {
  std::u16string s;
  do {
    s.insert(s.begin(), static_cast<char16_t>(u'0' + v % 10));
    v /= 10;
  } while (v);
  return s;
}

// A main policy file as the product ships it: monitor items with a dozen attributes, policy
// groups of rules with mode and ext parameters, paths, GUIDs, references and CRLF indentation.
std::u16string PolicyDocument() {
  // The fixed seed makes a build generate the same document on every run, so its figures can be
  // compared.
  std::mt19937 rng(7);
  auto n = [&](std::uint32_t mod) { return Number(rng() % mod); };
  std::u16string d = u"<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<hips-config version=\"3.1\">\r\n";
  d += u"  <system-monitor-items>\r\n";
  std::uint32_t id = 1000;
  for (int g = 0; g < 40; ++g) {
    d += u"    <item-group name=\"Registry &amp; startup " + Number(g) + u"\" notifyType=\"" + n(3) +
         u"\">\r\n";
    for (int i = 0; i < 25; ++i) {
      // Ids keep counting through the whole document: the 40 groups of 25 items take 1001 to 2000,
      // and the rules go on from 2001.
      ++id;
      // The actionId suffix 4000 + id % 1000 always has four digits (1001 gives 4001, 2000 gives
      // 4000), which keeps the last GUID group at twelve.
      d += u"      <monitor-item id=\"" + Number(id) + u"\" type=\"" + n(8) + u"\" operation=\"" + n(4096) +
           u"\" operatorType=\"1\" operator=\"%SystemRoot%\\System32\\svchost.exe\" "
           u"subject1=\"HKLM\\SOFTWARE\\"
           u"Microsoft\\Windows\\CurrentVersion\\Run\\*\" subject2=\"\" action=\"" +
           n(3) + u"\" actionId=\"{6E1F2A3B-4C5D-4E6F-8A9B-0C1D2E3F" + Number(4000 + id % 1000) +
           u"}\" CloudPolicy=\"0-1|3,1-2|1,4-0|2\" system=\"7,8,10,11\" PolicyValidType=\"1\" "
           u"DriverSupport=\"" +
           n(2) + u"\" regVerifyOrder=\"0\" passAction=\"0\"/>\r\n";
    }
    d += u"    </item-group>\r\n";
  }
  d += u"  </system-monitor-items>\r\n";
  // The size counts UTF-16 units and is checked only between groups, so the last group may run
  // past the limit.
  for (int g = 0; d.size() < kTargetBytes - 4096; ++g) {
    d += u"  <policy-group name=\"group-" + Number(g) + u"\">\r\n";
    for (int p = 0; p < 4; ++p) {
      // The four policy ids, ending in 1000 to 1003, repeat in every group. The accented letter
      // and the escaped brackets give the parsers non-ASCII text and references to decode.
      d += u"    <policy id=\"{A1B2C3D4-0000-4000-8000-00000000" + Number(1000 + p) +
           u"}\" name=\"Prot\u00e9ger &lt;" + Number(p) + u"&gt;\" priority=\"" + n(10) +
           u"\" userBehaviourLifetime=\"3600\">\r\n";
      for (int r = 0; r < 6; ++r) {
        ++id;
        d += u"      <rule id=\"" + Number(id) + u"\" name='rule " + Number(r) + u"' action=\"" + n(3) +
             u"\" actionId=\"{11111111-2222-3333-4444-555555555555}\" mid=\"1-100,200,300-400\" "
             u"logaction=\"1\" "
             u"timeout=\"30\" RuleValidItems=\"0|1,2|3\">\r\n"
             u"        <mode-param><param mode=\"1\" mid=\"1-5\" custom=\"0\"/><param mode=\"2\" mid=\"6-9\" "
             u"custom=\"1\"/></mode-param>\r\n"
             u"        <ext-param name=\"ProcList\">\r\n";
        for (int e = 0; e < 3; ++e)
          d += u"          <param path=\"%ProgramFiles%\\Vendor\\app" + n(100) +
               u".exe\" cmd=\"-x &quot;a&gt;b&quot;\" md5=\"0123456789abcdef0123456789abcdef\"/>\r\n";
        d += u"        </ext-param>\r\n      </rule>\r\n";
      }
      d += u"    </policy>\r\n";
    }
    d += u"  </policy-group>\r\n";
  }
  d += u"</hips-config>\r\n";
  return d;
}

// utf8 is built from utf16, so utf16 must stay declared first.
struct Fixture {
  std::u16string utf16 = PolicyDocument();
  std::string utf8 = ToUtf8(utf16);
};

// Built once, on the first call. The benchmarks fetch their text before the timed loop, so
// generation is not measured.
const Fixture& Doc() {
  static const Fixture f;
  return f;
}

void Report(benchmark::State& state) {
  // The UTF-8 size is used for the UTF-16 runs too, although their input takes more bytes, so that
  // all rates share one scale.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(Doc().utf8.size()));
}

// As the policy loaders use it: a new object for each load.
void BM_CXmlDocumentLoad(benchmark::State& state) {
  const std::u16string& text = Doc().utf16;
  for (auto _ : state) {
    // Construction and destruction fall inside the timed loop, unlike in the reload benchmark.
    CXmlDocument doc;
    bool ok = doc.LoadFromText(text);
    benchmark::DoNotOptimize(ok);
  }
  // The result is checked by one extra load after timing, so a document that is refused early
  // cannot pass as a fast load.
  if (!CXmlDocument().LoadFromText(text)) state.SkipWithError("generated document is not well-formed");
  Report(state);
}
BENCHMARK(BM_CXmlDocumentLoad)->Unit(benchmark::kMicrosecond);

void BM_CXmlDocumentReload(benchmark::State& state) {
  const std::u16string& text = Doc().utf16;
  // One object serves all iterations, so from the second one on each load also has to replace what
  // the previous load left.
  CXmlDocument doc;
  for (auto _ : state) {
    bool ok = doc.LoadFromText(text);
    benchmark::DoNotOptimize(ok);
  }
  Report(state);
}
BENCHMARK(BM_CXmlDocumentReload)->Unit(benchmark::kMicrosecond);

void BM_PugixmlLoadUtf8(benchmark::State& state) {
  const std::string& bytes = Doc().utf8;
  for (auto _ : state) {
    pugi::xml_document doc;
    // load_buffer parses a private copy, so the shared bytes stay intact for the next iteration.
    // Naming the encoding spares pugixml the detection.
    auto r = doc.load_buffer(bytes.data(), bytes.size(), pugi::parse_default, pugi::encoding_utf8);
    benchmark::DoNotOptimize(r.status);
  }
  Report(state);
}
BENCHMARK(BM_PugixmlLoadUtf8)->Unit(benchmark::kMicrosecond);

void BM_PugixmlLoadUtf16(benchmark::State& state) {
  const std::u16string& text = Doc().utf16;
  for (auto _ : state) {
    pugi::xml_document doc;
    // The length is in bytes, two for each char16_t, and the little-endian encoding presumes a
    // host of that byte order. In its default char build pugixml also converts this input to
    // UTF-8, and that work is part of the time.
    auto r = doc.load_buffer(text.data(), text.size() * sizeof(char16_t), pugi::parse_default,
                             pugi::encoding_utf16_le);
    benchmark::DoNotOptimize(r.status);
  }
  Report(state);
}
BENCHMARK(BM_PugixmlLoadUtf16)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
