#include "engine/filter_manager_driver.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/win/file_system.h"
#include "platform/win/files.h"
#include "platform/win/files_test_support.h"
#include "platform/win/handles.h"
#include "platform/win/machine.h"
#include "platform/win/pe_test_image.h"
#include "platform/win/services.h"

namespace {

constexpr char16_t kSource[] = u"C:\\Program Files\\Varnholt\\1.0.0.1\\RaVadIze.sys";
constexpr char16_t kTarget[] = u"C:\\Windows\\System32\\drivers\\RaVadIze.sys";

// A driver image with the given "FileVersion" text (none when empty) and optional padding text,
// which changes the file's size by a whole section without changing its version.
std::vector<std::uint8_t> Driver(const std::u16string& version, bool larger = false) {
  std::vector<std::pair<std::u16string, std::u16string>> strings;
  if (!version.empty()) strings.push_back({u"FileVersion", version});
  if (larger) strings.push_back({u"Comments", std::u16string(400, u'x')});
  return pe_testing::PeImage(pe_testing::VersionBlock(strings));
}

void Write(const char16_t* path, const std::vector<std::uint8_t>& bytes) { win_testing::WriteMachineFile(path, bytes); }

std::vector<std::uint8_t> Read(const char16_t* path) {
  std::vector<std::uint8_t> bytes;
  win::HANDLE f = win::CreateFileW(path, win::GENERIC_READ, win::FILE_SHARE_READ, nullptr,
                                   win::OPEN_EXISTING, 0, nullptr);
  if (f == win::INVALID_HANDLE_VALUE) return bytes;
  std::uint8_t chunk[4096];
  win::DWORD done = 0;
  while (win::ReadFile(f, chunk, sizeof chunk, &done, nullptr) && done) bytes.insert(bytes.end(), chunk, chunk + done);
  win::CloseHandle(f);
  return bytes;
}

class FilterManagerDriver : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char16_t* folder : {u"C:\\Program Files", u"C:\\Program Files\\Varnholt",
                                   u"C:\\Program Files\\Varnholt\\1.0.0.1", u"C:\\Windows",
                                   u"C:\\Windows\\System32", u"C:\\Windows\\System32\\drivers"}) {
      win::CreateDirectoryW(folder, nullptr);
    }
  }
  win::ScopedMachine machine;
};

TEST_F(FilterManagerDriver, ScansTheVersionTextAsTheFormatReadsIt) {
  struct Case {
    std::u16string text;
    std::vector<std::uint32_t> expected;
  } cases[] = {
      {u"1.2.3.4", {1, 2, 3, 0}},          // the fourth number only in brackets
      {u"1.2.3.[4]", {1, 2, 3, 4}},
      {u" 5. 6.7.[ 8]\r\n", {5, 6, 7, 8}},  // a number may follow white space
      {u"2.0", {2, 0, 0, 0}},
      {u"9", {9, 0, 0, 0}},
      {u"x.1", {0, 0, 0, 0}},
      {u"", {0, 0, 0, 0}},
      {u"-1.2.3", {0xFFFFFFFFu, 2, 3, 0}},
  };
  for (const Case& c : cases) {
    std::uint32_t out[4] = {};
    ScanDriverVersion(c.text.c_str(), c.text.size() + 1, out);
    EXPECT_EQ(std::vector<std::uint32_t>(out, out + 4), c.expected) << std::string(c.text.begin(), c.text.end());
  }
  // A text without terminator is read no further than its length.
  const char16_t unterminated[] = {u'3', u'.', u'1', u'7'};
  std::uint32_t out[4] = {};
  ScanDriverVersion(unterminated, 3, out);
  EXPECT_EQ(std::vector<std::uint32_t>(out, out + 4), (std::vector<std::uint32_t>{3, 1, 0, 0}));
}

TEST_F(FilterManagerDriver, NeedsCopyTable) {
  struct Case {
    const char* name;
    std::u16string target_version;  // "-" for no target file
    bool target_larger;
    std::u16string source_version;
    bool source_larger;
    int expected;
  } cases[] = {
      {"target missing", u"-", false, u"1.0.0.[1]", false, 1},
      {"same size and version", u"1.0.0.[1]", false, u"1.0.0.[1]", false, 0},
      {"same version, target larger", u"1.0.0.[1]", true, u"1.0.0.[1]", false, 1},
      {"same version, source larger", u"1.0.0.[1]", false, u"1.0.0.[1]", true, 1},
      {"target older", u"1.0.0.[1]", false, u"1.0.0.[2]", false, 1},
      {"target older in the first number", u"1.9.9.[9]", false, u"2.0.0.[0]", false, 1},
      {"target newer", u"1.0.1.[0]", false, u"1.0.0.[9]", false, 0},
      {"unbracketed fourth numbers compare equal", u"1.2.3.4", false, u"1.2.3.5", false, 0},
      {"no version on the target", u"", false, u"1.0.0.[1]", false, 1},
      {"no version on the source", u"1.0.0.[1]", false, u"", false, 1},
  };
  for (const Case& c : cases) {
    win::DeleteFileW(kTarget);
    if (c.target_version != u"-") Write(kTarget, Driver(c.target_version, c.target_larger));
    Write(kSource, Driver(c.source_version, c.source_larger));
    EXPECT_EQ(NeedsDriverCopy(kTarget, kSource), c.expected) << c.name;
    EXPECT_EQ(CopyDriverFile(kTarget, kSource), 1) << c.name;
    EXPECT_EQ(Read(kTarget), c.expected ? Read(kSource) : Driver(c.target_version, c.target_larger)) << c.name;
  }
  win::DeleteFileW(kSource);
  EXPECT_EQ(NeedsDriverCopy(kTarget, kSource), 1);
  EXPECT_EQ(CopyDriverFile(kTarget, kSource), 0);  // nothing to copy from
}

TEST_F(FilterManagerDriver, ReadOnlyOlderTargetIsClearedAndCopied) {
  Write(kTarget, Driver(u"1.0.0.[1]"));
  ASSERT_TRUE(win::SetFileAttributesW(kTarget, win::FILE_ATTRIBUTE_READONLY | win::FILE_ATTRIBUTE_HIDDEN));
  Write(kSource, Driver(u"1.0.0.[2]"));
  EXPECT_NE(CopyDriverFile(kTarget, kSource), 0);
  EXPECT_EQ(Read(kTarget), Read(kSource));
  EXPECT_EQ(win::GetFileAttributesW(kTarget) & (win::FILE_ATTRIBUTE_READONLY | win::FILE_ATTRIBUTE_HIDDEN), 0u);
}

TEST_F(FilterManagerDriver, InstallCopiesAndCreatesTheBootService) {
  EXPECT_EQ(InstallFilterManagerDriver(), 0);  // no driver in the program folder
  win::ServiceRecord record;
  EXPECT_FALSE(win::SimServices(*machine).Lookup(u"RaVadIze", &record));

  Write(kSource, Driver(u"3.1.0.[7]"));
  EXPECT_EQ(InstallFilterManagerDriver(), 1);
  EXPECT_EQ(Read(kTarget), Read(kSource));
  ASSERT_TRUE(win::SimServices(*machine).Lookup(u"RaVadIze", &record));
  EXPECT_EQ(record.display_name, u"halvorn RaVadIze");
  EXPECT_EQ(record.service_type, win::SERVICE_KERNEL_DRIVER);
  EXPECT_EQ(record.start_type, win::SERVICE_BOOT_START);
  EXPECT_EQ(record.error_control, win::SERVICE_ERROR_NORMAL);
  EXPECT_EQ(record.image_path, kTarget);
  EXPECT_EQ(record.load_order_group, u"Boot Bus Extender");
  EXPECT_TRUE(record.dependencies.empty());
  EXPECT_TRUE(record.account.empty());
}

TEST_F(FilterManagerDriver, ExistingServiceIsLeftAsItIs) {
  win::SC_HANDLE manager = win::OpenSCManagerW(nullptr, nullptr, win::SC_MANAGER_ALL_ACCESS);
  ASSERT_NE(manager, nullptr);
  win::SC_HANDLE service = win::CreateServiceW(manager, u"RaVadIze", u"Other", win::SERVICE_ALL_ACCESS,
                                               win::SERVICE_KERNEL_DRIVER, win::SERVICE_DEMAND_START,
                                               win::SERVICE_ERROR_IGNORE, u"C:\\elsewhere.sys", nullptr,
                                               nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(service, nullptr);
  win::CloseServiceHandle(service);
  win::CloseServiceHandle(manager);
  EXPECT_EQ(CreateFilterManagerService(kTarget), 1);
  win::ServiceRecord record;
  ASSERT_TRUE(win::SimServices(*machine).Lookup(u"RaVadIze", &record));
  EXPECT_EQ(record.display_name, u"Other");
  EXPECT_EQ(record.start_type, win::SERVICE_DEMAND_START);
  EXPECT_EQ(record.image_path, u"C:\\elsewhere.sys");
}

TEST_F(FilterManagerDriver, VersionOfFilesWithoutVersionInformation) {
  std::uint32_t out[4] = {1, 1, 1, 1};
  EXPECT_EQ(FileVersionOf(u"C:\\missing.sys", out), 0);
  Write(u"C:\\plain.sys", {'n', 'o', 't', ' ', 'a', ' ', 'P', 'E'});
  EXPECT_EQ(FileVersionOf(u"C:\\plain.sys", out), 0);
  Write(u"C:\\empty.sys", pe_testing::PeImage({}));
  EXPECT_EQ(FileVersionOf(u"C:\\empty.sys", out), 0);
  Write(u"C:\\v.sys", Driver(u"4.5"));
  EXPECT_EQ(FileVersionOf(u"C:\\v.sys", out), 1);
  EXPECT_EQ(std::vector<std::uint32_t>(out, out + 4), (std::vector<std::uint32_t>{4, 5, 1, 1}));
}

}  // namespace
