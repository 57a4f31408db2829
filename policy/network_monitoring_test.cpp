// The two process walks of the network policy, as tables: a running process by its file (Type-0
// conditions alone) and a starting process (Type non-zero on the started one, Type 0 on its
// parent), and the program-folder test at the folder's boundary.
#include "policy/network_monitoring.h"

#include <gtest/gtest.h>

#include "foundation/match/file_attribute_source.h"

namespace {

NetProcessCondition Condition(std::int32_t type, std::map<std::u16string, std::u16string> properties) {
  NetProcessCondition c;
  c.Type = type;
  c.properties = std::move(properties);
  return c;
}

NetProcessItem Item(std::u16string file_name, std::int32_t process_type, std::vector<NetProcessCondition> conditions) {
  NetProcessItem item;
  item.FileName = std::move(file_name);
  item.Process_Type = process_type;
  item.Monitor_Type = 1;
  item.conditions = std::move(conditions);
  return item;
}

TEST(MatchNetProcessItemsByFile, Table) {
  const std::map<std::u16string, std::u16string> version = {{u"FileDescription", u"Web Browser"},
                                                           {u"CompanyName", u"Browser Makers"}};
  const std::u16string signer = u"Browser Makers Ltd";
  const std::u16string path = u"C:\\Program Files\\Browser\\browser.exe";
  struct Case {
    const char* what;
    std::vector<NetProcessItem> items;
    int want;
  };
  const Case cases[] = {
      {"no conditions", {Item(u"browser.exe", 0, {})}, 1},
      {"FileName differs only in case", {Item(u"BROWSER.EXE", 0, {})}, 1},
      {"a lone asterisk selects nothing", {Item(u"*", 0, {})}, 0},
      {"a question mark stands for itself", {Item(u"browse?.exe", 0, {})}, 0},
      {"another file name", {Item(u"mail.exe", 0, {})}, 0},
      {"Process_Type non-zero is passed over", {Item(u"browser.exe", 1, {})}, 0},
      {"a Type-0 condition that holds",
       {Item(u"browser.exe", 0, {Condition(0, {{u"FileSign", u"Browser*"}, {u"FileDescription", u"web*"}})})}, 1},
      {"a Type-0 condition with one property failing",
       {Item(u"browser.exe", 0, {Condition(0, {{u"FileSign", u"Browser*"}, {u"FilePath", u"D:\\*"}})})}, 0},
      {"a missing version string fails",
       {Item(u"browser.exe", 0, {Condition(0, {{u"ProductName", u"*"}})})}, 0},
      {"a condition without properties fails", {Item(u"browser.exe", 0, {Condition(0, {})})}, 0},
      {"only conditions of another Type: the item matches",
       {Item(u"browser.exe", 0, {Condition(1, {{u"FilePath", u"D:\\*"}})})}, 1},
      {"the second Type-0 condition holds",
       {Item(u"browser.exe", 0,
             {Condition(0, {{u"FilePath", u"D:\\*"}}), Condition(1, {{u"FilePath", u"D:\\*"}}),
              Condition(0, {{u"FilePath", u"c:\\program files\\*"}})})},
       1},
      {"a failing item lets the walk go on",
       {Item(u"browser.exe", 0, {Condition(0, {{u"FileSign", u"Other"}})}), Item(u"browser.exe", 0, {})}, 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MatchNetProcessItemsByFile(u"browser.exe", version, signer, path, c.items), c.want) << c.what;
  }
}

// A record whose attributes are a map; "FileSign" is its signer.
class FakeRecord final : public IFileAttributeSource {
 public:
  explicit FakeRecord(std::map<std::u16string, std::u16string> attributes) : attributes_(std::move(attributes)) {}
  bool GetDigest(std::uint8_t[16]) override { return false; }
  std::u16string GetSignerText() override { return GetAttributeText(u"FileSign"); }
  std::u16string GetEngineVersionText() override { return {}; }
  std::u16string GetAttributeText(const std::u16string& name) override {
    auto it = attributes_.find(name);
    return it == attributes_.end() ? std::u16string() : it->second;
  }

 private:
  std::map<std::u16string, std::u16string> attributes_;
};

TEST(MatchNetProcessItems, Table) {
  FakeRecord started({{u"FilePath", u"C:\\Tools\\updater.exe"}, {u"FileSign", u"Tool Maker"}});
  FakeRecord parent({{u"FilePath", u"C:\\Windows\\explorer.exe"}, {u"FileDescription", u"Windows Explorer"}});
  struct Case {
    const char* what;
    std::vector<NetProcessItem> items;
    int want;
  };
  const Case cases[] = {
      {"the started file name, no conditions", {Item(u"UPDATER.exe", 0, {})}, 1},
      {"Process_Type non-zero is selected by the parent's name", {Item(u"explorer.exe", 1, {})}, 1},
      {"Process_Type non-zero does not look at the started name", {Item(u"updater.exe", 1, {})}, 0},
      {"Type non-zero reads the started process",
       {Item(u"updater.exe", 0, {Condition(1, {{u"FileSign", u"Tool*"}})})}, 1},
      {"Type 0 reads the parent", {Item(u"updater.exe", 0, {Condition(0, {{u"FileSign", u"Tool*"}})})}, 0},
      {"Type 0 on the parent's description",
       {Item(u"updater.exe", 0, {Condition(0, {{u"FileDescription", u"windows*"}})})}, 1},
      {"every property must match",
       {Item(u"updater.exe", 0, {Condition(1, {{u"FileSign", u"Tool*"}, {u"FilePath", u"D:\\*"}})})}, 0},
      {"a condition without properties never matches", {Item(u"updater.exe", 0, {Condition(1, {})})}, 0},
      {"a later condition matches",
       {Item(u"updater.exe", 0, {Condition(1, {{u"FilePath", u"D:\\*"}}), Condition(1, {{u"FilePath", u"C:\\*"}})})},
       1},
      {"an item whose conditions fail lets the walk go on",
       {Item(u"updater.exe", 0, {Condition(1, {{u"FilePath", u"D:\\*"}})}), Item(u"explorer.exe", 1, {})}, 1},
      {"a lone asterisk selects nothing", {Item(u"*", 0, {})}, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MatchNetProcessItems(u"updater.exe", u"explorer.exe", &started, &parent, c.items), c.want) << c.what;
  }
  // Without records no condition holds; an item without conditions still matches.
  EXPECT_EQ(MatchNetProcessItems(u"updater.exe", u"", nullptr, nullptr,
                                 {Item(u"updater.exe", 0, {Condition(1, {{u"FilePath", u"*"}})})}),
            0);
  EXPECT_EQ(MatchNetProcessItems(u"updater.exe", u"", nullptr, nullptr, {Item(u"updater.exe", 0, {})}), 1);
}

TEST(NetPathInFolder, APrefixAtTheFolderBoundaryAfterTheLongPathMarks) {
  const std::u16string folder = u"C:\\Program Files\\Varnholt\\";
  struct Case {
    std::u16string path;
    bool want;
  };
  const Case cases[] = {
      {u"C:\\Program Files\\Varnholt\\tray.exe", true},
      {u"C:\\Program Files\\Varnholt\\sub\\tool.exe", true},
      {u"\\\\?\\C:\\Program Files\\Varnholt\\tray.exe", true},
      {u"\\??\\C:\\Program Files\\Varnholt\\tray.exe", true},
      {u"C:\\Program Files\\VarnholtX\\tray.exe", false},  // past the folder's boundary
      {u"C:\\Program Files\\varnholt\\tray.exe", false},   // case-sensitive
      {u"D:\\copy\\C:\\Program Files\\Varnholt\\tray.exe", false},  // not anywhere in the path
      {u"C:\\Program Files\\Varnholt", false},
      {u"", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(NetPathInFolder(c.path, folder), c.want) << std::string(c.path.begin(), c.path.end());
  }
  EXPECT_FALSE(NetPathInFolder(u"C:\\x.exe", u""));
  // A folder given without its backslash is held to the same boundary.
  EXPECT_TRUE(NetPathInFolder(u"C:\\Product\\a.exe", u"C:\\Product"));
  EXPECT_FALSE(NetPathInFolder(u"C:\\ProductX\\a.exe", u"C:\\Product"));
}

}  // namespace
