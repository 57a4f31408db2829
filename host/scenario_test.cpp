// The scenario reader: readable events encoded into the driver's fields, the set-up lines, and a
// clear message naming the file and line for every kind of bad input.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "host/scenario.h"
#include "host/steps_expect.h"
#include "host/steps_flow.h"
#include "host/steps_kernel_events.h"

namespace {

namespace fs = std::filesystem;

// Lays out a small scenario tree on disk and reads scripts from it through the real
// host::LoadScenario. The examples folder holds one machine profile, demo, with one policy source,
// and the scenario folder starts out empty, so a test adds just what it is about. GoogleTest makes
// a new fixture object for each test, so a machine.json or rules file written by one test is not
// there for the next.
class ScenarioReader : public ::testing::Test {
 protected:
  // A fatal failure in here keeps the test body from running, but GoogleTest still calls TearDown,
  // which therefore has to cope with a half-made fixture.
  void SetUp() override {
    // A folder of its own: other builds of this tree may run the same test at the same time.
    std::string pattern = (fs::temp_directory_path() / "scenario_test_XXXXXX").string();
    // mkdtemp replaces the X's in the buffer it is given, so the pattern is a modifiable string
    // passed through data(); afterwards it holds the real folder name.
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    // Set after the assertion, so root_ stays empty when no folder was made and TearDown has
    // nothing to remove.
    root_ = pattern;
    fs::create_directories(root_ / "examples" / "demo" / "policy");
    fs::create_directories(root_ / "scenario");
    Write(root_ / "examples" / "demo" / "machine.json", "{}");
    // This one source is what the policy_sources check counts. Its packed name, HipsPolicyEx.dat,
    // is the one a damage_policy line must use: the bad-input cases show the .xml name and the
    // bare stem being refused.
    Write(root_ / "examples" / "demo" / "policy" / "HipsPolicyEx.xml", "<hips-config/>");
  }
  void TearDown() override {
    // An empty path means SetUp stopped at mkdtemp. Otherwise the whole tree goes, with whatever
    // files the test added to it.
    if (!root_.empty()) fs::remove_all(root_);
  }

  // Replaces the file's content, since ofstream truncates, and closes it on return, so a reader
  // that opens it next sees all of the text. The parent folder must exist already, as ofstream
  // does not make it.
  static void Write(const fs::path& file, const std::string& text) {
    // Binary mode keeps the bytes and line ends exactly as the test spells them.
    std::ofstream out(file, std::ios::binary);
    out << text;
  }

  // Writes `script` as the scenario's script and reads the scenario back. The script is
  // overwritten on each call, so a test may load many scripts in one folder; other files in the
  // folder stay and are there for the next load.
  bool Load(const std::string& script, host::Scenario* s, std::string* error) {
    Write(root_ / "scenario" / host::kScriptFileName, script);
    return host::LoadScenario(root_ / "scenario", root_ / "examples", s, error);
  }

  // Joined from the same parts that Load hands to LoadScenario, so the tests can compare it as
  // text with the start of an error message.
  std::string ScriptPath() const { return (root_ / "scenario" / host::kScriptFileName).string(); }

  // Empty until SetUp has made the folder, then the root of all the files of the test.
  fs::path root_;
};

// Decodes a text field from little-endian UTF-16, up to the first zero unit or the end of the
// value. The bytes 43 00 3A 00 00 00 give "C:".
std::u16string TextOf(const simkernel::RequestField& f) {
  std::u16string out;
  // Testing i + 1 against the size leaves out an odd last byte and also holds for an empty value,
  // where size() - 1 would wrap round to a huge number.
  for (std::size_t i = 0; i + 1 < f.value.size(); i += 2) {
    const char16_t c = static_cast<char16_t>(f.value[i] | (f.value[i + 1] << 8));
    if (c == 0) break;
    out += c;
  }
  return out;
}

// Decodes a number field from four little-endian bytes. A value of another size gives 0xFFFFFFFF,
// which none of the tests expects, so the comparison fails instead of reading past the end.
std::uint32_t WordOf(const simkernel::RequestField& f) {
  // The top byte is made unsigned before its shift by 24, which would otherwise reach the sign bit
  // of an int.
  return f.value.size() == 4 ? (f.value[0] | f.value[1] << 8 | f.value[2] << 16 | static_cast<std::uint32_t>(f.value[3]) << 24)
                             : 0xFFFFFFFFu;
}

// Reads one script that mixes set-up lines, events, a wait and expectations, then checks where
// each piece ended up: set-up values in the Scenario itself, the rest in its steps. The events are
// compared field by field, because the order and type numbers of the fields are what the driver's
// request carries.
TEST_F(ScenarioReader, ReadableEventsBecomeTheDriversRequestFields) {
  host::Scenario s;
  std::string error;
  ASSERT_TRUE(Load(R"({"title": "t"}
{"profile": "demo"}
{"settings": {"watchdog_timeout_ms": 1500, "tray_timeout_ms": 400}}
{"damage_policy": {"file": "HipsPolicyEx.dat", "flip_byte": 7}}
{"host_handler": {"action_id": "{H}", "delay_ms": 30, "verdict": "block"}}
# a comment
{"tray": {"answer": "block", "remember": true}}
{"event": {"name": "w", "kind": "file", "operation": "write", "pid": 7, "process": "C:\\a.exe", "path": "C:\\b.sys"}, "expect": {"verdict": "block", "by": "rule 2"}}
{"event": {"kind": "process", "operation": "start", "pid": 8, "process": "C:\\w.exe", "target_pid": 9, "target": "C:\\s.exe", "reply": false}}
{"event": {"kind": "registry", "operation": 3, "pid": 1, "key": "HKLM\\K", "value": "v", "data": "d", "rule_id": 2002}}
{"event": {"name": "cut", "kind": "file", "operation": "create", "pid": 1, "process": "C:\\a.exe", "path": "C:\\x", "omit": [9, 12]}}
{"wait": 20}
{"expect": {"event": "w", "verdict": "block"}}
{"expect": {"prompts": 1, "driver_told": {"FirstCall": 1}, "policy": "loaded"}}
)",
                   &s, &error))
      << error;
  EXPECT_EQ(s.title, "t");
  // The profile's name is resolved under the examples folder that Load passes in.
  EXPECT_EQ(s.profile_dir, root_ / "examples" / "demo");
  ASSERT_EQ(s.policy_sources.size(), 1u);
  EXPECT_EQ(s.watchdog_timeout_ms, 1500u);
  EXPECT_EQ(s.tray_timeout_ms, 400u);
  ASSERT_EQ(s.damages.size(), 1u);
  EXPECT_EQ(s.damages[0].flip_byte, 7u);
  ASSERT_EQ(s.host_handlers.size(), 1u);
  EXPECT_EQ(s.host_handlers[0].action_id, u"{H}");
  EXPECT_EQ(s.host_handlers[0].delay_ms, 30u);
  // The word "block" is stored as the number 1.
  EXPECT_EQ(s.host_handlers[0].verdict, 1);
  ASSERT_EQ(s.steps.size(), 8u);

  // As gives null when the step holds another kind of action, so the type is asserted before the
  // pointer is followed.
  ASSERT_NE(s.steps[1].As<host::EventStep>(), nullptr);
  const host::EventStep& file = *s.steps[1].As<host::EventStep>();
  // The comment line is counted although it makes no step, so the number matches the position in
  // the script file.
  EXPECT_EQ(s.steps[1].line, 8);
  // The script's words become the driver's numbers: kind "file" is 3 and operation "write" is 1.
  EXPECT_EQ(file.kind, 3u);
  EXPECT_EQ(file.operation, 1u);
  // The fields stand in the order pid (type 0), process (type 4), path (type 9) and second path
  // (type 12).
  ASSERT_EQ(file.fields.size(), 4u);
  EXPECT_EQ(file.fields[0].type, 0u);
  EXPECT_EQ(WordOf(file.fields[0]), 7u);
  EXPECT_EQ(file.fields[1].type, 4u);
  EXPECT_EQ(TextOf(file.fields[1]), u"C:\\a.exe");
  EXPECT_EQ(file.fields[2].type, 9u);
  EXPECT_EQ(TextOf(file.fields[2]), u"C:\\b.sys");
  // This field is present although the line gives no second path, which is why the event named
  // "cut" has to omit type 12 as well as type 9.
  EXPECT_EQ(file.fields[3].type, 12u);
  ASSERT_EQ(s.steps[1].expectations.size(), 1u);
  // Expectations are held through their base class. The cast to a reference throws if the reader
  // made another kind of check, and GoogleTest reports that as a failure of this test.
  EXPECT_EQ(dynamic_cast<const host::VerdictExpectation&>(*s.steps[1].expectations[0]).by, "rule 2");

  ASSERT_NE(s.steps[2].As<host::EventStep>(), nullptr);
  const host::EventStep& start = *s.steps[2].As<host::EventStep>();
  // The line gives no name, so the reader makes one up; expect lines and messages can then still
  // refer to the event.
  EXPECT_EQ(start.name, "event 2");
  EXPECT_EQ(start.kind, 0u);
  EXPECT_EQ(start.operation, 4u);  // the creation of a process
  EXPECT_FALSE(start.wants_reply);
  ASSERT_EQ(start.fields.size(), 4u);
  // In this event the last two fields describe the target: its pid as type 1, followed by its
  // path.
  EXPECT_EQ(start.fields[2].type, 1u);
  EXPECT_EQ(WordOf(start.fields[2]), 9u);
  EXPECT_EQ(TextOf(start.fields[3]), u"C:\\s.exe");

  ASSERT_NE(s.steps[3].As<host::EventStep>(), nullptr);
  const host::EventStep& reg = *s.steps[3].As<host::EventStep>();
  // An operation may be given as a number instead of a word, and is then taken as it is.
  EXPECT_EQ(reg.operation, 3u);
  ASSERT_EQ(reg.fields.size(), 6u);
  EXPECT_EQ(reg.fields[5].type, 10u);
  // The bytes are D2 07 00 00, so WordOf computes 0xD2 + (0x07 << 8) = 210 + 1792 = 2002.
  EXPECT_EQ(WordOf(reg.fields[5]), 2002u);

  ASSERT_NE(s.steps[4].As<host::EventStep>(), nullptr);
  // The numbers under "omit" are field types, not positions: of the four fields a file event has
  // here, 9 and 12 go, and pid and process keep their places.
  const host::EventStep& cut = *s.steps[4].As<host::EventStep>();
  ASSERT_EQ(cut.fields.size(), 2u);  // the file and second path left out
  EXPECT_EQ(cut.fields[1].type, 4u);

  ASSERT_NE(s.steps[5].As<host::WaitStep>(), nullptr);
  EXPECT_EQ(s.steps[5].As<host::WaitStep>()->ms, 20u);
  // The last line names three checks in one object, and ReadExpectations makes one expectation per
  // key. That holds because none of the three is a check with companion keys, which would have
  // taken the whole object as a single expectation.
  EXPECT_EQ(s.steps[7].expectations.size(), 3u);
}

// Runs a table of faulty scripts, each paired with the line its message must name and a fragment
// of the wording. Many rows hold a misspelt or misplaced key, such as "remmeber", because a key
// passed over in silence would change what a scenario tests without anyone noticing. Others hold a
// value of the wrong type or range: "operation": -1 parses as a signed number, which
// LineContext::Number refuses. When a step or expectation gains a key, its rows here show which
// complaints have to stay.
TEST_F(ScenarioReader, BadInputIsAnErrorNamingTheFileAndLine) {
  struct Case {
    const char* script;
    // Counted from 1. Zero marks a fault of the scenario as a whole, such as a missing profile,
    // whose message names the script without a line.
    int line;
    // A fragment of the message, so that the text around it, such as a list of known keys, may
    // grow without touching the table.
    const char* says;
  } cases[] = {
      {"{\"profile\": \"demo\"}\n{\"jump\": 1}\n", 2, "unknown step \"jump\""},
      {"{\"profile\": \"demo\"}\nnot json\n", 2, "not a JSON object"},
      {"{\"profile\": \"demo\"}\n[1, 2]\n", 2, "must be an object"},
      {"{\"profile\": \"demo\"}\n{\"event\": {\"kind\": \"file\", \"operation\": \"write\", \"pid\": \"seven\", \"path\": \"x\"}}\n", 2,
       "\"pid\" must be a whole number"},
      {"{\"profile\": \"demo\"}\n{\"event\": {\"kind\": \"file\", \"operation\": \"write\"}}\n", 2, "\"path\" is missing"},
      {"{\"profile\": \"demo\"}\n{\"event\": {\"kind\": \"disk\", \"operation\": 1}}\n", 2, "unknown event kind \"disk\""},
      {"{\"profile\": \"demo\"}\n{\"event\": {\"kind\": \"file\", \"operation\": \"fly\", \"path\": \"x\"}}\n", 2,
       "unknown file operation \"fly\""},
      {"{\"profile\": \"demo\"}\n{\"event\": {\"kind\": \"file\", \"operation\": 1, \"path\": \"x\", \"colour\": 1}}\n", 2,
       "unknown key \"colour\""},
      {"{\"profile\": \"demo\"}\n{\"event\": {\"kind\": \"file\", \"operation\": -1, \"path\": \"x\"}}\n", 2,
       "\"operation\" must be a whole number"},
      {"{\"profile\": \"demo\"}\n{\"tray\": {\"answer\": \"maybe\"}}\n", 2, "\"answer\" must be"},
      {"{\"profile\": \"demo\"}\n{\"tray\": {\"anwser\": \"block\"}}\n", 2, "unknown key \"anwser\""},
      {"{\"profile\": \"demo\"}\n{\"tray\": {\"answer\": \"block\", \"remmeber\": true}}\n", 2, "unknown key \"remmeber\""},
      {"{\"profile\": \"demo\"}\n{\"tray\": {\"answer\": \"block\", \"hang_up\": true}}\n", 2, "cannot stand together"},
      {"{\"profile\": \"demo\"}\n{\"tray\": {\"garbage\": true, \"hang_up\": true}}\n", 2, "cannot stand together"},
      {"{\"profile\": \"demo\"}\n{\"tray\": {\"remember\": true}}\n", 2, "\"remember\" needs an \"answer\""},
      {"{\"profile\": \"demo\"}\n{\"tray\": {\"block\": 1, \"answer\": \"allow\"}}\n", 2, "cannot stand together"},
      {"{\"profile\": \"demo\"}\n{\"wait\": \"long\"}\n", 2, "\"wait\" (milliseconds) must be"},
      {"{\"profile\": \"demo\"}\n{\"expect\": {\"miracles\": 1}}\n", 2, "unknown expectation \"miracles\""},
      {"{\"profile\": \"demo\"}\n{\"wait\": 1, \"say\": \"x\"}\n", 2, "a line holds one step"},
      {"{\"profile\": \"demo\"}\n{\"wait\": 1}\n{\"tray\": \"absent\"}\n", 3, "must come before the first event"},
      {"{\"profile\": \"demo\"}\n{\"tray\": \"absent\"}\n{\"tray\": {\"answer\": \"block\"}}\n", 3, "no tray answers"},
      {"{\"profile\": \"demo\"}\n{\"tray\": \"gone\"}\n", 2, "or \"absent\""},
      {"{\"profile\": \"demo\"}\n{\"clock\": {}}\n", 2, "needs \"advance_ms\""},
      {"{\"profile\": \"demo\"}\n{\"clock\": {\"advance\": 5}}\n", 2, "unknown key \"advance\""},
      {"{\"profile\": \"demo\"}\n{\"enable_group\": 3}\n", 2, "names a policy group"},
      {"{\"profile\": \"demo\"}\n{\"expect\": {\"tray_requests\": -1}}\n", 2, "\"tray_requests\" must be a whole number"},
      {"{\"profile\": \"demo\"}\n{\"wait\": 1, \"colour\": 2}\n", 2, "a \"wait\" line holds nothing else"},
      {"{\"profile\": \"demo\"}\n{\"title\": \"t\", \"colour\": 2}\n", 2, "a \"title\" line holds nothing else"},
      {"{\"profile\": \"demo\"}\n{\"event\": {\"name\": \"a\", \"kind\": \"exit\"}}\n{\"expect\": {\"event\": \"a\", \"verdict\": \"allow\", \"prompts\": 1}}\n", 3,
       "unknown key \"prompts\" in an \"event\" expectation"},
      {"{\"profile\": \"demo\"}\n{\"expect\": {\"driver_told\": [\"Teleport\"]}}\n", 2, "names no control call \"Teleport\""},
      {"{\"profile\": \"demo\"}\n{\"expect\": {\"policy\": \"fine\"}}\n", 2, "unknown policy load status \"fine\""},
      {"{\"profile\": \"demo\"}\n{\"expect\": {\"rules_pushed\": {\"tape\": {}}}}\n", 2, "names no driver \"tape\""},
      {"{\"profile\": \"demo\"}\n{\"expect\": {\"rules_pushed\": {\"kernel\": {\"x\": [1]}}}}\n", 2,
       "names event classes by number"},
      {"{\"profile\": \"demo\"}\n{\"expect\": {\"registry\": {\"kernel\": [\"a\"]}}}\n", 2, "item ids as whole numbers"},
      {"{\"profile\": \"demo\"}\n{\"event\": {\"kind\": \"exit\", \"pid\": 1, \"via\": \"bus\"}}\n", 2,
       "\"via\" must be \"kernel\" or \"filter\""},
      {"{\"profile\": \"demo\"}\n{\"event\": {\"kind\": \"exit\", \"pid\": 1, \"twin\": true}}\n", 2,
       "\"twin\" is a file event's"},
      {"{\"profile\": \"demo\"}\n{\"event\": {\"kind\": \"exit\", \"pid\": 1, \"filter\": {\"size\": 1}}}\n", 2,
       "unknown filter code \"size\""},
      {"{\"profile\": \"demo\"}\n{\"event\": {\"kind\": \"exit\", \"pid\": 1, \"module_load\": {\"rule\": 1}}}\n", 2,
       "\"module_load\" is a file event's"},
      {"{\"profile\": \"demo\"}\n{\"event\": {\"kind\": \"file\", \"operation\": 4, \"path\": \"x\", \"via\": \"kernel\", "
       "\"module_load\": {\"rule\": 1}}}\n", 2, "travels the filter road"},
      {"{\"profile\": \"demo\"}\n{\"event\": {\"kind\": \"file\", \"operation\": 4, \"path\": \"x\", "
       "\"module_load\": {\"rules\": 1}}}\n", 2, "unknown key \"rules\" in \"module_load\""},
      {"{\"profile\": \"demo\"}\n{\"expect\": {\"file_policy\": {\"cells\": 1}}}\n", 2, "unknown key \"cells\""},
      {"{\"profile\": \"demo\"}\n{\"expect\": {\"module_records\": [{\"kind\": 2}]}}\n", 2, "of kind 0 or 1"},
      {"{\"profile\": \"demo\"}\n{\"expect\": {\"module_records\": [{\"kind\": 1, \"id\": 3}]}}\n", 2, "unknown key \"id\""},
      {"{\"profile\": \"demo\"}\n{\"event\": {\"kind\": \"registry\", \"operation\": 1, \"key\": \"K\", \"content\": \"x\"}}\n", 2,
       "only a file event has \"content\""},
      {"{\"profile\": \"demo\"}\n{\"event\": {\"kind\": \"file\", \"operation\": 1, \"path\": \"x\", \"content\": \"\\u0100\"}}\n", 2,
       "each character is one byte"},
      {"{\"profile\": \"demo\"}\n{\"expect\": {\"scanned\": {\"path\": \"C:\\\\x\", \"scene\": 1812}}}\n", 2,
       "needs its \"threat\""},
      {"{\"profile\": \"demo\"}\n{\"expect\": {\"scanned\": {\"path\": \"C:\\\\x\", \"threat\": null, \"scene\": 1, \"when\": 2}}}\n", 2,
       "unknown key \"when\""},
      {"{\"profile\": \"demo\"}\n{\"host_handler\": {\"action_id\": \"{X}\", \"verdict\": \"perhaps\"}}\n", 2,
       "\"verdict\" must be \"allow\" or \"block\""},
      {"{\"profile\": \"demo\"}\n{\"expect\": {\"event\": \"later\", \"verdict\": \"allow\"}}\n", 2, "no event named \"later\""},
      {"{\"profile\": \"demo\"}\n{\"wait\": 1}\n{\"settings\": {\"tray_timeout_ms\": 5}}\n", 3, "must come before the first event"},
      {"{\"profile\": \"demo\"}\n{\"settings\": {\"tray_timeout_ms\": 0}}\n", 2, "must be at least 1"},
      {"{\"profile\": \"nowhere\"}\n", 1, "no machine profile \"nowhere\""},
      {"{\"profile\": \"../demo\"}\n", 1, "must name a folder"},
      {"{\"profile\": \"demo\"}\n{\"damage_policy\": {\"file\": \"Other.dat\", \"flip_byte\": 1}}\n", 0,
       "no policy source of the scenario packs"},
      {"{\"profile\": \"demo\"}\n{\"damage_policy\": {\"file\": \"HipsPolicyEx.xml\", \"flip_byte\": 1}}\n", 0,
       "no policy source of the scenario packs (packed: HipsPolicyEx.dat)"},
      {"{\"profile\": \"demo\"}\n{\"damage_policy\": {\"file\": \"HipsPolicyEx\", \"truncate_to\": 1}}\n", 0,
       "no policy source of the scenario packs"},
      {"{\"wait\": 1}\n", 0, "names no \"profile\""},
      {"{\"profile\": \"demo\"}\n{\"event\": {\"name\": \"a\", \"kind\": \"exit\", \"pid\": 1}}\n{\"event\": {\"name\": \"a\", \"kind\": \"exit\", \"pid\": 2}}\n",
       3, "a second event named \"a\""},
      {"{\"profile\": \"demo\"}\n{\"cloud\": {\"urls\": [{\"url\": \"http://a/\", \"colour\": 1}]}}\n", 2,
       "unknown key \"colour\""},
      {"{\"profile\": \"demo\"}\n{\"cloud\": {\"urls\": [{\"type\": 2}]}}\n", 2, "\"url\" is missing"},
      {"{\"profile\": \"demo\"}\n{\"cloud\": {\"files\": [{\"sub_results\": [{\"slot\": 6}]}]}}\n", 2,
       "\"slot\" must lie between 0 and 5"},
      {"{\"profile\": \"demo\"}\n{\"cloud\": {\"files\": [{\"answer\": {\"level\": \"high\"}}]}}\n", 2,
       "\"level\" must be a whole number"},
      {"{\"profile\": \"demo\"}\n{\"cloud\": {}}\n{\"cloud\": {}}\n", 3, "a \"cloud\" line already"},
      {"{\"profile\": \"demo\"}\n{\"wait\": 1}\n{\"cloud\": {\"start\": true}}\n", 3, "must come before the first event"},
      {"{\"profile\": \"demo\"}\n{\"cloud\": {\"start\": 1}}\n", 2, "\"start\""},
      {"{\"profile\": \"demo\"}\n{\"expect\": {\"cloud_queries\": [1]}}\n", 2, "a count or a list of URLs"},
      {"{\"profile\": \"demo\"}\n{\"expect\": {\"cloud_rows\": \"two\"}}\n", 2, "\"cloud_rows\""},
      {"{\"profile\": \"demo\"}\n{\"spawn\": {\"image\": \"C:\\\\a.exe\"}}\n", 2, "needs a \"pid\" other than 0"},
      {"{\"profile\": \"demo\"}\n{\"spawn\": {\"pid\": 5}}\n", 2, "\"image\" is missing"},
      {"{\"profile\": \"demo\"}\n{\"enable_group\": 3}\n", 2, "names a policy group"},
      {"{\"profile\": \"demo\"}\n{\"settings\": {\"kernel_driver_version\": \"six\"}}\n", 2, "must be a whole number"},
      {"{\"profile\": \"demo\"}\n{\"expect\": {\"file_same\": [\"C:\\\\a\"]}}\n", 2, "names two files"},
      {"{\"profile\": \"demo\"}\n{\"camera\": {\"name\": \"c\", \"pid\": 1, \"process\": \"x\", \"lens\": 1}}\n", 2,
       "unknown key \"lens\""},
      {"{\"profile\": \"demo\"}\n{\"camera\": {\"name\": \"c\", \"pid\": 1, \"process\": \"x\"}, \"expect\": {\"answer\": 2}}\n", 2,
       "\"answer\" must be a whole number from 0 to 1"},
      {"{\"profile\": \"demo\"}\n{\"expect\": {\"file\": 1}}\n", 2, "\"file\" is a path"},
      {"{\"profile\": \"demo\"}\n{\"expect\": {\"file\": \"C:\\\\a\", \"bytes\": 1}}\n", 2, "unknown key \"bytes\""},
      {"{\"profile\": \"demo\"}\n{\"extension\": \"..\\\\x.dll\"}\n", 2, "must be the file name"},
      {"{\"profile\": \"demo\"}\n{\"pe_file\": {\"to\": \"x.sys\"}}\n", 2, "must be a drive path"},
      {"{\"profile\": \"demo\"}\n{\"pe_file\": {\"to\": \"C:\\\\x.sys\", \"version\": \"1\"}}\n", 2, "unknown key"},
      {"{\"profile\": \"demo\"}\n{\"expect\": {\"service\": {\"name\": \"X\", \"start\": \"boot\"}}}\n", 2,
       "must be a whole number"},
      {"{\"profile\": \"demo\"}\n{\"expect\": {\"service\": {\"name\": \"X\", \"tag\": 1}}}\n", 2, "unknown key"},
      {"{\"profile\": \"demo\"}\n{\"control\": {\"call\": \"reboot\"}}\n", 2, "\"reboot\" is not a control call"},
      {"{\"profile\": \"demo\"}\n{\"control\": {\"call\": \"driver_status\"}, \"expect\": {\"result\": \"E_WHAT\"}}\n", 2,
       "not a number or a known result name"},
      {"{\"profile\": \"demo\"}\n{\"control\": {\"call\": \"driver_status\"}, \"expect\": {\"state\": 1}}\n", 2,
       "unknown key \"state\""},
      {"{\"profile\": \"demo\"}\n{\"control\": {\"call\": \"monitor_switch\", \"selector\": 1}}\n", 2, "\"value\""},
      {"{\"profile\": \"demo\"}\n{\"switch\": {\"type\": 1}}\n", 2, "\"id\""},
      {"{\"profile\": \"demo\"}\n{\"expect\": {\"driver_calls\": {\"calls\": [\"Teleport 0x1\"]}}}\n", 2,
       "does not begin with a control call's name"},
      {"{\"profile\": \"demo\"}\n{\"expect\": {\"driver_calls\": {\"white_lists\": [{\"kind\": 1, \"wids\": [[1]]}]}}}\n", 2,
       "lists [low, high] pairs"},
      {"{\"profile\": \"demo\"}\n{\"expect\": {\"stand_in_calls\": []}}\n", 2, "is a list of"},
      {"{\"profile\": \"demo\"}\n{\"expect\": {\"driver_calls\": {\"white_lists\": {\"tape\": []}}}}\n", 2,
       "names no driver \"tape\""},
      {"{\"profile\": \"demo\"}\n{\"expect\": {\"driver_calls\": {\"white_lists\": {\"filter\": 1}}}}\n", 2,
       "lists packets"},
      {"{\"profile\": \"demo\"}\n{\"expect\": {\"stand_in_calls\": [{\"library\": \"a.dll\", \"function\": \"F\", \"times\": 1}]}}\n", 2,
       "unknown key \"times\""},
      {"{\"profile\": \"demo\"}\n{\"expect\": {\"stand_in_calls\": [{\"library\": \"a.dll\"}]}}\n", 2, "\"function\" is missing"},
      {"{\"profile\": \"demo\"}\n{\"switch\": {\"id\": 1, \"type\": 1, \"before_load\": 1}}\n", 2, "\"before_load\""},
      {"{\"profile\": \"demo\"}\n{\"feature_bits\": {\"word\": 0, \"bits\": 2}}\n", 2, "\"word\" is 1"},
      {"{\"profile\": \"demo\"}\n{\"feature_bits\": {\"word\": 1}}\n", 2, "\"bits\" is missing"},
      {"{\"profile\": \"demo\"}\n{\"expect\": {\"device_told\": \"state 1\"}}\n", 2, "is a list of texts"},
      {"{\"profile\": \"demo\"}\n{\"expect\": {\"registry_value\": {\"key\": \"K\", \"value\": \"v\"}}}\n", 2,
       "names \"dword\""},
      {"{\"profile\": \"demo\"}\n{\"after_unload\": {\"teleported\": 1}}\n", 2, "teleported"},
      {"{\"profile\": \"demo\"}\n{\"network\": {\"process\": \"C:\\\\b.exe\"}}\n", 2, "\"url\" is missing"},
      {"{\"profile\": \"demo\"}\n{\"network\": {\"url\": \"u\", \"process\": \"p\", \"port\": 80}}\n", 2,
       "unknown key \"port\""},
      {"{\"profile\": \"demo\"}\n{\"network\": {\"url\": \"u\", \"process\": \"p\"}, \"expect\": {\"prompts\": 1}}\n", 2,
       "unknown key \"prompts\""},
  };
  for (const Case& c : cases) {
    // A fresh scenario and message per row, so nothing an earlier script left behind can hide or
    // cause a fault.
    host::Scenario s;
    std::string error;
    // EXPECT rather than ASSERT lets the remaining rows run after a failure, and the script is
    // printed because the rows share this one line of code.
    EXPECT_FALSE(Load(c.script, &s, &error)) << c.script;
    EXPECT_NE(error.find(c.says), std::string::npos) << c.script << " -> " << error;
    const std::string where = c.line > 0 ? ScriptPath() + ":" + std::to_string(c.line) + ": " : ScriptPath() + ": ";
    // rfind with position 0 can match at the very start and nowhere else, so this is a test for a
    // prefix.
    EXPECT_EQ(error.rfind(where, 0), 0u) << c.script << " -> " << error;
  }
}

// Some lines are played at another time than their place in the script suggests. A switch with
// "before_load" goes to before_load and a line of checks for later goes to after_unload, yet both
// still leave a step behind, so the steps follow the script's lines.
TEST_F(ScenarioReader, SwitchesBeforeLoadAndChecksAfterUnloadAreKeptApart) {
  host::Scenario s;
  std::string error;
  ASSERT_TRUE(Load("{\"profile\": \"demo\"}\n{\"switch\": {\"id\": 8886, \"type\": 1, \"before_load\": true}, "
                   "\"expect\": {\"result\": 1}}\n{\"switch\": {\"id\": 9011, \"type\": 1}}\n"
                   "{\"feature_bits\": {\"word\": 2, \"bits\": 2, \"on\": false}}\n"
                   "{\"after_unload\": {\"device_told\": []}}\n",
                   &s, &error))
      << error;
  ASSERT_EQ(s.before_load.size(), 1u);
  ASSERT_EQ(s.steps.size(), 4u);
  // The after-unload line plays and checks nothing where it stands.
  EXPECT_EQ(s.steps[3].action, nullptr);
  // Its check was moved to after_unload; were it left here too, it would be run once too early.
  EXPECT_TRUE(s.steps[3].expectations.empty());
  // The before-load switch's line only checks its answer, where it stands.
  EXPECT_EQ(s.steps[0].action, nullptr);
  EXPECT_EQ(s.steps[0].expectations.size(), 1u);
  // The second switch has no "before_load", so its action stays in the step and is played in its
  // turn.
  EXPECT_NE(s.steps[1].action, nullptr);
  ASSERT_EQ(s.after_unload.size(), 1u);
  // The moved check keeps the number of the line it was written on.
  EXPECT_EQ(s.after_unload[0].line, 5);
  EXPECT_EQ(s.after_unload[0].expectations.size(), 1u);
}

// Group and clock steps do not end the set-up: the profile and the absent tray are accepted after
// them here. A wait does end it, as the bad-input rows show, where "tray": "absent" after a wait
// must come before the first event.
TEST_F(ScenarioReader, EngineControlMayStandBeforeTheSetUpAndBetweenEvents) {
  host::Scenario s;
  std::string error;
  ASSERT_TRUE(Load("{\"disable_group\": \"system\"}\n{\"clock\": {\"advance_ms\": 5}}\n{\"profile\": \"demo\"}\n"
                   "{\"tray\": \"absent\"}\n{\"wait\": 0}\n{\"enable_group\": \"system\"}\n",
                   &s, &error))
      << error;
  // The absent tray sets this flag and also leaves a "tray" step in the list below.
  EXPECT_TRUE(s.tray_absent);
  std::vector<std::string> kinds;
  for (const host::Step& st : s.steps) kinds.push_back(st.kind);
  // The order is the script's own. The profile line, third in the script, is not among the kinds
  // because it makes no step.
  EXPECT_EQ(kinds, (std::vector<std::string>{"disable_group", "clock", "tray", "wait", "enable_group"}));
}

// Covers the two ways of finding no script: the scenario's folder does not exist, or it exists
// without a script in it.
TEST_F(ScenarioReader, AMissingFolderOrScriptIsNamed) {
  host::Scenario s;
  std::string error;
  EXPECT_FALSE(host::LoadScenario(root_ / "absent", root_ / "examples", &s, &error));
  EXPECT_NE(error.find((root_ / "absent").string()), std::string::npos) << error;
  // LoadScenario is called directly, because Load would first write the very file whose absence is
  // tested.
  EXPECT_FALSE(host::LoadScenario(root_ / "scenario", root_ / "examples", &s, &error));
  // ": missing" follows the path at once, as there is no line to name.
  EXPECT_NE(error.find(ScriptPath() + ": missing"), std::string::npos) << error;
}

// With a machine.json and a policy folder beside the script, the scenario needs no "profile" line.
// The same script without them is the "names no \"profile\"" row of the bad-input table.
TEST_F(ScenarioReader, TheScenariosOwnProfileAndPolicyComeFirst) {
  Write(root_ / "scenario" / "machine.json", "{}");
  fs::create_directories(root_ / "scenario" / "policy");
  Write(root_ / "scenario" / "policy" / "HipsPolicyEx.xml", "<hips-config/>");
  host::Scenario s;
  std::string error;
  ASSERT_TRUE(Load("{\"wait\": 0}\n", &s, &error)) << error;
  EXPECT_EQ(s.profile_dir, root_ / "scenario");
  ASSERT_EQ(s.policy_sources.size(), 1u);
  // The file has the same name as the demo profile's source, so the full path is compared to tell
  // which of the two was taken.
  EXPECT_EQ(s.policy_sources[0], root_ / "scenario" / "policy" / "HipsPolicyEx.xml");
}

// The rules file is found in the scenario's folder by its name and kept as decoded text.
TEST_F(ScenarioReader, ModuleProtectionRulesAreReadBesideTheScript) {
  // The bytes C3 A4 are UTF-8 for one character: (0x03 << 6) + 0x24 = 0xE4. They would show up as
  // two characters if the file were widened byte by byte.
  Write(root_ / "scenario" / "rules.xml", "<hips-dll-sec><library id=\"1\" name=\"\xC3\xA4.dll\"/></hips-dll-sec>");
  host::Scenario s;
  std::string error;
  ASSERT_TRUE(Load("{\"profile\": \"demo\"}\n{\"module_protect\": \"rules.xml\"}\n", &s, &error)) << error;
  // Asserted because the next check reads through the optional, which must not be done while it is
  // empty.
  ASSERT_TRUE(s.module_protect_text.has_value());
  EXPECT_EQ(*s.module_protect_text, u"<hips-dll-sec><library id=\"1\" name=\"\u00e4.dll\"/></hips-dll-sec>");
  // Three refusals: a file that does not exist, a value that is not text, and a second line after
  // a valid first one.
  for (const char* script : {"{\"module_protect\": \"missing.xml\"}\n", "{\"module_protect\": 3}\n",
                             "{\"module_protect\": \"rules.xml\"}\n{\"module_protect\": \"rules.xml\"}\n"}) {
    host::Scenario bad;
    EXPECT_FALSE(Load(std::string("{\"profile\": \"demo\"}\n") + script, &bad, &error)) << script;
    // The key's name is enough here; the exact wording and the line are left open.
    EXPECT_NE(error.find("module_protect"), std::string::npos) << error;
  }
}

}  // namespace
