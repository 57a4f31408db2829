/*
 * Exercises parsing, pattern expansion, the driver record and the published snapshots, mostly by
 * feeding in small rule documents. Parse adds the root element around the libraries, so a test
 * spells out only what it is about, and RecordName reads the name back out of an encoded record.
 * Expected folder and variable values are asked of the machine set up by ScopedMachine instead of
 * being written out. The last test runs a reader thread against a publishing loop.
 */
#include "policy/module_protect.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "platform/win/environment.h"
#include "platform/win/known_folders.h"
#include "platform/win/machine.h"

namespace {

// A failed parse is reported but the list is still returned, so callers check its size or use `at`
// before relying on an element.
std::vector<ModuleLibraryRule> Parse(const std::u16string& libraries) {
  std::vector<ModuleLibraryRule> rules;
  EXPECT_TRUE(ParseModuleLibraries(u"<hips-dll-sec>" + libraries + u"</hips-dll-sec>", &rules));
  return rules;
}

std::u16string Repeat(const std::u16string& piece, int n) {
  std::u16string out;
  for (int i = 0; i < n; ++i) out += piece;
  return out;
}

std::u16string RecordName(const std::array<std::uint8_t, kModuleRecordSize>& record) {
  std::u16string out;
  // Covers just the 1024 name units, low byte first, and ends at the first NUL, so the id behind
  // them is never read as text.
  for (std::size_t i = 0; i + 1 < 2048; i += 2) {
    const char16_t c = static_cast<char16_t>(record[i] | (record[i + 1] << 8));
    if (!c) break;
    out.push_back(c);
  }
  return out;
}

TEST(ModuleProtect, ReadsLibrariesSoftwareAndConditionWords) {
  win::ScopedMachine machine;
  const auto rules = Parse(
      u"<library id=\"7\" name=\"evil.dll\" action=\"2\" cloudCheck=\"1\">"
      u"<software key=\"EXPLORER\" keytype=\"1\" id=\"3\" action=\"4\"/>"
      u"<software key=\"Maker\" keytype=\"2\"/>"
      u"<and sign=\"1\" minSize=\"100\" maxSize=\"\"/>"
      u"<and attribute=\"32\" exportTable=\"Run\" notExist=\"\\x.ini\"/>"
      u"<or maxSize=\"5000\" dirPos=\"C:\\a\\*|C:\\b\\?.dll\"/>"
      u"</library><library id=\"8\" name=\"b.dll\"/>");
  ASSERT_EQ(rules.size(), 2u);
  const ModuleLibraryRule& r = rules[0];
  EXPECT_EQ(r.id, 7);
  EXPECT_EQ(r.name, u"evil.dll");
  EXPECT_EQ(r.action, 2);
  EXPECT_EQ(r.cloudCheck, 1);
  ASSERT_EQ(r.software.size(), 2u);
  EXPECT_EQ(r.software[0].key, u"EXPLORER");
  EXPECT_EQ(r.software[0].keytype, 1);
  EXPECT_EQ(r.software[0].id, 3);
  EXPECT_EQ(r.software[0].action, 4);
  EXPECT_EQ(r.software[1].keytype, 2);
  // One word for each `and` or `or` element, with both kinds counted together.
  ASSERT_EQ(r.word_count, 3u);
  // An empty attribute sets no bit.
  EXPECT_EQ(r.words[0], kModuleCondAnd | kModuleCondSign | kModuleCondMinSize);
  EXPECT_EQ(r.words[1], kModuleCondAnd | kModuleCondAttribute | kModuleCondExportTable | kModuleCondNotExist);
  EXPECT_EQ(r.words[2], kModuleCondOr | kModuleCondMaxSize | kModuleCondDirPos);
  EXPECT_EQ(r.sign, 1);
  // The elements share one set of values: minSize comes from the first `and`, whose empty maxSize
  // stores nothing, and maxSize from the `or`.
  EXPECT_EQ(r.minSize, 100u);
  EXPECT_EQ(r.maxSize, 5000u);
  EXPECT_EQ(r.attribute, 32);
  EXPECT_EQ(r.exportTable, u"Run");
  EXPECT_EQ(r.notExist, u"\\x.ini");
  EXPECT_EQ(r.dirPos, u"C:\\a\\*|C:\\b\\?.dll");
  // A library without children is a rule of its own and inherits no words from the one before it.
  EXPECT_EQ(rules[1].id, 8);
  EXPECT_EQ(rules[1].word_count, 0u);
}

TEST(ModuleProtect, TakesAtMostSixteenWords) {
  struct Case {
    const char* name;
    std::u16string body;
    std::uint32_t words;
    std::uint32_t last;
  };
  // In the second case the array is full after 16 `and` elements, so the last word must still be
  // an `and` and the `or` leaves no trace.
  const Case cases[] = {
      {"17 and", Repeat(u"<and sign=\"1\"/>", 17), 16, kModuleCondAnd | kModuleCondSign},
      {"an or after 16 and", Repeat(u"<and sign=\"1\"/>", 16) + u"<or minSize=\"1\"/>", 16,
       kModuleCondAnd | kModuleCondSign},
      // The or elements are searched after the last and element.
      {"an or before the and elements", u"<or minSize=\"1\"/><and sign=\"1\"/>", 1,
       kModuleCondAnd | kModuleCondSign},
  };
  for (const Case& c : cases) {
    const auto rules = Parse(u"<library id=\"1\" name=\"a.dll\">" + c.body + u"</library>");
    ASSERT_EQ(rules.size(), 1u) << c.name;
    EXPECT_EQ(rules[0].word_count, c.words) << c.name;
    // The last filled slot is at `words - 1`; the slots behind it stay zero.
    EXPECT_EQ(rules[0].words[c.words - 1], c.last) << c.name;
  }
}

TEST(ModuleProtect, ExpandsFoldersAndVariablesOfDirPos) {
  win::ScopedMachine machine;
  char16_t appdata[win::MAX_PATH] = {};
  // The same number as in the "<26>" case below, so the expected path is whatever this machine
  // reports.
  ASSERT_TRUE(win::SHGetSpecialFolderPathW(nullptr, appdata, 26, win::FALSE));
  const std::u16string temp = win::ExpandEnvironmentText(u"%TEMP%");
  // Text that comes back unchanged would mean TEMP is not set, and the first case would then fail
  // for a reason unrelated to ExpandDirPos.
  ASSERT_NE(temp, u"%TEMP%");
  ASSERT_TRUE(win::SetEnvironmentVariableW(u"PCT", u"a%b%"));
  struct Case {
    std::u16string text;
    int result;
    std::u16string out;  // when expanded
  };
  // The failing cases stop at different points: "<abc>" and "<>" at the digit check, "<99999>"
  // only at the folder lookup, and the unset name at the variable lookup. An unclosed "<" is no
  // failure.
  const Case cases[] = {
      {u"<26>\\x\\*|%TEMP%\\*.dll", 1, std::u16string(appdata) + u"\\x\\*|" + temp + u"\\*.dll"},
      {u"%PCT%c%PCT%", 1, u"a%b%ca%b%"},  // a value holding "%" is not searched again
      {u"C:\\<no end", 1, u"C:\\<no end"},
      {u"%NOT_SET_ANYWHERE%\\*", 0, u""},
      {u"<abc>\\*", 0, u""},
      {u"<>\\*", 0, u""},
      {u"<99999>\\*", 0, u""},
  };
  for (const Case& c : cases) {
    // A known starting value shows that a failed expansion leaves the output untouched.
    std::u16string out = u"before";
    EXPECT_EQ(ExpandDirPos(c.text, &out), c.result);
    EXPECT_EQ(out, c.result ? c.out : u"before");
  }
  // A pattern that does not expand leaves the earlier one, and the bit is still set.
  const auto rules = Parse(u"<library id=\"1\" name=\"a.dll\"><and dirPos=\"C:\\x\\*\"/>"
                           u"<and dirPos=\"%NOT_SET_ANYWHERE%\\*\"/></library>");
  EXPECT_EQ(rules[0].dirPos, u"C:\\x\\*");
  EXPECT_EQ(rules[0].words[1], kModuleCondAnd | kModuleCondDirPos);
}

TEST(ModuleProtect, RecordCarriesTheWatchedNameAndTheId) {
  // The entry of id 1 comes second, so taking the first entry by position would give the wrong
  // name.
  const std::u16string two_one = u"<software key=\"first\" id=\"2\"/><software key=\"second\" id=\"1\"/>";
  struct Case {
    std::int32_t id;
    std::u16string software;
    std::u16string name;
  };
  // Id 5 lacks the 0x1000000 bit and uses the rule's own name. With the bit set, a missing entry
  // of id 1 gives an empty name and never falls back to "lib.dll".
  const Case cases[] = {
      {5, two_one, u"lib.dll"},
      {0x1000005, two_one, u"second"},
      {0x1000005, u"<software key=\"first\" id=\"2\"/>", u""},
      {0x1000005, u"", u""},
  };
  for (const Case& c : cases) {
    ModuleLibraryRule rule = Parse(u"<library id=\"" + [&] {
                                     // Decimal digits are ASCII, so widening each char gives valid
                                     // UTF-16.
                                     std::string s = std::to_string(c.id);
                                     return std::u16string(s.begin(), s.end());
                                   }() + u"\" name=\"lib.dll\">" + c.software + u"</library>")
                                 .at(0);
    const auto record = EncodeModuleRecord(rule);
    EXPECT_EQ(RecordName(record), c.name) << c.id;
    // The id fills the last four bytes, lowest first, right after the 2048 bytes of the name.
    const std::uint32_t id = record[2048] | (record[2049] << 8) | (record[2050] << 16) | (record[2051] << 24);
    EXPECT_EQ(id, static_cast<std::uint32_t>(c.id));
  }
  ModuleLibraryRule long_name;
  // 1100 characters exceed the 1023 that fit, so the name is cut and bytes 2046 and 2047 must hold
  // the terminator.
  long_name.name = std::u16string(1100, u'n');
  const auto record = EncodeModuleRecord(long_name);
  EXPECT_EQ(RecordName(record).size(), 1023u);
  EXPECT_EQ(record[2046], 0);
  EXPECT_EQ(record[2047], 0);
}

TEST(ModuleProtect, RejectsTextsThatAreNotRuleDocuments) {
  // An empty text, a root that is never closed, and a well-formed document with another root. The
  // second holds a library, yet nothing of it may reach the list.
  for (const char16_t* text : {u"", u"<hips-dll-sec><library id=\"1\">", u"<other><library id=\"1\"/></other>"}) {
    std::vector<ModuleLibraryRule> rules;
    EXPECT_FALSE(ParseModuleLibraries(text, &rules)) << std::u16string(text).size();
    EXPECT_TRUE(rules.empty());
  }
}

TEST(ModuleProtect, PublishingKeepsEarlierRulesAndTheFirstRuleOfAnIdWins) {
  ModuleProtectRules rules;
  EXPECT_FALSE(rules.loaded());
  rules.Publish(Parse(u"<library id=\"1\" name=\"first.dll\"/>"));
  // Taken between the two publishes, to show later that the second one built a new list and did
  // not extend this one.
  const ModuleProtectRules::Snapshot held = rules.Rules();
  rules.Publish(Parse(u"<library id=\"1\" name=\"second.dll\"/><library id=\"2\" name=\"b.dll\"/>"));
  EXPECT_TRUE(rules.loaded());
  const auto now = rules.Rules();
  // One rule plus two: the repeated id is kept in the list, and only the lookup order hides it.
  ASSERT_EQ(now->size(), 3u);
  EXPECT_EQ(ModuleProtectRules::Find(*now, 1)->name, u"first.dll");
  EXPECT_EQ(ModuleProtectRules::Find(*now, 2)->name, u"b.dll");
  EXPECT_EQ(ModuleProtectRules::Find(*now, 3), nullptr);
  // A reader's snapshot stays whole.
  EXPECT_EQ(held->size(), 1u);
}

TEST(ModuleProtect, ReadersSeeWholeSnapshotsWhileRulesArePublished) {
  ModuleProtectRules rules;
  std::atomic<bool> stop{false};
  std::thread reader([&] {
    while (!stop.load()) {
      // The local snapshot owns its list through the loop, even when the publisher replaces it
      // meanwhile.
      const auto snapshot = rules.Rules();
      for (const auto& r : *snapshot) ASSERT_EQ(r.name, u"a.dll");
    }
  });
  for (int i = 0; i < 200; ++i) rules.Publish(Parse(u"<library id=\"1\" name=\"a.dll\"/>"));
  // Must come before the join, since the reader loops until it sees the flag.
  stop = true;
  reader.join();
  // Each publish adds one rule to a copy of the list before it, so 200 rules means that none was
  // dropped.
  EXPECT_EQ(rules.Rules()->size(), 200u);
}

}  // namespace
