#include "handlers/module_load_handler.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>

#include "engine/bulwark.h"
#include "engine/feature_switches.h"
#include "engine/match_context.h"
#include "engine/object_info.h"
#include "foundation/codec/driver_events.h"
#include "foundation/sys/sys_testing.h"
#include "platform/win/machine.h"
#include "platform/win/pe_test_image.h"

namespace {

TEST(ModuleWildcard, MatchesStarsQuestionMarksAndLettersWithoutCase) {
  struct Case {
    const char16_t* pattern;
    const char16_t* text;
    bool match;
  };
  const Case cases[] = {
      {u"C:\\Tools\\*.dll", u"c:\\tools\\A.DLL", true},
      {u"C:\\Tools\\*.dll", u"C:\\Tools\\a.dllx", false},  // the pattern ends, text remains
      {u"C:\\Tools\\*", u"C:\\Tools\\", true},             // a star takes nothing
      {u"*", u"", true},
      {u"**", u"", true},
      {u"?", u"", false},
      {u"", u"", true},
      {u"", u"a", false},
      {u"a?c", u"abc", true},
      {u"a?c", u"ac", false},
      {u"*a*b*c", u"xxaxxbxxc", true},
      {u"*a*b*c", u"xxaxxbxxcx", false},
      {u"\u00c4*", u"\u00e4x", false},  // only a to z fold
      {u"[a]", u"[A]", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ModuleWildcardMatch(c.pattern, c.text), c.match)
        << std::string(c.pattern, c.pattern + std::char_traits<char16_t>::length(c.pattern));
  }
  EXPECT_TRUE(MatchAnyModulePattern(u"C:\\a\\*|C:\\b\\*", u"C:\\b\\x.dll"));
  EXPECT_FALSE(MatchAnyModulePattern(u"C:\\a\\*|C:\\b\\*", u"C:\\c\\x.dll"));
  EXPECT_TRUE(MatchAnyModulePattern(u"C:\\a\\*|", u""));  // an empty piece matches an empty path
  // Thirty stars against a long path that does not match end in time.
  std::u16string stars;
  for (int i = 0; i < 30; ++i) stars += u"*a";
  stars += u"b";
  EXPECT_FALSE(ModuleWildcardMatch(stars, std::u16string(259, u'a')));
}

// A loading program: a PE image with an OriginalFilename.
std::u16string PutProgram(const std::u16string& path, const std::u16string& original) {
  EXPECT_TRUE(sys_testing::MakeFile(path, pe_testing::PeImage(pe_testing::VersionBlock({{u"OriginalFilename", original}}))));
  return path;
}

class ModuleLoadHandlerTest : public ::testing::Test {
 protected:
  ModuleLoadHandlerTest() : engine_(std::make_unique<CBulwark>()) {}

  void Rules(const std::u16string& libraries) {
    std::vector<ModuleLibraryRule> rules;
    ASSERT_TRUE(ParseModuleLibraries(u"<hips-dll-sec>" + libraries + u"</hips-dll-sec>", &rules));
    engine_->module_protect_.Publish(std::move(rules));
  }
  // The handler's answer for a load of C:\Tools\evil.dll reported with rule `id` into
  // `program` (empty: no subject record).
  int Decide(std::uint32_t id, const std::u16string& program, bool with_record = true) {
    DriverEventType3 file{};
    const std::u16string module = u"C:\\Tools\\evil.dll";
    std::copy(module.begin(), module.end(), file.second_path);
    ModuleLoadRecord record{id, 100, 0};
    HipsEvent event;
    event.type = kEventFile;
    event.record = &file;
    event.client_result = with_record ? &record : nullptr;
    MatchContext match;
    match.objects = new EventObjectSet();
    match.objects->objects[0] = new ObjectInfo(kRoleObject, module, -1);
    if (!program.empty()) match.objects->objects[1] = new ObjectInfo(kRoleSubject, program, -1);
    int verdict = kVerdictAllow;
    const int answer = ModuleLoadHandler(nullptr, nullptr, engine_.get(), &event, &verdict, &match);
    EXPECT_EQ(verdict, kVerdictAllow);  // never written
    return answer;
  }

  win::ScopedMachine machine_;
  std::unique_ptr<CBulwark> engine_;
};

TEST_F(ModuleLoadHandlerTest, AllowsLoadsIntoProgramsTheRuleDoesNotName) {
  const std::u16string notepad = PutProgram(u"C:\\Windows\\notepad.exe", u"NOTEPAD.EXE");
  const std::u16string explorer = PutProgram(u"C:\\Windows\\explorer.exe", u"Explorer.exe");
  // Before any rule is loaded every load is decided.
  EXPECT_EQ(Decide(5, explorer), 1);
  Rules(u"<library id=\"5\" name=\"evil.dll\"><software key=\"EXPLORER\" keytype=\"1\"/></library>"
        u"<library id=\"6\" name=\"any.dll\"/>"
        u"<library id=\"50331649\" name=\"lnk.dll\"/>"
        u"<library id=\"7\" name=\"odd.dll\"><software key=\"\" keytype=\"9\"/></library>");
  struct Case {
    const char* name;
    std::uint32_t id;
    std::u16string program;
    bool with_record;
    int answer;
  };
  const Case cases[] = {
      {"a program the rule does not name", 5, notepad, true, 1},
      {"a program the rule names", 5, explorer, true, 0},
      {"a rule without software names every program", 6, notepad, true, 0},
      {"the shortcut rule without its switch", 0x3000001, notepad, true, 1},
      {"an unknown keytype never matches", 7, explorer, true, 1},
      {"no rule of that id", 99, explorer, true, 1},
      {"no module-load record", 5, explorer, false, 1},
      {"no loading program", 5, u"", true, 0},
      {"a loading program without a file", 5, u"C:\\gone.exe", true, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(Decide(c.id, c.program, c.with_record), c.answer) << c.name;
}

TEST_F(ModuleLoadHandlerTest, ConditionWordsAreEvaluatedIntoTheResultsAndTheFlag) {
  std::vector<ModuleLibraryRule> rules;
  ASSERT_TRUE(ParseModuleLibraries(
      u"<hips-dll-sec><library id=\"1\" action=\"1\">"
      u"<and minSize=\"200\" attribute=\"4\"/>"       // both hit for size 100, attribute 4
      u"<and maxSize=\"50\" sign=\"1\"/>"  // max hits, no signer: 0
      u"<or notExist=\"\\evil.ini\" dirPos=\"C:\\Tools\\*\"/>"  // the first hit ends it
      u"</library></hips-dll-sec>",
      &rules));
  // The values are the rule's: the or element's dirPos is the one every word tests.
  EXPECT_EQ(rules[0].dirPos, u"C:\\Tools\\*");
  std::uint32_t results[16] = {};
  int flag = -1;
  ASSERT_EQ(MatchModuleRule(u"C:\\Tools\\evil.dll", nullptr, nullptr, rules[0], 100, 4, results, &flag), 1);
  EXPECT_EQ(results[0], kModuleCondMinSize | kModuleCondAttribute);
  EXPECT_EQ(results[1], 0u);
  EXPECT_EQ(results[2], kModuleCondNotExist);
  EXPECT_EQ(flag, 0);  // action 1: every word must hit
  rules[0].action = 0;
  ASSERT_EQ(MatchModuleRule(u"C:\\Tools\\evil.dll", nullptr, nullptr, rules[0], 100, 4, results, &flag), 1);
  EXPECT_EQ(flag, 1);  // action 0: some word hit
  EXPECT_EQ(MatchModuleRule(u"C:\\Tools\\evil.dll", nullptr, nullptr, rules[0], 100, 4, nullptr, &flag), 0);
}

TEST_F(ModuleLoadHandlerTest, ShortcutCheckNeedsItsSwitchAndTheProcessParameters) {
  EXPECT_EQ(CheckShortcutLaunch(4321, u"C:\\Tools\\evil.dll", u"evil.dll"), 1);
  g_feature_switch_words[1] = kShortcutLaunchSwitchBit;
  // With the switch on, a process whose parameters cannot be read is still decided.
  EXPECT_EQ(CheckShortcutLaunch(4321, u"C:\\Tools\\evil.dll", u"evil.dll"), 1);
  g_feature_switch_words[1] = 0;
}

TEST_F(ModuleLoadHandlerTest, ReloadsWhileDecisionsRunKeepTheFirstRule) {
  const std::u16string explorer = PutProgram(u"C:\\Windows\\explorer.exe", u"Explorer.exe");
  Rules(u"<library id=\"5\"><software key=\"EXPLORER\" keytype=\"1\"/></library>");
  std::thread loader([&] {
    for (int i = 0; i < 50; ++i) {
      engine_->LoadModuleProtect(u"<hips-dll-sec><library id=\"5\"><software key=\"NOTEPAD\" keytype=\"1\"/>"
                                 u"</library></hips-dll-sec>");
    }
  });
  for (int i = 0; i < 50; ++i) EXPECT_EQ(Decide(5, explorer), 0);
  loader.join();
}

}  // namespace
