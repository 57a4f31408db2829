#include "policy/file_policy.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/sys/sys_testing.h"
#include "platform/libs/tessel/path_helper.h"
#include "platform/win/environment.h"
#include "platform/win/identity.h"
#include "platform/win/known_folders.h"
#include "platform/win/machine.h"

namespace {

FilePolicyState WithGroups(const std::vector<std::int32_t>& groups, const std::vector<std::u16string>& texts = {}) {
  FilePolicyState policy;
  for (std::int32_t g : groups) {
    FileMonitorItem item;
    item.group = g;
    policy.items.push_back(item);
  }
  policy.privilege_texts = texts;
  policy.loaded = 1;
  return policy;
}

std::uint8_t Cell(const PrivilegeMatrix& m, std::int64_t r, std::int64_t c, std::int64_t k) {
  return m.cube.bytes.at(static_cast<std::size_t>(r + (c + k * m.columns) * m.rows));
}

std::size_t SetCells(const PrivilegeMatrix& m) {
  std::size_t n = 0;
  for (std::uint8_t b : m.cube.bytes) n += b != 0;
  return n;
}

TEST(PrivilegeMatrix, RowsAreTheIdentityAndTheDistinctGroupsAbove127) {
  FilePolicyState small = WithGroups({3, 5, 5});
  ASSERT_EQ(BuildPrivilegeMatrix(&small), 1);
  EXPECT_EQ(small.matrix.rows, 128);
  EXPECT_EQ(small.matrix.columns, 128);
  EXPECT_EQ(small.matrix.row_base, 128);
  EXPECT_EQ(small.matrix.column_base, 128);
  ASSERT_EQ(small.matrix.row_map.entries.size(), 128u);
  for (std::int32_t i = 0; i < 128; ++i) EXPECT_EQ(small.matrix.row_map.entries[i], i);
  EXPECT_EQ(small.matrix.cube.bytes.size(), 128u * 128u * 16u);
  EXPECT_EQ(SetCells(small.matrix), 0u);

  FilePolicyState big = WithGroups({300, 128, 300});
  ASSERT_EQ(BuildPrivilegeMatrix(&big), 1);
  EXPECT_EQ(big.matrix.rows, 130);
  ASSERT_EQ(big.matrix.row_map.entries.size(), 130u);
  EXPECT_EQ(big.matrix.row_map.entries[128], 128);
  EXPECT_EQ(big.matrix.row_map.entries[129], 300);
  EXPECT_EQ(big.matrix.column_map.entries.size(), 128u);
}

TEST(PrivilegeMatrix, TextsSetTheCellsTheyNameAndOthersChangeNothing) {
  struct Case {
    const char16_t* text;
    int applied;
    std::size_t cells;  // cells set afterwards (each case on a fresh matrix)
  };
  const Case cases[] = {
      {u"128,5,0-1:7", 1, 2},        // row index 128, column 5, operations 0 and 1
      {u"129,5,0:1", 1, 0},          // within the bound, but group 129 has no row
      {u"300,5,0:1", 0, 0},          // beyond the row count: the group stays unaddressable
      {u"1-2,3,16:1", 0, 0},         // operation 16
      {u"1,2,3:256", 1, 0},          // the low byte: 0
      {u"1,2,3", 0, 0},              // no colon
      {u"1,2:5", 0, 0},              // two parts
      {u"1,2,3,4:5", 0, 0},          // four parts
      {u"1,2,3:4:5", 0, 0},          // two colons
      {u"5-1,0,0:9", 1, 0},          // low above high: nothing
      {u"1,2,3:", 1, 0},             // an empty value is 0
      {u",,:3", 1, 1},               // empty ranges are {0, 0}
      {u"1-2-3,0,0:1", 0, 0},        // a range of three bounds
      {u"a,0,0:1", 0, 0},            // not digits
      {u"1,0,0:-1", 0, 0},           // a sign is no digit
      {u"1,0,0:4294967295", 1, 1},   // the largest 32-bit value: its low byte 255
      {u"1,0,0:4294967296", 0, 0},   // beyond 32 bits
      {u"4294967296,0,0:1", 0, 0},
      {u"0-127,0-127,0-15:1", 1, 128u * 128u * 16u},
      {u"0,0,0:99999999999999999999", 0, 0},
  };
  for (const Case& c : cases) {
    FilePolicyState policy = WithGroups({300, 128, 300});
    ASSERT_EQ(BuildPrivilegeMatrix(&policy), 1);
    EXPECT_EQ(ApplyPrivilegeItem(&policy.matrix, c.text), c.applied) << std::u16string(c.text).size();
    EXPECT_EQ(SetCells(policy.matrix), c.cells) << "case " << (&c - cases);
  }
  FilePolicyState policy = WithGroups({300, 128, 300});
  ASSERT_EQ(BuildPrivilegeMatrix(&policy), 1);
  ApplyPrivilegeItem(&policy.matrix, u"128,5,0-1:7");
  EXPECT_EQ(Cell(policy.matrix, 128, 5, 0), 7);
  EXPECT_EQ(Cell(policy.matrix, 128, 5, 1), 7);
  ApplyPrivilegeItem(&policy.matrix, u"1,0,0:4294967295");
  EXPECT_EQ(Cell(policy.matrix, 1, 0, 0), 255);
}

TEST(PrivilegeMatrix, TextsApplyInOrderAndAMatrixIsBuiltOnce) {
  FilePolicyState policy = WithGroups({300}, {u"300,1,2:5", u"1,1,1:3", u"1,1,1:4", u"bad"});
  ASSERT_EQ(BuildPrivilegeMatrix(&policy), 1);
  EXPECT_EQ(Cell(policy.matrix, 1, 1, 1), 4);  // the later text wins
  EXPECT_EQ(SetCells(policy.matrix), 1u);      // 300 is beyond the 129 rows, "bad" does not parse
  // Built again: the same rows, even with more items.
  policy.items.push_back(FileMonitorItem{400, 0, {}});
  ASSERT_EQ(BuildPrivilegeMatrix(&policy), 1);
  EXPECT_EQ(policy.matrix.rows, 129);
  // Without privilege texts the matrix is still built, all zero.
  FilePolicyState none = WithGroups({200});
  ASSERT_EQ(BuildPrivilegeMatrix(&none), 1);
  EXPECT_EQ(SetCells(none.matrix), 0u);
  EXPECT_EQ(ApplyPrivilegeItem(nullptr, u"1,1,1:1"), 0);
  PrivilegeMatrix unbuilt;
  EXPECT_EQ(ApplyPrivilegeItem(&unbuilt, u"1,1,1:1"), 0);
}

// The machine's program folder and Startup folders of the simulated machine; whether the
// desktop user can be impersonated depends on the fixture.
class FilePolicyLoad : public ::testing::Test {
 protected:
  FilePolicyLoad() { win::SetEnvironmentVariableW(u"DATA", u"D:\\Data"); }

  static std::u16string AppFolder() { return fshelper::PathHelper::GetAppFolder(); }

  static std::u16string Folder(int csidl) {
    char16_t path[win::MAX_PATH] = {};
    EXPECT_TRUE(win::SHGetSpecialFolderPathW(nullptr, path, csidl, win::FALSE));
    return path;
  }
  static std::u16string Path(const FileMonitorItem& item) { return item.path; }

  sys_testing::ProcessMachine machine_{false};
  FilePolicySettings fast_{3, 0};
};

const char16_t kPolicy[] =
    u"<hips-file-config>"
    u"<file-group>"
    u"<monitor-item group=\"300\" id=\"1\" subject1=\"{MODULEDIR}data\"/>"
    u"<monitor-item group=\"128\" id=\"2\" subject1=\"{STARTUP}\\*.lnk\"/>"
    u"<monitor-item group=\"300\" id=\"3\" subject1=\"{STARTUP_COMMON}\\*\"/>"
    u"<monitor-item group=\"5\" id=\"4\" subject1=\"%DATA%\\x\"/>"
    u"</file-group>"
    u"<file-group><monitor-item group=\"9\" id=\"9\" subject1=\"ignored\"/></file-group>"
    u"<privilege-table>"
    u"<privilege-item subject1=\"128,5,0-1:7\"/>"
    u"<privilege-item subject1=\"129,5,0:1\"/>"
    u"<privilege-item subject1=\"300,5,0:1\"/>"
    u"</privilege-table>"
    u"</hips-file-config>";

TEST_F(FilePolicyLoad, ReadsTheFirstGroupsItemsWithTheirPlaceholdersAndThePrivilegeTexts) {
  FilePolicyState policy;
  ASSERT_EQ(LoadFilePolicy(kPolicy, &policy, fast_), 1);
  EXPECT_EQ(policy.loaded, 1);
  ASSERT_EQ(policy.items.size(), 4u);
  EXPECT_EQ(policy.items[0].group, 300);
  EXPECT_EQ(policy.items[0].id, 1);
  EXPECT_EQ(Path(policy.items[0]), AppFolder() + u"data");
  EXPECT_EQ(Path(policy.items[1]), Folder(win::CSIDL_STARTUP) + u"\\*.lnk");
  EXPECT_EQ(Path(policy.items[2]), Folder(win::CSIDL_COMMON_STARTUP) + u"\\*");
  EXPECT_EQ(Path(policy.items[3]), u"D:\\Data\\x");
  EXPECT_EQ(policy.privilege_texts,
            (std::vector<std::u16string>{u"128,5,0-1:7", u"129,5,0:1", u"300,5,0:1"}));
  ASSERT_EQ(BuildPrivilegeMatrix(&policy), 1);
  EXPECT_EQ(policy.matrix.rows, 130);
  EXPECT_EQ(SetCells(policy.matrix), 2u);
  EXPECT_EQ(win::ThreadAccount(), u"SYSTEM");  // the impersonation ended
}

TEST_F(FilePolicyLoad, WithoutTheDesktopUserTheStartupPlaceholdersStay) {
  machine_.table().Remove(sys_testing::ProcessMachine::kExplorer);
  FilePolicyState policy;
  ASSERT_EQ(LoadFilePolicy(kPolicy, &policy, fast_), 1);
  EXPECT_EQ(Path(policy.items[0]), AppFolder() + u"data");
  EXPECT_EQ(Path(policy.items[1]), u"{STARTUP}\\*.lnk");
  EXPECT_EQ(Path(policy.items[2]), u"{STARTUP_COMMON}\\*");
}

TEST_F(FilePolicyLoad, AStepThatDoesNotFitLeavesThePathAsBeforeIt) {
  // 251 characters; the program folder in place of the placeholder would pass 259.
  const std::u16string long_path = u"{MODULEDIR}" + std::u16string(240, u'a');
  win::SetEnvironmentVariableW(u"HUGE", std::u16string(300, u'h').c_str());
  const std::u16string text = u"<hips-file-config><file-group>"
                              u"<monitor-item group=\"1\" id=\"1\" subject1=\"" + long_path + u"\"/>"
                              u"<monitor-item group=\"1\" id=\"2\" subject1=\"%HUGE%{MODULEDIR}\"/>"
                              u"<monitor-item group=\"1\" id=\"3\" subject1=\"" + std::u16string(300, u'b') + u"\"/>"
                              u"</file-group><privilege-table/></hips-file-config>";
  FilePolicyState policy;
  ASSERT_EQ(LoadFilePolicy(text, &policy, fast_), 1);
  ASSERT_EQ(policy.items.size(), 3u);
  EXPECT_EQ(Path(policy.items[0]), long_path);
  EXPECT_EQ(Path(policy.items[1]), u"%HUGE%" + AppFolder());  // the environment did not fit, the folder did
  EXPECT_EQ(Path(policy.items[2]), std::u16string(259, u'b'));
  EXPECT_TRUE(policy.privilege_texts.empty());
}

TEST_F(FilePolicyLoad, NoPrivilegeTableNoFilePolicy) {
  struct Case {
    const char* name;
    std::u16string text;
  };
  const Case cases[] = {
      {"no privilege table", u"<hips-file-config><file-group><monitor-item group=\"1\" subject1=\"x\"/></file-group>"
                             u"</hips-file-config>"},
      {"table before the group", u"<hips-file-config><privilege-table/><file-group/></hips-file-config>"},
      {"no file group", u"<hips-file-config><privilege-table/></hips-file-config>"},
      {"another root", u"<hips-config><file-group/><privilege-table/></hips-config>"},
      {"not XML", u"<hips-file-config><file-group>"},
      {"empty", u""},
  };
  for (const Case& c : cases) {
    FilePolicyState policy;
    EXPECT_EQ(LoadFilePolicy(c.text, &policy, fast_), 0) << c.name;
    EXPECT_EQ(policy.loaded, 0) << c.name;
  }
}

}  // namespace
