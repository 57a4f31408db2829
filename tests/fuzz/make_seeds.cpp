// fuzz_make_seeds OUT_DIR SOURCE_DIR: writes the seed corpus of every fuzz target, OUT_DIR/<target>/,
// from the examples and scenarios of the source tree (policy sources, machine profiles, scripts
// and the requests their events encode to) and from a few shapes of each grammar. The corpora
// are made afresh by every build's tests and by scripts/fuzz, so no binary seed is kept in the
// tree. A new target adds its entry to kSeedMakers.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "foundation/codec/tlv_list_builder.h"
#include "host/scenario.h"
#include "host/steps_kernel_events.h"
#include "platform/libs/sealwick/sealed_container.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

struct Sources {
  fs::path root;
  std::vector<fs::path> policies;   // *.xml policy sources
  std::vector<fs::path> profiles;   // machine.json files
  std::vector<fs::path> scenarios;  // folders holding a script.jsonl
};

std::string ReadFile(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

class Corpus {
 public:
  explicit Corpus(fs::path dir) : dir_(std::move(dir)) {
    std::error_code ec;
    fs::remove_all(dir_, ec);
    fs::create_directories(dir_);
  }
  void Add(const std::string& bytes) {
    std::ofstream out(dir_ / ("seed-" + std::to_string(++count_)), std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
  void Add(const Bytes& bytes) { Add(std::string(bytes.begin(), bytes.end())); }

 private:
  fs::path dir_;
  int count_ = 0;
};

// Every quoted value of `attribute` in the policy sources.
std::vector<std::string> AttributeValues(const Sources& s, const std::string& attribute) {
  std::vector<std::string> values;
  for (const auto& file : s.policies) {
    const std::string text = ReadFile(file);
    const std::string key = attribute + "=\"";
    for (std::size_t at = text.find(key); at != std::string::npos; at = text.find(key, at + 1)) {
      const std::size_t from = at + key.size();
      const std::size_t to = text.find('"', from);
      if (to != std::string::npos && values.size() < 24) values.push_back(text.substr(from, to - from));
    }
  }
  return values;
}

void XmlSeeds(const Sources& s, Corpus& c) {
  for (const auto& file : s.policies) c.Add(ReadFile(file));
  for (const char* shape : {"<r a='1' b=\"&lt;&amp;&#65;&#x42;\"><!-- c --><![CDATA[x<y]]><e/>text</r>",
                            "<?xml version=\"1.0\"?><a><b><c></b></a>", "<a x=1 y><b/></a></c>",
                            "<hips-config><policy-group name='system'/></hips-config>"}) {
    c.Add(std::string(shape));
  }
}

void TextListSeeds(const Sources& s, Corpus& c) {
  const std::vector<std::string> patterns = AttributeValues(s, "subject1");
  const std::vector<std::string> operators = AttributeValues(s, "operator");
  const std::vector<std::string> mids = AttributeValues(s, "mid");
  for (std::size_t i = 0; i < patterns.size(); ++i) {
    c.Add(patterns[i] + "\n" + (i < operators.size() ? operators[i] : "C:\\Windows\\notepad.exe") + "\n" +
          (i < mids.size() ? mids[i] : "1-3, 7,10-8"));
  }
  for (const char* shape : {"C:\\*\\?.e|*e\nc:\\a\\b.e*e\n1-3, 7,10-8,,5-", "*\n\n4000000000-1",
                            "{5EC0DE00-0000-0000-0000-000000000000}\n{6b29fc40-ca47-1067-b31d-00dd010662da}\n1,,2,",
                            "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\xC0\x80\xED\xA0\x80\xF8\x80\n\xC2\n9-"}) {
    c.Add(std::string(shape));
  }
}

void FormatSeeds(const Sources&, Corpus& c) {
  // The shapes the system's loaders and handlers use, and one of each placeholder kind over the
  // target's arguments (0 wide text, 1 int32, 2 uint32, 3 int64, 4 uint64, 5 narrow text,
  // 6 time, 7 int32, 8 lone surrogate, 9 uint32).
  for (const char* shape :
       {"{0}\\antivirus\\{1}", "{0}", "{1,5:d} {2,-12:u}|{3:x} {4:X}", "{{{0}}}", "{1,6:d+0} {7:c}",
        "{2:n} {1:n3} {4:f} {2:k} {9:t2}", "{6:dyyyy-MM-dd} {6:THH:mm:ss} {6:D} {6:dl} {6:tf}", "{5} {5:65001} {5:*9}",
        "{0,-40}{8}", "{1:q} {12} {0", "{0:d@ignored} }{"}) {
    c.Add(std::string(shape));
  }
}

void SealedPolicySeeds(const Sources& s, Corpus& c) {
  for (const auto& file : s.policies) {
    const std::string text = ReadFile(file);
    c.Add("\x01" + text);  // sealed by the target itself
    Bytes sealed;
    sealwick::Nonce nonce{};
    if (sealwick::Seal(Bytes(text.begin(), text.end()), sealwick::DefaultKey(), nonce, &sealed)) {
      sealed.insert(sealed.begin(), 0);  // a container as it stands
      c.Add(sealed);
    }
  }
}

// The requests the events of every scenario script encode to, as the simulated driver sends them.
void KernelRequestSeeds(const Sources& s, Corpus& c) {
  for (const auto& dir : s.scenarios) {
    host::Scenario scenario;
    std::string error;
    if (!host::LoadScenario(dir, s.root / "examples", &scenario, &error)) {
      std::fprintf(stderr, "fuzz_make_seeds: %s\n", error.c_str());
      continue;
    }
    for (const host::Step& step : scenario.steps) {
      const auto* event = step.As<host::EventStep>();
      if (!event) continue;
      TlvListBuilder list;
      for (const auto& field : event->fields) list.Raw(field.type, field.value);
      const RkkspRequest r = list.Request(event->kind, event->operation, 7);
      c.Add(Bytes(r.bytes, r.bytes + sizeof r.bytes));
    }
  }
}

void MessageFieldSeeds(const Sources&, Corpus& c) {
  TlvListBuilder items;
  items.Word(3).Text(1, u"C:\\Windows\\System32\\a.exe").Number(2, 1234).TextNoNul(3, u"counted");
  // Three tokens: "%ws" (0), "%d" (1), "%us" (2), two bits each.
  Bytes seed = {3, 0 | (1 << 2) | (2 << 4), 0};
  seed.insert(seed.end(), items.bytes().begin(), items.bytes().end());
  c.Add(seed);
  TlvListBuilder one;
  one.Word(1).Number(2, 7);
  Bytes number = {1, 1, 0};
  number.insert(number.end(), one.bytes().begin(), one.bytes().end());
  c.Add(number);
}

void ScenarioSeeds(const Sources& s, Corpus& c) {
  for (const auto& dir : s.scenarios) c.Add(ReadFile(dir / host::kScriptFileName));
}

void ProfileSeeds(const Sources& s, Corpus& c) {
  for (const auto& file : s.profiles) c.Add(ReadFile(file));
  c.Add(std::string("{\"os\": {\"major\": 10, \"build\": 19045, \"is_64bit\": true}}"));
}

// The file policies and module-load rules of the examples and scenarios (by their roots), and a
// few shapes of each grammar.
void RootedSeeds(const Sources& s, Corpus& c, const char* root) {
  for (const auto& f : s.policies) {
    const std::string text = ReadFile(f);
    if (text.find(root) != std::string::npos) c.Add(text);
  }
}

void FilePolicySeeds(const Sources& s, Corpus& c) {
  RootedSeeds(s, c, "<hips-file-config");
  for (const char* item : {"128,5,0-1:7", "5-1,0,0:9", "1,2,3:256", "1,0,0:4294967296", ",,:"}) {
    c.Add(std::string("<hips-file-config><file-group><monitor-item group=\"300\" id=\"1\" "
                      "subject1=\"{MODULEDIR}{STARTUP}%SystemRoot%\"/></file-group><privilege-table>"
                      "<privilege-item subject1=\"") + item + "\"/></privilege-table></hips-file-config>");
  }
}

void ModuleProtectSeeds(const Sources& s, Corpus& c) {
  RootedSeeds(s, c, "<hips-dll-sec");
  c.Add("<hips-dll-sec><library id=\"16777221\" name=\"a.dll\"><software id=\"2\" key=\"X\" keytype=\"1\"/>"
        "<software id=\"1\" key=\"Y\" keytype=\"4\"/><and dirPos=\"<26>\\%TEMP%\\*|*\" minSize=\"5\"/>"
        "<or sign=\"1\" notExist=\"\\x.dat\"/></library></hips-dll-sec>");
}

const std::vector<std::pair<const char*, std::function<void(const Sources&, Corpus&)>>> kSeedMakers = {
    {"xml_document_fuzz", XmlSeeds},         {"text_lists_fuzz", TextListSeeds},
    {"composite_format_fuzz", FormatSeeds},  {"main_policy_fuzz", [](const Sources& s, Corpus& c) {
                                                for (const auto& f : s.policies) c.Add(ReadFile(f));
                                              }},
    {"sealed_policy_fuzz", SealedPolicySeeds}, {"kernel_sink_fuzz", KernelRequestSeeds},
    {"message_fields_fuzz", MessageFieldSeeds}, {"scenario_fuzz", ScenarioSeeds},
    {"machine_profile_fuzz", ProfileSeeds},
    {"file_policy_fuzz", FilePolicySeeds},   {"module_protect_fuzz", ModuleProtectSeeds},
};

Sources FindSources(const fs::path& root) {
  Sources s;
  s.root = root;
  for (const fs::path& top : {root / "examples", root / "tests" / "e2e" / "scenarios"}) {
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(top, ec); !ec && it != fs::recursive_directory_iterator(); ++it) {
      const fs::path& p = it->path();
      if (p.extension() == ".xml") s.policies.push_back(p);
      if (p.filename() == "machine.json") s.profiles.push_back(p);
      if (p.filename() == host::kScriptFileName) s.scenarios.push_back(p.parent_path());
    }
  }
  for (auto* list : {&s.policies, &s.profiles, &s.scenarios}) std::sort(list->begin(), list->end());
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: fuzz_make_seeds OUT_DIR SOURCE_DIR\n");
    return 2;
  }
  const Sources sources = FindSources(argv[2]);
  if (sources.policies.empty() || sources.scenarios.empty()) {
    std::fprintf(stderr, "fuzz_make_seeds: no examples under %s\n", argv[2]);
    return 1;
  }
  for (const auto& [name, make] : kSeedMakers) {
    Corpus corpus(fs::path(argv[1]) / name);
    make(sources, corpus);
  }
  return 0;
}
