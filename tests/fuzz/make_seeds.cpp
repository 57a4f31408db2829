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

#include "foundation/codec/common_tlv.h"
#include "foundation/codec/data_pack.h"
#include "foundation/codec/tlv_list_builder.h"
#include "host/scenario.h"
#include "host/steps_kernel_events.h"
#include "platform/kernel/system_monitor_driver.h"
#include "platform/libs/sealwick/sealed_container.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// Gathers the policy, profile and scenario paths of a source tree once, then runs a table of maker
// functions, each filling one target's freshly emptied folder with numbered seed files. A maker
// either copies source files whole or builds records in the byte layout its target reads, often
// behind a first byte that chooses how the target takes the rest. A maker's layout and its
// target's parsing therefore have to change together. The paths are sorted before any maker runs,
// so the same tree gives the same seed numbers. Many shapes are malformed, cut short or out of
// range on purpose, to reach the readers' refusal paths.
struct Sources {
  fs::path root;
  std::vector<fs::path> policies;   // *.xml policy sources
  std::vector<fs::path> profiles;   // machine.json files
  std::vector<fs::path> scenarios;  // folders holding a script.jsonl
};

// Binary mode keeps line endings and control bytes as they are on disk. A file that cannot be
// opened reads as an empty string, not as an error.
std::string ReadFile(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// One target's seed folder. The constructor has to run before the first Add, and the count lives
// in the object, so two Corpus objects on one folder would wipe and overwrite each other's seeds.
class Corpus {
 public:
  explicit Corpus(fs::path dir) : dir_(std::move(dir)) {
    std::error_code ec;
    // Emptying the folder first keeps seeds of an earlier, longer run from staying behind under
    // higher numbers. A failed removal is ignored, whereas create_directories has no error code
    // here and throws.
    fs::remove_all(dir_, ec);
    fs::create_directories(dir_);
  }
  void Add(const std::string& bytes) {
    // The count goes up before it is used, so the first file is seed-1.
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
  // Values come in file order and stay raw: an entity such as &amp; is not decoded. The search is
  // plain text, so the key mid=" would also match at the end of a longer attribute name.
  std::vector<std::string> values;
  for (const auto& file : s.policies) {
    const std::string text = ReadFile(file);
    const std::string key = attribute + "=\"";
    for (std::size_t at = text.find(key); at != std::string::npos; at = text.find(key, at + 1)) {
      const std::size_t from = at + key.size();
      const std::size_t to = text.find('"', from);
      // The cap of 24 counts over all the files together, so the files that sort first supply the
      // values. A value with no closing quote is skipped.
      if (to != std::string::npos && values.size() < 24) values.push_back(text.substr(from, to - from));
    }
  }
  return values;
}

void XmlSeeds(const Sources& s, Corpus& c) {
  for (const auto& file : s.policies) c.Add(ReadFile(file));
  // Besides one well-formed document with entities, a comment and CDATA, the shapes hold wrongly
  // nested end tags, an unquoted value, an attribute without a value and an end tag too many.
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
  // The three lists are paired by position only, so a seed's lines need not come from the same
  // policy item. When operators or mids run out before the patterns, a fixed path or number list
  // fills the line; 10-8 in that list is a range written backwards.
  for (std::size_t i = 0; i < patterns.size(); ++i) {
    c.Add(patterns[i] + "\n" + (i < operators.size() ? operators[i] : "C:\\Windows\\notepad.exe") + "\n" +
          (i < mids.size() ? mids[i] : "1-3, 7,10-8"));
  }
  // The last shape is about UTF-8: valid sequences of two, three and four bytes, then an overlong
  // NUL (C0 80), an encoded surrogate (ED A0 80), an invalid lead byte (F8) and a lead byte C2 cut
  // off by the line end.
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
    // The shapes include placeholders that cannot be filled: {12} is past the ten arguments, and
    // the final {0 is never closed.
    c.Add(std::string(shape));
  }
}

// A policy file's text in both forms its target takes: plain, sealed by the target itself (first
// byte 1), and as a container file as it stands (first byte 0).
void AddPolicyFileSeeds(const std::string& text, Corpus& c) {
  // The form byte is outside the policy text, so the target has to strip it before it reads or
  // seals the rest.
  c.Add("\x01" + text);
  Bytes sealed;
  sealwick::Nonce nonce{};
  // If sealing fails, the text still has its plain seed and only the container seed is left out.
  if (sealwick::Seal(Bytes(text.begin(), text.end()), sealwick::DefaultKey(), nonce, &sealed)) {
    // The 0 goes in front after sealing, so the container itself begins at the seed's second byte
    // and stays unaltered.
    sealed.insert(sealed.begin(), 0);
    c.Add(sealed);
  }
}

void SealedPolicySeeds(const Sources& s, Corpus& c) {
  for (const auto& file : s.policies) AddPolicyFileSeeds(ReadFile(file), c);
}

void ProcessPolicySeeds(const Sources& s, Corpus& c) {
  for (const auto& file : s.policies) {
    // Only files of exactly this name are taken. The other policies have a different grammar and
    // reach the container reader through SealedPolicySeeds.
    if (file.filename() == "HipsProcessPolicy.xml") AddPolicyFileSeeds(ReadFile(file), c);
  }
  AddPolicyFileSeeds("<Process_Create_Rule><Rule id='7' name='n' action='1' whitelist='' peInfor='2'>"
                     "<Condition Object='0' FilePath='C:\\*\\a.exe' FileCMD='* -x' FileSize='1-9'/>"
                     "<Condition FileMD5='00' FileExtProperty='e'/></Rule><Rule/></Process_Create_Rule>",
                     c);
}

void NetworkPolicySeeds(const Sources&, Corpus& c) {
  // The first text fills both sections, with OSVer as a range and as a single number, items
  // lacking some attributes and an unknown variable %X%. The other two are an empty section and a
  // wrong root element.
  for (const char* text :
       {"<Head Version=\"1.1.0\"><URL_CONFIG><URL_ITEM URL=\"http://a.example/*\" Type=\"3\"/><URL_ITEM URL=\"b\"/>"
        "</URL_CONFIG><PROCESS_CONFIG><PROCESS_ITEM FileName=\"m.exe\" Process_Type=\"2\" Monitor_Type=\"1\">"
        "<CNF OSVer=\"1-8\" FilePath=\"%WINDIR%\\m.exe\" FileDescription=\"d\" FileSign=\"s\" Type=\"4\"/>"
        "<CNF OSVer=\"4\" FilePath=\"x\"/></PROCESS_ITEM><PROCESS_ITEM FileName=\"t.exe\">"
        "<CNF OSVer=\"8-9\" FileSign=\"s\" FilePath=\"%ProgramFiles%\\%X%\"/></PROCESS_ITEM></PROCESS_CONFIG></Head>",
        "<Head Version=\"1.1.1\"><URL_CONFIG/></Head>", "<Other/>"}) {
    AddPolicyFileSeeds(text, c);
  }
}

// The requests the events of every scenario script encode to, as the simulated driver sends them.
void KernelRequestSeeds(const Sources& s, Corpus& c) {
  for (const auto& dir : s.scenarios) {
    host::Scenario scenario;
    std::string error;
    // A scenario that does not load costs only its own seeds: the reason goes to stderr, the loop
    // goes on and the program's exit code is unaffected.
    if (!host::LoadScenario(dir, s.root / "examples", &scenario, &error)) {
      std::fprintf(stderr, "fuzz_make_seeds: %s\n", error.c_str());
      continue;
    }
    for (const host::Step& step : scenario.steps) {
      const auto* event = step.As<host::EventStep>();
      // As yields null for a step of another kind; only event steps encode to a request.
      if (!event) continue;
      TlvListBuilder list;
      // Fields are passed on raw, by type and bytes, so a field that a script gives a wrong length
      // or type reaches the seed unchanged.
      for (const auto& field : event->fields) list.Raw(field.type, field.value);
      const RkkspRequest r = list.Request(event->kind, event->operation, 7);
      // The whole fixed-size record is written, unused tail included, so the target does not have
      // to pad it.
      c.Add(Bytes(r.bytes, r.bytes + sizeof r.bytes));
    }
  }
}

// Requests of the network plug-in: URLs with and without a scheme, addresses with and without a
// port or an address at all, and fields the plug-in left unterminated or full.
void NetworkRequestSeeds(const Sources&, Corpus& c) {
  // 7 units of scheme and 300 of text make 307, longer than the 260-unit fields built at the end
  // of this function.
  const std::u16string long_url = u"http://" + std::u16string(300, u'a');
  struct Shape {
    std::u16string url, address;
  };
  const Shape shapes[] = {{u"phish.example/login", u"203.0.113.7:80"}, {u"https://bank.example/", u"bank.example:443"},
                          {u"HTTP://CAPS/", u"10.0.0.1"},              {long_url, u""},
                          {u"ftp://f/", u"[2001:db8::1]:21"}};
  for (const Shape& s : shapes) {
    TlvListBuilder list;
    // The field numbers and their order match the unterminated request below; only 7 and 8 vary
    // from shape to shape.
    list.Number(0, 2300).Text(4, u"C:\\Browser\\browser.exe").Text(6, u"").Text(7, s.url).Text(8, s.address);
    const RkkspRequest r = list.Request(2, 0, 7);
    c.Add(Bytes(r.bytes, r.bytes + sizeof r.bytes));
  }
  TlvListBuilder unterminated;
  // TextNoNul leaves out the terminator, so both fields are 260 units with no NUL anywhere. A
  // reader has to stop at the field's length, and the second field is nothing but colons, the
  // character that sets off a port.
  unterminated.Number(0, 1).Text(4, u"x").Text(6, u"").TextNoNul(7, std::u16string(260, u'u')).TextNoNul(8, std::u16string(260, u':'));
  const RkkspRequest r = unterminated.Request(2, 0, 7);
  c.Add(Bytes(r.bytes, r.bytes + sizeof r.bytes));
}

void MessageFieldSeeds(const Sources&, Corpus& c) {
  TlvListBuilder items;
  // The leading word is the number of items that follow, three here and one in the second seed.
  // The last text is written without a NUL, so only its length ends it.
  items.Word(3).Text(1, u"C:\\Windows\\System32\\a.exe").Number(2, 1234).TextNoNul(3, u"counted");
  // Three tokens: "%ws" (0), "%d" (1), "%us" (2), two bits each.
  Bytes seed = {3, 0 | (1 << 2) | (2 << 4), 0};
  // The three bytes in front are the token count, then the packed codes, low byte first: 0 + (1 <<
  // 2) + (2 << 4) = 36, so they read 3, 36, 0. The items follow directly.
  seed.insert(seed.end(), items.bytes().begin(), items.bytes().end());
  c.Add(seed);
  TlvListBuilder one;
  one.Word(1).Number(2, 7);
  // One token with code 1, "%d", to go with the single number item.
  Bytes number = {1, 1, 0};
  number.insert(number.end(), one.bytes().begin(), one.bytes().end());
  c.Add(number);
}

void ScenarioSeeds(const Sources& s, Corpus& c) {
  // The script is copied as text, so a scenario that KernelRequestSeeds cannot load still gives a
  // seed here.
  for (const auto& dir : s.scenarios) c.Add(ReadFile(dir / host::kScriptFileName));
}

void ProfileSeeds(const Sources& s, Corpus& c) {
  for (const auto& file : s.profiles) c.Add(ReadFile(file));
  // A minimal profile with a single section, so that the defaults of all the others are used.
  c.Add(std::string("{\"os\": {\"major\": 10, \"build\": 19045, \"is_64bit\": true}}"));
}

// Stored cloud answers: {type, result kind, level, linked slots} and a result blob of big-endian
// tagged items, one list a sub-result.
void CloudAnswerSeeds(const Sources&, Corpus& c) {
  // Builds one item: tag and length as two big-endian bytes each, then the value. Tag 40010 with
  // u32(3) becomes 9C 4A 00 04 00 00 00 03. The length has 16 bits, so a value must stay under
  // 65536 bytes. Items nest by passing one item's bytes as another's value.
  const auto item = [](std::uint16_t tag, const std::string& value) {
    std::string out = {static_cast<char>(tag >> 8), static_cast<char>(tag & 0xFF), static_cast<char>(value.size() >> 8),
                       static_cast<char>(value.size() & 0xFF)};
    return out + value;
  };
  const auto u32 = [](std::uint32_t v) {
    return std::string{static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
                       static_cast<char>(v)};
  };
  const std::string target = item(40023, u32(1)) + item(40010, u32(3)) + item(40025, u32(5)) +
                             item(40024, "hosts") + item(40029, "<FileCfg Desc=\"the hosts file\"/>");
  // Two defects sit inside correctly counted items: 40026 has two bytes where ResultBlob gives it
  // four, and the FileCfg text stops inside its quoted attribute.
  const std::string actor = item(40023, u32(2)) + item(40026, std::string(2, '\0')) + item(40024, "updater") +
                            item(40029, "<FileCfg Desc=\"open");
  const std::string blob = item(30101, target) + item(30102, actor) + item(30103, item(40010, u32(6)));
  c.Add(std::string{2, 0, 2, 0x07} + blob);
  // The last header byte has six bits set while the blob holds three sub-results.
  c.Add(std::string{3, 0, 0, 0x3F} + blob);
  // The blob loses its last three bytes, so the closing 40010 item keeps one byte of its four
  // while its own length and that of the enclosing 30103 still claim the full size.
  c.Add(std::string{1, 3, 1, 0x05} + blob.substr(0, blob.size() - 3));
}

// Rule packets as the engine lays them out, a privilege table, a registry rule record, and the
// rule texts of the examples' policies for the target's packing road.
void RulePacketSeeds(const Sources& s, Corpus& c) {
  const std::vector<std::string> subjects = AttributeValues(s, "subject1");
  for (std::size_t i = 0; i < subjects.size(); ++i) {
    // A line is id, a number from 0 to 3, a bit pattern, subject and object, split by bars. %
    // binds tighter than <<, so i = 5 gives 1005|1|224|subject|C:\Windows\*, with 224 = 7 << 5.
    // Even lines have an empty object.
    const std::string line = std::to_string(1000 + i) + "|" + std::to_string(i % 4) + "|" + std::to_string(7 << i % 8) +
                             "|" + subjects[i] + "|" + (i % 2 ? "C:\\Windows\\*" : "");
    // The first byte runs from 3 to 6, since 0, 1 and 2 mark the packet, table and record seeds
    // below. The line is written twice, so every seed holds a repeated id.
    c.Add(std::string(1, static_cast<char>(3 + i % 4)) + line + "\n" + line);
  }
  PackCommonTlvMgr outer;
  for (const auto& [id, subject] : std::vector<std::pair<std::uint32_t, std::u16string>>{{1001, u"C:\\a\\*.exe"}, {7, u""}}) {
    // A rule is a list inside a list: inner collects the fields 17, 18, 19, 21 and 22, and its
    // bytes become the value of one type 16 item in outer.
    PackCommonTlvMgr inner;
    CommonTlv field;
    for (const auto& [type, value] : std::vector<std::pair<std::uint16_t, std::uint32_t>>{{17, id}, {18, 1}, {19, 0x12}}) {
      // One field object is refilled for every item, so each AddTlv has to come before the next
      // type and value are set.
      field.set_type(type);
      field.SetU32(value);
      inner.AddTlv(field);
    }
    field.set_type(21);
    field.SetWString(subject);
    inner.AddTlv(field);
    field.set_type(22);
    field.SetWString(u"*");
    inner.AddTlv(field);
    CommonTlv rule;
    rule.set_type(16);
    // inner has to be complete here, because used() is taken as the length of the rule's value.
    // The outer AddTlv follows while inner still exists.
    rule.SetBytes(inner.used(), inner.buffer());
    outer.AddTlv(rule);
  }
  std::uint8_t* packet = nullptr;
  const std::uint32_t length = outer.BuildPacket(2, &packet, 1);
  Bytes seed = {0};
  seed.insert(seed.end(), packet, packet + length);
  c.Add(seed);
  // Two rows, one column: counts, depth 16, the maps, a 32-byte cube and 4 spare bytes.
  Bytes table = {1, 2, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 16, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0};
  // The cube is 2 rows x 1 column x depth 16 = 32 bytes. With the 33 bytes above and 4 spare ones
  // the seed is 69 bytes long, and every added byte has the value 3.
  table.resize(table.size() + 32 + 4, 3);
  c.Add(table);
  // All record offsets below carry a 1 + for the selector byte in front. The record is zeroed
  // first, so each text in it is terminated and the characters' high bytes need no writing.
  Bytes record(1 + 1048, 0);
  record[0] = 2;
  // Every character takes two bytes, low byte first, so the five land at record offsets 0, 2, 4, 6
  // and 8. The next text begins at 520, which is 260 units on.
  for (std::size_t i = 0; i < 5; ++i) record[1 + 2 * i] = static_cast<std::uint8_t>("HKLM\\"[i]);
  record[1 + 520] = '*';
  record[1 + 1040] = 9;
  c.Add(record);
}

// One message of each kind as the filter driver lays them out.
void FilterMessageSeeds(const Sources&, Corpus& c) {
  using simkernel::FilterField;
  const std::u16string image = u"C:\\Program Files\\Acme\\tool.exe";
  const std::u16string file = u"C:\\Windows\\System32\\drivers\\etc\\hosts";
  // Six messages for five kinds: the process kind appears twice, once for each of two operations.
  std::vector<simkernel::FilterMessage> messages(6);
  messages[0].id = simkernel::kFilterFileMessage;
  messages[0].field_area = simkernel::FilterFieldList({FilterField::Int(1), FilterField::Text(image), FilterField::Int(500),
                                                       FilterField::Text(file), FilterField::Text(u""),
                                                       FilterField::Int(9), FilterField::Int(18601)});
  messages[1].id = simkernel::kFilterFileTwinMessage;
  // The field order belongs to the kind: here two numbers come before the texts, while the file
  // message puts its image text between them. Fields are read by position, so they cannot be
  // reordered.
  messages[1].field_area = simkernel::FilterFieldList({FilterField::Int(9), FilterField::Int(500), FilterField::Text(image),
                                                       FilterField::Text(file), FilterField::Int(0), FilterField::Int(0)});
  messages[2].id = simkernel::kFilterRegistryMessage;
  simkernel::RegistryArea area;
  area.key = u"\\REGISTRY\\MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run";
  area.value_name = u"tool";
  // The value data is raw bytes: "C:" in UTF-16 and its terminator, six bytes in all.
  area.value_data = {'C', 0, ':', 0, 0, 0};
  area.pid = 500;
  messages[2].field_area = simkernel::RegistryFieldArea(area);
  messages[2].rule_id = 2001;
  for (std::uint32_t operation : {3u, 4u}) {
    // Operations 3 and 4 fill slots 3 and 4; the two messages differ in nothing but that number.
    auto& m = messages[operation == 3 ? 3 : 4];
    m.id = simkernel::kFilterProcessMessage;
    m.field_area = simkernel::FilterFieldList({FilterField::Int(501), FilterField::Int(500), FilterField::Int(0),
                                               FilterField::Int(0), FilterField::Int(operation), FilterField::Text(file),
                                               FilterField::Text(image), FilterField::Int(9), FilterField::Int(3001)});
  }
  messages[5].id = simkernel::kFilterProcessAccessMessage;
  messages[5].field_area = simkernel::FilterFieldList({FilterField::Int(4001), FilterField::Int(0), FilterField::Int(500),
                                                       FilterField::Text(file), FilterField::Text(image)});
  // Laying out comes last, once each message has its id and field area.
  for (const auto& m : messages) c.Add(simkernel::SystemMonitorDriver::LayOut(m));
}

// Events of each type with their texts and a script of calls of every operation.
void ExtensionQuerySeeds(const Sources&, Corpus& c) {
  // One call a line, its parts split by bars. The NUL bytes are joined in as one-character strings
  // because a literal converted to std::string ends at its first NUL, which would drop the rest of
  // the script.
  const std::string calls =
      "0|0\n0|1\n0|2\n0|3\n1|3|2|520\n1|0|0|4\n1|1|1|16\n1|17|2|520\n1|9|1|2\n2|1||4\n2|2||4\n2|16||520\n"
      "2|64||520\n2|80||520\n2|97||8\n3|0||4\n3|6||520\n3|16||520\n3|19||4\n3|21||4\n"
      "4|0||0|\x07" + std::string(1, '\0') + "\n4|16||0|tip\n4|8||0|\x02" + std::string(1, '\0') + "\n4|19||0|-\n4|4||4|-\n3|8||4\n";
  // A seed is the event line, a line of three paths, then the calls. Each event runs the same
  // script, so calls that do not suit its type are tried too, and type 9 comes without any text.
  for (const char* event : {"0|C:\\tools\\parent.exe|C:\\Windows\\x.exe|3", "1|C:\\a.exe|C:\\b.sys",
                            "2|C:\\tools\\app.exe|HKLM\\Software\\Run|C:\\run\\me.exe",
                            "3|C:\\tools\\app.exe|C:\\Windows\\System32\\drivers\\x.sys|1",
                            "5|C:\\tools\\app.exe|C:\\Windows\\explorer.exe|2", "9"}) {
    c.Add(std::string(event) + "\nC:\\Windows\\x.exe|C:\\tools\\app.exe|C:\\Windows\\explorer.exe\n" + calls);
  }
  // A path that cuts inside a character at the choice record's 259 bytes.
  c.Add("2|" + std::string(258, 'a') + "\xC3\xA9|k|C:\\o\nC:\\o|C:\\s\n4|8||0|\x03" + std::string(1, '\0') + "\n");
}

// Writes the low n bytes of v, lowest first, over bytes that must already exist: the vector is not
// grown. PutLe(&entry, 4, 3, 2) puts 03 00 at offsets 4 and 5. n may be at most 8, the width of v.
void PutLe(Bytes* b, std::size_t at, std::uint64_t v, int n) {
  for (int i = 0; i < n; ++i) (*b)[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// FileInfo.db: entries of the known paths with signer names and version texts, a damaged entry,
// a repeated key; and raw files of other sizes.
void FileInfoSeeds(const Sources&, Corpus& c) {
  // A first byte with its top bit clear selects the shaped form, and 4 is the entry count. All
  // four entries have to come before the first slot.
  Bytes shaped = {0, 4};
  // The target turns 1 and 2 into the keys of paths 1 and 2, so the second 2 is a real duplicate.
  // 0x80000005 has its top bit set and stays as it is, matching no path by way of that mapping.
  const std::uint32_t keys[4] = {1, 2, 2, 0x80000005};
  // Each half is a start and a length in units of the entry's slot. 0, 7 covers "Kelmory" and 0,
  // 12 the whole second text. In the third entry 250 + 10 = 260 runs past the slot's 256 units.
  // The last entry has both halves, 7 units and then 8.
  const std::uint8_t strings[4][4] = {{0, 7, 0, 0}, {0, 0, 0, 12}, {250, 10, 0, 0}, {0, 7, 7, 8}};
  for (int i = 0; i < 4; ++i) {
    Bytes entry(12, 0);
    PutLe(&entry, 0, keys[i], 4);
    PutLe(&entry, 4, 3, 2);
    entry[6] = 1;
    // The value tells which halves are used: 1 the first, 2 the second, 3 both. It has to agree
    // with the strings table above.
    entry[7] = i == 3 ? 3 : (i == 1 ? 2 : 1);
    std::copy(strings[i], strings[i] + 4, entry.begin() + 8);
    shaped.insert(shaped.end(), entry.begin(), entry.end());
  }
  // Texts with NULs inside are given an explicit length, 12 and 15 units; without it they would
  // end at the first NUL.
  const std::u16string texts[4] = {u"Kelmory", std::u16string(u"D\0P\0C\0V\0F\0O\0", 12), u"x",
                                   std::u16string(u"SignerD\0P\0C\0\0\0\0", 15)};
  for (const auto& text : texts) {
    Bytes slot(512, 0);
    // The slot is zeroed beforehand, so what follows a text reads as NUL units.
    for (std::size_t u = 0; u < text.size(); ++u) PutLe(&slot, 2 * u, text[u], 2);
    shaped.insert(shaped.end(), slot.begin(), slot.end());
  }
  c.Add(shaped);
  // The raw form with nothing after the first byte: the database file is empty when it is opened.
  c.Add(Bytes{0x80});
  // A raw file of 36 bytes of 0xFF, the length of three entries and far short of a full file.
  Bytes raw(1 + 12 * 3, 0xFF);
  raw[0] = 0x80;
  c.Add(raw);
}

// Item lists of the cloud packets and answers.
Bytes Items(const std::vector<std::pair<std::uint16_t, Bytes>>& items) {
  CDataPackHelper list;
  for (const auto& [tag, value] : items) {
    DataPackTlv item;
    // An empty value gives an item of length 0, which the seeds use for tags such as 1 and 20103.
    CDataPackHelper::SetBytes(&item, value.size(), value.data());
    item.tag = tag;
    list.AppendTlv(item);
  }
  // The bytes are copied out because the list's storage ends with this function.
  return Bytes(list.data(), list.data() + list.size());
}

Bytes Be32(std::uint32_t v) { return {static_cast<std::uint8_t>(v >> 24), static_cast<std::uint8_t>(v >> 16),
                                      static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)}; }

Bytes ResultBlob() {
  const std::string name = "Trojan.Generic \xC3\xA9";
  const std::string cfg = "<FileCfg Desc=\"d\"/>";
  // The same sub-list stands under three tags, followed by an empty item of a tag the list uses
  // nowhere else. The name ends in a two-byte UTF-8 character, so its byte length is one more than
  // its character count.
  const Bytes sub = Items({{40023, Be32(2)}, {40010, Be32(70)}, {40025, Be32(5)}, {40026, Be32(1)},
                           {40024, Bytes(name.begin(), name.end())}, {40029, Bytes(cfg.begin(), cfg.end())}});
  return Items({{30101, sub}, {30106, sub}, {30107, sub}, {1, {}}});
}

void CloudFieldListSeeds(const Sources&, Corpus& c) {
  c.Add(ResultBlob());
  const std::string url = "http://a.example/x";
  c.Add(Items({{2, Bytes(url.begin(), url.end())}, {1, Bytes(16, 0xAB)}, {6, Bytes(16, 0)}, {3, Be32(0x0100007F)}}));
  // 22002 holds a list of its own, so a reader has to go down a level and then carry on with the
  // empty item after it.
  c.Add(Items({{22001, Be32(1)}, {22002, Items({{22003, Be32(4)}, {22004, Be32(9)}})}, {20103, {}}}));
  // The item announces tag 40010 and 4 bytes, but only 2 follow.
  c.Add(Bytes{0x9C, 0x4A, 0x00, 0x04, 0, 0});  // a value cut short
}

void CloudPacketSeeds(const Sources&, Corpus& c) {
  // The first byte selects the part of the target: 0 for a result blob, 1 for a reply record, 2
  // for a query and 3 for statistics.
  Bytes blob = {0};
  const Bytes result = ResultBlob();
  blob.insert(blob.end(), result.begin(), result.end());
  c.Add(blob);
  Bytes reply(1 + 536, 0);
  reply[0] = 1;
  reply[1 + 4] = 3;
  reply[1 + 8] = 2;
  // The text starts at record offset 16 and takes 260 x 2 = 520 bytes, which ends exactly at 536.
  // It has no terminator, and nothing follows it in the record.
  for (std::size_t i = 0; i < 260; ++i) reply[1 + 16 + 2 * i] = 'a' + i % 26;
  c.Add(reply);
  Bytes query = {2};
  const std::string url = "http://a.example/\xE2\x82\xAC?q=1\n";
  query.insert(query.end(), url.begin(), url.end());
  // After the line end that closes the URL come 36 filler bytes. The next seed has neither a line
  // end nor filler.
  query.resize(query.size() + 36, 0x5A);
  c.Add(query);
  c.Add(Bytes{2, 'x'});
  Bytes statistics = {3};
  // Six big-endian numbers, 24 bytes, among them zero and one with only its top bit set.
  for (std::uint32_t v : {4u, 9u, 0x80000000u, 3001u, 7u, 0u}) {
    const Bytes b = Be32(v);
    statistics.insert(statistics.end(), b.begin(), b.end());
  }
  c.Add(statistics);
}

// Gantry's options, then a machine profile: each profile installs, and the install profile also
// removes, run by its uninstaller, and runs without options.
void GantrySeeds(const Sources& s, Corpus& c) {
  for (const auto& file : s.profiles) {
    const std::string profile = ReadFile(file);
    // The target cuts at the first line end only, so the line breaks inside the profile do no
    // harm.
    c.Add("-i\n" + profile);
    if (file.parent_path().filename() == "install") {
      // An option made only of digits is taken as the parent process, so 3400 names the process
      // that starts the removal and is not passed on as an option.
      c.Add("-u 3400\n" + profile);
      c.Add("-U\n" + profile);
      // The empty first line stands for a run without options; without it the profile's own first
      // line would be read as options.
      c.Add("\n" + profile);
    }
  }
}

// The file policies and module-load rules of the examples and scenarios (by their roots), and a
// few shapes of each grammar.
void RootedSeeds(const Sources& s, Corpus& c, const char* root) {
  for (const auto& f : s.policies) {
    const std::string text = ReadFile(f);
    // The root is given without its closing bracket so that attributes may follow it. It is looked
    // for anywhere in the text, not only at the start.
    if (text.find(root) != std::string::npos) c.Add(text);
  }
}

void FilePolicySeeds(const Sources& s, Corpus& c) {
  RootedSeeds(s, c, "<hips-file-config");
  // The numbers sit at limits: a reversed range 5-1, 256 just past a byte, 4294967296 just past 32
  // bits, and an item whose parts are all empty.
  for (const char* item : {"128,5,0-1:7", "5-1,0,0:9", "1,2,3:256", "1,0,0:4294967296", ",,:"}) {
    c.Add(std::string("<hips-file-config><file-group><monitor-item group=\"300\" id=\"1\" "
                      "subject1=\"{MODULEDIR}{STARTUP}%SystemRoot%\"/></file-group><privilege-table>"
                      "<privilege-item subject1=\"") + item + "\"/></privilege-table></hips-file-config>");
  }
}

void ModuleProtectSeeds(const Sources& s, Corpus& c) {
  RootedSeeds(s, c, "<hips-dll-sec");
  // dirPos holds a raw < inside a quoted value, which strict XML forbids, so this seed depends on
  // the reader tolerating it. The software ids are listed in descending order.
  c.Add("<hips-dll-sec><library id=\"16777221\" name=\"a.dll\"><software id=\"2\" key=\"X\" keytype=\"1\"/>"
        "<software id=\"1\" key=\"Y\" keytype=\"4\"/><and dirPos=\"<26>\\%TEMP%\\*|*\" minSize=\"5\"/>"
        "<or sign=\"1\" notExist=\"\\x.dat\"/></library></hips-dll-sec>");
}

// Registry data of autorun values, behind the flag byte (bit 0: patterns built, bit 1: 64-bit).
void AutorunSeeds(const Sources&, Corpus& c) {
  for (const char16_t* value : {u"C:\\Tools\\App.exe /min", u"\"%ProgramFiles%\\Acme\\a.exe\",1",
                                u"c:\\windows\\system32\\x.exe", u"%SystemRoot%\\%X%%\\y.cmd"}) {
    // Both flag bits are run through for every text, so four values give 16 seeds.
    for (std::uint8_t flags = 0; flags < 4; ++flags) {
      Bytes seed = {flags};
      // The units go in low byte first, and the loop stops before the NUL, so the data is
      // unterminated.
      for (const char16_t* p = value; *p; ++p) {
        seed.push_back(static_cast<std::uint8_t>(*p));
        seed.push_back(static_cast<std::uint8_t>(*p >> 8));
      }
      c.Add(seed);
    }
  }
}

// The name is used as the corpus folder, so it has to be the target's own name exactly; a misspelt
// one would still be written, to a folder no target reads. Entries run in this order,
// independently of one another.
const std::vector<std::pair<const char*, std::function<void(const Sources&, Corpus&)>>> kSeedMakers = {
    {"xml_document_fuzz", XmlSeeds},         {"text_lists_fuzz", TextListSeeds},
    {"composite_format_fuzz", FormatSeeds},  {"main_policy_fuzz", [](const Sources& s, Corpus& c) {
                                                for (const auto& f : s.policies) c.Add(ReadFile(f));
                                              }},
    {"sealed_policy_fuzz", SealedPolicySeeds}, {"kernel_sink_fuzz", KernelRequestSeeds},
    {"message_fields_fuzz", MessageFieldSeeds}, {"scenario_fuzz", ScenarioSeeds},
    {"machine_profile_fuzz", ProfileSeeds},  {"file_policy_fuzz", FilePolicySeeds},
    {"module_protect_fuzz", ModuleProtectSeeds}, {"rule_packet_fuzz", RulePacketSeeds},
    {"filter_message_fuzz", FilterMessageSeeds}, {"process_policy_fuzz", ProcessPolicySeeds},
    {"network_policy_fuzz", NetworkPolicySeeds}, {"extension_query_fuzz", ExtensionQuerySeeds},
    {"file_info_db_fuzz", FileInfoSeeds},    {"cloud_field_list_fuzz", CloudFieldListSeeds},
    {"cloud_packet_fuzz", CloudPacketSeeds}, {"gantry_machine_fuzz", GantrySeeds},
    {"cloud_query_fuzz", CloudAnswerSeeds},
    {"autorun_fuzz", AutorunSeeds},
    {"network_request_fuzz", NetworkRequestSeeds},
};

Sources FindSources(const fs::path& root) {
  Sources s;
  s.root = root;
  for (const fs::path& top : {root / "examples", root / "tests" / "e2e" / "scenarios"}) {
    std::error_code ec;
    // Only opening the folder reports through ec: a missing one sets it and the loop is skipped.
    // The increment has no error code and throws if the walk fails further down.
    for (auto it = fs::recursive_directory_iterator(top, ec); !ec && it != fs::recursive_directory_iterator(); ++it) {
      const fs::path& p = it->path();
      if (p.extension() == ".xml") s.policies.push_back(p);
      if (p.filename() == "machine.json") s.profiles.push_back(p);
      // A scenario is known by its script but stored as the folder, since LoadScenario takes the
      // folder and ScenarioSeeds adds the file name again.
      if (p.filename() == host::kScriptFileName) s.scenarios.push_back(p.parent_path());
    }
  }
  // A directory walk has no fixed order. Sorting settles the seed numbers and also which values
  // fall within the cap in AttributeValues.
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
  // FindSources passes over a missing folder silently, so a wrong SOURCE_DIR shows only as empty
  // lists. Stopping here, before any Corpus exists, leaves the seeds already in OUT_DIR in place.
  if (sources.policies.empty() || sources.scenarios.empty()) {
    std::fprintf(stderr, "fuzz_make_seeds: no examples under %s\n", argv[2]);
    return 1;
  }
  for (const auto& [name, make] : kSeedMakers) {
    // Constructing the corpus empties this target's folder before its maker runs. Folders in
    // OUT_DIR that have no entry in the table are not touched.
    Corpus corpus(fs::path(argv[1]) / name);
    make(sources, corpus);
  }
  return 0;
}
