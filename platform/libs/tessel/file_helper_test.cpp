/*
 * Writes small files onto a simulated machine and checks what the file queries report about them:
 * version strings, size, times and whether the content is a PE image. Version blocks are built as
 * a tree of nodes, serialized, wrapped into an image and stored under a path, which the query then
 * reads back. The fixture holds the current machine, so a test must write its files before it asks
 * about them. Failing calls are checked for what they leave in the caller's buffers as well as for
 * their result.
 */
#include "platform/libs/tessel/file_helper.h"

#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "platform/libs/tessel/tessel_test_support.h"
#include "platform/win/files.h"
#include "platform/win/last_error.h"
#include "platform/win/machine.h"
#include "platform/win/pe_test_image.h"

namespace {

using fshelper::filehelper::KVGetFileInformation;
using fshelper::filehelper::KVGetFileSizeEx;
using fshelper::filehelper::KVGetFileTimeFlex;
using fshelper::filehelper::KVIsPEFile;
using pe_testing::PeImage;
using pe_testing::VersionBlock;
using tessel_testing::WriteBytes;
using tessel_testing::WriteText;

// A version block whose one string table is `table`, listing `translation` (4 bytes: language
// and code page, little-endian) unless it is empty.
std::vector<std::uint8_t> BlockWithTable(const std::u16string& table_key, std::vector<std::uint8_t> translation,
                                         const std::vector<std::pair<std::u16string, std::u16string>>& strings) {
  // The root's value is 52 bytes, zero except for the first four, and its length field has to
  // agree with that size.
  pe_testing::VersionNode root;
  root.key = u"VS_VERSION_INFO";
  root.type = 0;
  root.value.assign(52, 0);
  pe_testing::Put32(root.value, 0, 0xFEEF04BD);
  root.value_length = 52;
  pe_testing::VersionNode table;
  table.key = table_key;
  for (const auto& [name, text] : strings) table.children.push_back(pe_testing::TextNode(name, text));
  pe_testing::VersionNode string_info;
  string_info.key = u"StringFileInfo";
  string_info.children.push_back(table);
  root.children.push_back(string_info);
  // Without this branch the block has no VarFileInfo node at all, which is how a file that lists
  // no translation is made.
  if (!translation.empty()) {
    pe_testing::VersionNode entry;
    entry.key = u"Translation";
    entry.type = 0;
    // Language comes first, then code page, each low byte first: 07 04 e4 04 reads as 0x0407 and
    // 0x04e4, which names the table "040704e4".
    entry.value = std::move(translation);
    entry.value_length = 4;
    pe_testing::VersionNode var_info;
    var_info.key = u"VarFileInfo";
    var_info.children.push_back(entry);
    root.children.push_back(var_info);
  }
  return pe_testing::Serialize(root);
}

// One query's outcome, with the texts copied out of the buffers so that they outlive the call.
struct Info {
  win::BOOL ok;
  std::u16string company, product, description;
};

Info Read(const std::u16string& path) {
  // The buffers start uninitialized and are turned into strings whatever the result, so this
  // relies on the query terminating all three even when it fails. The failure test below checks
  // that it does.
  char16_t a[260], b[260], c[260];
  Info info;
  info.ok = KVGetFileInformation(path.c_str(), a, b, c);
  info.company = a;
  info.product = b;
  info.description = c;
  return info;
}

class FileHelper : public ::testing::Test {
 protected:
  win::ScopedMachine machine;
};

TEST_F(FileHelper, InformationStringsCompanyFirst) {
  // The block lists the description first while the query returns the company first, so the
  // strings must be found by name and not by position.
  const std::vector<std::pair<std::u16string, std::u16string>> strings = {
      {u"FileDescription", u"Tray program"}, {u"CompanyName", u"Kelmory Ltd."}, {u"ProductName", u"Varnholt"}};
  WriteBytes(u"C:\\listed.exe", PeImage(VersionBlock(strings)));
  // A file that lists another translation is read from that table, not from a default one.
  WriteBytes(u"C:\\german.exe", PeImage(BlockWithTable(u"040704e4", {0x07, 0x04, 0xe4, 0x04}, strings)));
  // A file that lists none is read from the default US English table.
  WriteBytes(u"C:\\unlisted.exe", PeImage(BlockWithTable(u"040904E4", {}, strings)));
  // The three files differ in how their table is chosen, yet must give the same three strings.
  for (const char16_t* path : {u"C:\\listed.exe", u"C:\\german.exe", u"C:\\unlisted.exe"}) {
    const Info info = Read(path);
    EXPECT_TRUE(info.ok) << std::string(path, path + 16);
    EXPECT_EQ(info.company, u"Kelmory Ltd.");
    EXPECT_EQ(info.product, u"Varnholt");
    EXPECT_EQ(info.description, u"Tray program");
  }

  // A missing string is empty; a long one is cut to fit its buffer.
  const std::u16string long_name(400, u'K');
  WriteBytes(u"C:\\partial.exe", PeImage(VersionBlock({{u"CompanyName", long_name}})));
  // Neither the missing product nor the cut company makes the call fail. Of the 400 characters,
  // 259 remain, since the 260th place holds the terminator.
  const Info partial = Read(u"C:\\partial.exe");
  EXPECT_TRUE(partial.ok);
  EXPECT_EQ(partial.company, long_name.substr(0, 259));
  EXPECT_EQ(partial.product, u"");

  // The listed translation has no table of its own: nothing is read.
  WriteBytes(u"C:\\mismatch.exe", PeImage(BlockWithTable(u"040904B0", {0x07, 0x04, 0xe4, 0x04}, strings)));
  // The block does hold a table, 040904B0, but the translation asks for 040704e4; having some
  // other table is not enough.
  EXPECT_FALSE(Read(u"C:\\mismatch.exe").ok);
}

TEST_F(FileHelper, InformationFailsCleanlyWithoutVersionData) {
  WriteText(u"C:\\notes.txt", "not an image");
  WriteBytes(u"C:\\bare.exe", PeImage({}));
  std::vector<std::uint8_t> truncated = PeImage(VersionBlock({{u"CompanyName", u"Kelmory"}}));
  // Cut inside the version block, which the resource entry says is longer.
  truncated.resize(pe_testing::kResourceRaw + pe_testing::kBlock + 20);
  WriteBytes(u"C:\\truncated.exe", truncated);
  // Four ways to have no version data: not an image, an image without a block, a block cut short
  // and no file.
  for (const char16_t* path : {u"C:\\notes.txt", u"C:\\bare.exe", u"C:\\truncated.exe", u"C:\\missing.exe"}) {
    // Filled beforehand, so that a buffer the failing call did not empty shows up.
    char16_t a[260] = u"stale", b[260] = u"stale", c[260] = u"stale";
    EXPECT_FALSE(KVGetFileInformation(path, a, b, c));
    // The joined text is empty only when all three buffers are.
    EXPECT_EQ(std::u16string(a) + b + c, u"");
  }
  // Cleared first, so that the code checked below must come from this call. The null buffers must
  // not keep it from reporting the missing file.
  win::SetLastError(0);
  EXPECT_FALSE(KVGetFileInformation(u"C:\\missing.exe", nullptr, nullptr, nullptr));
  EXPECT_EQ(win::GetLastError(), win::ERROR_FILE_NOT_FOUND);
  EXPECT_FALSE(KVGetFileInformation(nullptr, nullptr, nullptr, nullptr));
}

TEST_F(FileHelper, SizeTimesAndPeTest) {
  WriteText(u"C:\\five.txt", "12345");
  WriteBytes(u"C:\\image.dll", PeImage({}));
  EXPECT_EQ(KVGetFileSizeEx(u"C:\\five.txt"), 5u);
  EXPECT_EQ(KVGetFileSizeEx(u"C:\\missing.txt"), 0u);

  // Each time has its own low and high half, so swapped times or swapped halves would be noticed.
  const win::FILETIME created{0x11111111, 0x01D00000}, accessed{0x22222222, 0x01D10000},
      written{0x33333333, 0x01D20000};
  win::HANDLE f = win::CreateFileW(u"C:\\five.txt", win::GENERIC_WRITE, 0, nullptr, win::OPEN_EXISTING,
                                   win::FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(f, win::INVALID_HANDLE_VALUE);
  ASSERT_TRUE(win::SetFileTime(f, &created, &accessed, &written));
  // The handle was opened with share mode 0, which lets nobody else open the file, so it is closed
  // before the times are queried.
  win::CloseHandle(f);
  win::FILETIME c{}, a{}, w{};
  ASSERT_TRUE(KVGetFileTimeFlex(u"C:\\five.txt", &c, &a, &w));
  EXPECT_EQ(c.dwLowDateTime, created.dwLowDateTime);
  EXPECT_EQ(c.dwHighDateTime, created.dwHighDateTime);
  EXPECT_EQ(a.dwHighDateTime, accessed.dwHighDateTime);
  EXPECT_EQ(w.dwLowDateTime, written.dwLowDateTime);
  EXPECT_EQ(w.dwHighDateTime, written.dwHighDateTime);
  // A failing query must leave the caller's value as it was, unlike the version query, which
  // empties its buffers.
  win::FILETIME untouched{7, 7};
  EXPECT_FALSE(KVGetFileTimeFlex(u"C:\\missing.txt", &untouched, nullptr, nullptr));
  EXPECT_EQ(untouched.dwLowDateTime, 7u);

  // The content decides: the image passes, while five characters of text, a missing file and a
  // null path are all refused.
  EXPECT_TRUE(KVIsPEFile(u"C:\\image.dll"));
  EXPECT_FALSE(KVIsPEFile(u"C:\\five.txt"));
  EXPECT_FALSE(KVIsPEFile(u"C:\\missing.dll"));
  EXPECT_FALSE(KVIsPEFile(nullptr));
}

}  // namespace
