// The process-creation and network policy readers, and their loads from the program folder.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/libs/sealwick/sealed_container.h"
#include "platform/win/environment.h"
#include "platform/win/files.h"
#include "platform/win/handles.h"
#include "platform/win/known_folders.h"
#include "platform/win/machine.h"
#include "policy/hips_policy_config.h"
#include "policy/network_policy.h"
#include "policy/policy_file_test_support.h"
#include "policy/process_create_rule.h"

namespace {

ProcessCreateRuleList Rules(const std::u16string& text, bool expect_ok = true) {
  ProcessCreateRuleList rules;
  EXPECT_EQ(ParseProcessCreateRules(text, &rules), expect_ok) << text.size();
  return rules;
}

TEST(ProcessPolicyReader, ReadsRulesAndConditionsAsWritten) {
  win::ScopedMachine machine;
  const ProcessCreateRuleList rules = Rules(
      u"<Process_Create_Rule>"
      u"<Rule id=\"7\" notifyType=\"Tip A\" action=\"2\" secLevel=\"3\" notifyObject=\"1\" procPolicyId=\"40\""
      u" whitelist=\"0\" peInfor=\"5\" name=\"first\">"
      u"<Condition Object=\"1\" FileName=\"tool.exe\" FileSign=\"Pub*\" FileSize=\"\" filepath=\"x\"/>"
      u"<Condition Object=\"0\"/>"
      u"</Rule>"
      u"<Rule id=\"x8\" action=\"1\"><Condition FilePath=\"*\\a.exe\" FileExtProperty=\"e\" OriginalFilename=\"o\"/></Rule>"
      u"<Rule id=\"9\" whitelist=\"\"/>"
      u"</Process_Create_Rule>");
  ASSERT_EQ(rules.size(), 3u);
  const ProcessCreateRule& a = rules[0];
  EXPECT_EQ(a.id, 7);
  EXPECT_EQ(a.notifyType, u"Tip A");
  EXPECT_EQ(a.action, 2);
  EXPECT_EQ(a.secLevel, 3);
  EXPECT_EQ(a.notifyObject, 1);
  EXPECT_EQ(a.procPolicyId, 40);
  EXPECT_EQ(a.whitelist, 0);
  EXPECT_EQ(a.peInfor, 5);
  EXPECT_EQ(a.name, u"first");
  ASSERT_EQ(a.conditions.size(), 2u);
  EXPECT_EQ(a.conditions[0].Object, 1);
  // The empty FileSize and the lower-case "filepath" are not read.
  const std::map<std::u16string, std::u16string> first{{u"FileName", u"tool.exe"}, {u"FileSign", u"Pub*"}};
  EXPECT_EQ(a.conditions[0].properties, first);
  EXPECT_EQ(a.conditions[1].Object, 0);
  EXPECT_TRUE(a.conditions[1].properties.empty());  // Object only
  EXPECT_EQ(rules[1].id, 0);                          // not a number
  EXPECT_EQ(rules[1].whitelist, 1);                   // missing
  EXPECT_EQ(rules[1].conditions[0].properties.size(), 3u);
  EXPECT_EQ(rules[2].whitelist, 1);  // empty
  EXPECT_TRUE(rules[2].conditions.empty());
}

TEST(ProcessPolicyReader, RootDecidesTheResult) {
  win::ScopedMachine machine;
  EXPECT_TRUE(Rules(u"<Process_Create_Rule/>").empty());
  EXPECT_TRUE(Rules(u"<Process_Create_Rule></Process_Create_Rule>").empty());
  EXPECT_TRUE(Rules(u"<Other><Rule id=\"1\"/></Other>", false).empty());
  EXPECT_TRUE(Rules(u"<Process_Create_Rule><Rule id=\"1\">", false).empty());
  EXPECT_TRUE(Rules(u"", false).empty());
  // Rules append to what the caller holds.
  ProcessCreateRuleList rules(1);
  EXPECT_TRUE(ParseProcessCreateRules(u"<Process_Create_Rule><Rule id=\"2\"/></Process_Create_Rule>", &rules));
  ASSERT_EQ(rules.size(), 2u);
  EXPECT_EQ(rules[1].id, 2);
}

struct NetLists {
  int result = -1;
  std::vector<NetProcessItem> monitored;
  std::vector<NetUrlItem> urls;
  std::vector<NetProcessItem> trusted;
};

NetLists Net(const std::u16string& text) {
  NetLists out;
  out.result = ParseNetworkPolicy(text, &out.monitored, &out.urls, &out.trusted);
  return out;
}

TEST(NetworkPolicyReader, SortsItemsAndFiltersConditionsByOs) {
  win::ScopedMachine machine;  // Windows 7: code 7
  win::SetEnvironmentVariableW(u"TOOLS", u"C:\\Tools");
  const std::u16string long_path = u"%TOOLS%\\" + std::u16string(255, u'p');
  const NetLists lists = Net(
      u"<Head Version=\"1.1.0\">"
      u"<URL_CONFIG><URL_ITEM URL=\"http://a.example/*\" Type=\"3\"/><URL_ITEM URL=\"b\"/></URL_CONFIG>"
      u"<PROCESS_CONFIG>"
      u"<PROCESS_ITEM FileName=\"m.exe\" Process_Type=\"2\" Monitor_Type=\"1\">"
      u"<CNF OSVer=\"1-8\" FilePath=\"%TOOLS%\\m.exe\" FileDescription=\"d\" FileSign=\"s\" Type=\"4\"/>"
      u"<CNF OSVer=\"4\" FilePath=\"x\"/>"
      u"<CNF FilePath=\"" + long_path + u"\" FileSign=\"\"/>"
      u"</PROCESS_ITEM>"
      u"<PROCESS_ITEM FileName=\"t.exe\"><CNF OSVer=\"8-9\" FileSign=\"s\"/></PROCESS_ITEM>"
      u"</PROCESS_CONFIG></Head>");
  EXPECT_EQ(lists.result, 1);
  ASSERT_EQ(lists.urls.size(), 2u);
  EXPECT_EQ(lists.urls[0].Type, 3);
  EXPECT_EQ(lists.urls[0].URL, u"http://a.example/*");
  EXPECT_EQ(lists.urls[1].Type, 0);
  ASSERT_EQ(lists.monitored.size(), 1u);
  const NetProcessItem& m = lists.monitored[0];
  EXPECT_EQ(m.FileName, u"m.exe");
  EXPECT_EQ(m.Process_Type, 2);
  EXPECT_EQ(m.Monitor_Type, 1);
  ASSERT_EQ(m.conditions.size(), 2u);  // the OS-4 condition is dropped
  EXPECT_EQ(m.conditions[0].Type, 4);
  const std::map<std::u16string, std::u16string> first{
      {u"FilePath", u"C:\\Tools\\m.exe"}, {u"FileDescription", u"d"}, {u"FileSign", u"s"}};
  EXPECT_EQ(m.conditions[0].properties, first);
  // An expansion past 260 characters keeps the text as written.
  const std::map<std::u16string, std::u16string> second{{u"FilePath", long_path}};
  EXPECT_EQ(m.conditions[1].properties, second);
  // Without Monitor_Type the item is trusted; every CNF filtered out, it is still kept.
  ASSERT_EQ(lists.trusted.size(), 1u);
  EXPECT_EQ(lists.trusted[0].FileName, u"t.exe");
  EXPECT_TRUE(lists.trusted[0].conditions.empty());
}

TEST(NetworkPolicyReader, VersionHeadAndSectionOrder) {
  win::ScopedMachine machine;
  const std::u16string item = u"<PROCESS_CONFIG><PROCESS_ITEM FileName=\"p\"/></PROCESS_CONFIG>";
  const std::u16string urls = u"<URL_CONFIG><URL_ITEM URL=\"u\"/></URL_CONFIG>";
  struct Case {
    std::u16string text;
    int result;
    std::size_t urls, trusted;
  };
  const Case cases[] = {
      {u"<Head Version=\"1.1.0\">" + urls + item + u"</Head>", 1, 1, 1},
      {u"<Head Version=\"1.1.0\"/>", 1, 0, 0},
      {u"<Head Version=\"1.1.1\">" + urls + item + u"</Head>", 0, 0, 0},
      {u"<Head>" + urls + u"</Head>", 0, 0, 0},
      {u"<Other>" + item + u"</Other>", 1, 0, 0},  // no Head: nothing, but 1
      {u"<Head Version=\"1.1.0\">" + item + u"</Head>", 1, 0, 1},
      // PROCESS_CONFIG before URL_CONFIG: read only when URL_CONFIG is missing.
      {u"<Head Version=\"1.1.0\">" + item + urls + u"</Head>", 1, 1, 0},
      {u"<Head Version=\"1.1.0\"><URL_CONFIG>", 0, 0, 0},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    const NetLists lists = Net(c.text);
    SCOPED_TRACE(i);
    EXPECT_EQ(lists.result, c.result);
    EXPECT_EQ(lists.urls.size(), c.urls);
    EXPECT_EQ(lists.trusted.size(), c.trusted);
    EXPECT_TRUE(lists.monitored.empty());
  }
}

// Writes a sealed policy file into the program folder's "antivirus" folder.
void PutPolicyFile(const char16_t* name, const std::string& text) {
  std::vector<std::uint8_t> sealed;
  ASSERT_TRUE(sealwick::SealWithRandomNonce(std::vector<std::uint8_t>(text.begin(), text.end()),
                                            sealwick::DefaultKey(), &sealed));
  ASSERT_TRUE(policy_testing::PutPolicyFile(name, sealed.data(), sealed.size()));
}

TEST(PolicyListLoads, ReadTheirFilesFromTheProgramFolder) {
  win::ScopedMachine machine;
  CHipsPolicyConfig config;
  ProcessCreateRuleList rules;
  NetLists lists;
  EXPECT_FALSE(config.LoadProcessCreateRules(&rules));  // no file
  EXPECT_EQ(config.LoadNetworkPolicy(&lists.monitored, &lists.urls, &lists.trusted), 0);

  PutPolicyFile(u"HipsProcessPolicy.dat", "<Process_Create_Rule><Rule id=\"3\"/></Process_Create_Rule>");
  PutPolicyFile(u"HipsNetworkPolicy.dat",
                "<Head Version=\"1.1.0\"><PROCESS_CONFIG><PROCESS_ITEM FileName=\"p\" Monitor_Type=\"2\"/>"
                "</PROCESS_CONFIG></Head>");
  EXPECT_TRUE(config.LoadProcessCreateRules(&rules));
  ASSERT_EQ(rules.size(), 1u);
  EXPECT_EQ(rules[0].id, 3);
  EXPECT_FALSE(config.process_policy_text.empty());
  EXPECT_EQ(config.LoadNetworkPolicy(&lists.monitored, &lists.urls, &lists.trusted), 1);
  EXPECT_EQ(lists.monitored.size(), 1u);
}

}  // namespace
