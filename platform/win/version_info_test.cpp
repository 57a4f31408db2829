#include "platform/win/version_info.h"

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/win/files.h"
#include "platform/win/files_test_support.h"
#include "platform/win/handles.h"
#include "platform/win/last_error.h"
#include "platform/win/machine.h"
#include "platform/win/pe_test_image.h"

namespace {

using pe_testing::PeImage;
using pe_testing::Put16;
using pe_testing::Put32;
using pe_testing::VersionBlock;

void WriteFile(const char16_t* path, const std::vector<std::uint8_t>& bytes) {
  win_testing::WriteMachineFile(path, bytes);
}

// Where a node's key begins in a block.
std::size_t KeyOffset(const std::vector<std::uint8_t>& block, const std::u16string& key) {
  // The block stores text as UTF-16, low byte first, so the key is spelled out that way and
  // searched for bytewise. The first match wins; a key that is absent gives block.size(), which is
  // no valid offset.
  std::vector<std::uint8_t> pattern;
  for (char16_t c : key) {
    pattern.push_back(static_cast<std::uint8_t>(c));
    pattern.push_back(static_cast<std::uint8_t>(c >> 8));
  }
  auto it = std::search(block.begin(), block.end(), pattern.begin(), pattern.end());
  return static_cast<std::size_t>(it - block.begin());
}

std::vector<std::uint8_t> Sample() {
  return PeImage(VersionBlock({{u"CompanyName", u"Kelmory"}, {u"FileDescription", u"Sample tool"},
                               {u"ProductVersion", u"1.2.3"}, {u"Comments", u""}}));
}

// Each test gets its own machine, so files written by one test are not there for the next.
class VersionInfo : public ::testing::Test {
 protected:
  win::ScopedMachine machine;
};

TEST_F(VersionInfo, ReadsStringsAndTranslationsOfAFile) {
  WriteFile(u"C:\\tool.exe", Sample());
  // Starts non-zero so that the 0 expected below must have been written by the call.
  win::DWORD handle = 7;
  const win::DWORD size = win::GetFileVersionInfoSizeW(u"C:\\tool.exe", &handle);
  ASSERT_GT(size, 0u);
  EXPECT_EQ(handle, 0u);
  std::vector<std::uint8_t> block(size);
  ASSERT_TRUE(win::GetFileVersionInfoW(u"C:\\tool.exe", 0, size, block.data()));

  void* value = nullptr;
  win::UINT length = 0;
  ASSERT_TRUE(win::VerQueryValueW(block.data(), u"\\VarFileInfo\\Translation", &value, &length));
  // One translation is two 16-bit words, language then code page. Written in hex one after the
  // other, 0409 and 04b0 form the table name 040904b0 used in the string queries.
  ASSERT_EQ(length, 4u);
  const auto* t = static_cast<const std::uint8_t*>(value);
  EXPECT_EQ(t[0] | (t[1] << 8), 0x0409);
  EXPECT_EQ(t[2] | (t[3] << 8), 0x04b0);

  ASSERT_TRUE(win::VerQueryValueW(block.data(), u"\\StringFileInfo\\040904b0\\CompanyName", &value, &length));
  EXPECT_EQ(std::u16string(static_cast<const char16_t*>(value)), u"Kelmory");
  EXPECT_EQ(length, 8u);  // characters with the terminator
  // Keys compare without regard to case; a missing name is not found.
  ASSERT_TRUE(win::VerQueryValueW(block.data(), u"\\stringfileinfo\\040904B0\\filedescription", &value, &length));
  EXPECT_EQ(std::u16string(static_cast<const char16_t*>(value)), u"Sample tool");
  EXPECT_FALSE(win::VerQueryValueW(block.data(), u"\\StringFileInfo\\040904b0\\ProductName", &value, &length));
  ASSERT_TRUE(win::VerQueryValueW(block.data(), u"\\StringFileInfo\\040904b0\\Comments", &value, &length));
  EXPECT_EQ(length, 1u);  // the terminator only
  EXPECT_EQ(static_cast<const char16_t*>(value)[0], 0);
  // The root path yields the fixed 52-byte value; here the length counts bytes, while for the
  // strings above it counts characters.
  ASSERT_TRUE(win::VerQueryValueW(block.data(), u"\\", &value, &length));
  EXPECT_EQ(length, 52u);
}

TEST_F(VersionInfo, ReportsWhyAFileHasNoVersionInformation) {
  WriteFile(u"C:\\plain.txt", {'h', 'e', 'l', 'l', 'o'});
  // An empty block makes an image without a version resource, yet still a well-formed executable,
  // as the check after the loop confirms.
  WriteFile(u"C:\\bare.exe", PeImage({}));
  struct Case {
    const char16_t* path;
    win::DWORD error;
  } cases[] = {
      {u"C:\\missing.exe", win::ERROR_FILE_NOT_FOUND},
      {u"C:\\plain.txt", win::ERROR_BAD_EXE_FORMAT},
      {u"C:\\bare.exe", win::ERROR_RESOURCE_TYPE_NOT_FOUND},
  };
  for (const Case& c : cases) {
    // Cleared for each case, so an error left by the previous one cannot pass for this one's. It
    // is read back before the next call can replace it.
    win::SetLastError(0);
    EXPECT_EQ(win::GetFileVersionInfoSizeW(c.path, nullptr), 0u);
    EXPECT_EQ(win::GetLastError(), c.error);
    std::vector<std::uint8_t> block(64);
    EXPECT_FALSE(win::GetFileVersionInfoW(c.path, 0, 64, block.data()));
  }
  EXPECT_TRUE(win::IsPortableExecutableFile(u"C:\\bare.exe"));
  EXPECT_FALSE(win::IsPortableExecutableFile(u"C:\\plain.txt"));
  EXPECT_FALSE(win::IsPortableExecutableFile(u"C:\\missing.exe"));
}

TEST(PortableExecutableImage, NeedsBothSignaturesInsideTheBytes) {
  const std::vector<std::uint8_t> good = PeImage({});
  std::vector<std::uint8_t> not_mz = good;
  not_mz[0] = 'Z';
  std::vector<std::uint8_t> far_header = good;
  // Offset 60 holds the position of the PE header. Adding as little as 0x18 to this value in 32
  // bits wraps to 8, which would look like a place inside the image.
  Put32(far_header, 60, 0xFFFFFFF0u);  // beyond the bytes, and near the 32-bit end
  std::vector<std::uint8_t> no_pe = good;
  // Differs from the real signature 0x00004550 in its lowest byte only: "QE" instead of "PE".
  Put32(no_pe, pe_testing::kNtHeaders, 0x00004551);
  const std::vector<std::uint8_t> tiny(40, 'M');
  struct Case {
    const char* what;
    const std::vector<std::uint8_t>* bytes;
    bool pe;
  } cases[] = {{"good", &good, true}, {"not MZ", &not_mz, false}, {"header beyond", &far_header, false},
               {"no PE signature", &no_pe, false}, {"40 bytes", &tiny, false}};
  for (const Case& c : cases) {
    EXPECT_EQ(win::IsPortableExecutableImage(win::MemoryByteSource(c.bytes->data(), c.bytes->size())), c.pe)
        << c.what;
  }
}

TEST(FindVersionResource, RefusesTablesThatPointOutsideTheImage) {
  const std::vector<std::uint8_t> good = Sample();
  // Damages a fresh copy each time, so every case carries its own fault alone.
  auto damaged = [&](auto damage) {
    std::vector<std::uint8_t> b = good;
    damage(b);
    return b;
  };
  const std::size_t rsrc = pe_testing::kResourceRaw;
  // The offsets follow the PE layout. For example, the two 16-bit entry counts sit at 12 and 14 of
  // the root directory; both at 0xFFFF claim 131070 entries of 8 bytes, about 1 MB. In 0x8FFFFFF0
  // the top bit marks a subdirectory and the rest is its offset.
  struct Case {
    const char* what;
    std::vector<std::uint8_t> bytes;
  } cases[] = {
      {"section count above the loader's limit", damaged([](auto& b) { Put16(b, pe_testing::kNtHeaders + 6, 5000); })},
      {"unknown optional-header magic", damaged([](auto& b) { Put16(b, pe_testing::kOptionalHeader, 0x999); })},
      {"section raw data beyond the file",
       damaged([](auto& b) { Put32(b, pe_testing::kSectionTable + 20, 0x7FFFFFF0u); })},
      {"subdirectory offset beyond the section", damaged([&](auto& b) { Put32(b, rsrc + 20, 0x8FFFFFF0u); })},
      {"directory claiming huge entry counts", damaged([&](auto& b) { Put16(b, rsrc + 14, 0xFFFF); Put16(b, rsrc + 12, 0xFFFF); })},
      {"data rva outside every section", damaged([&](auto& b) { Put32(b, rsrc + pe_testing::kDataEntry, 0x90000000u); })},
      {"data size beyond the section", damaged([&](auto& b) { Put32(b, rsrc + pe_testing::kDataEntry + 4, 0x10000000u); })},
      {"truncated image", std::vector<std::uint8_t>(good.begin(), good.begin() + pe_testing::kResourceRaw + 30)},
  };
  for (const Case& c : cases) {
    std::uint64_t offset = 0;
    std::uint32_t length = 0;
    win::DWORD error = 0;
    EXPECT_FALSE(win::FindVersionResource(win::MemoryByteSource(c.bytes.data(), c.bytes.size()), &offset, &length,
                                          &error))
        << c.what;
    // Only some error is required, not a particular code.
    EXPECT_NE(error, 0u) << c.what;
  }
  std::uint64_t offset = 0;
  std::uint32_t length = 0;
  win::DWORD error = 0;
  // The undamaged sample must pass, or the refusals above would prove nothing.
  ASSERT_TRUE(win::FindVersionResource(win::MemoryByteSource(good.data(), good.size()), &offset, &length, &error));
  // The result is a position in the file, not a virtual address.
  EXPECT_EQ(offset, rsrc + pe_testing::kBlock);
}

// The query receives no buffer size, so the lengths stored in the block are its only bounds.
TEST(VerQueryValue, NeverLeavesAHostileBlock) {
  std::vector<std::uint8_t> block = VersionBlock({{u"CompanyName", u"Kelmory"}});
  void* value = nullptr;
  win::UINT length = 0;
  // A child claiming to be longer than its parent ends the search.
  std::vector<std::uint8_t> long_child = block;
  // 6 header bytes plus 32 for the key VS_VERSION_INFO with its terminator make 38, padded to 40;
  // the 52-byte value then ends at 92.
  const std::size_t string_info = 92;  // first child of the root: key, padding and the 52-byte value
  // Guards the computed offset: a node's key follows three 16-bit words, and this one starts with
  // S.
  ASSERT_EQ(long_child[string_info + 6], 'S');
  Put16(long_child, string_info, 0xFFF0);
  EXPECT_FALSE(win::VerQueryValueW(long_child.data(), u"\\StringFileInfo\\040904b0\\CompanyName", &value, &length));
  // A text value whose declared length runs past its node.
  std::vector<std::uint8_t> long_value = block;
  // Steps back over those three words to the node's start; the value length is the second word, at
  // +2.
  const std::size_t company = KeyOffset(block, u"CompanyName") - 6;
  Put16(long_value, company + 2, 0x7FFF);
  EXPECT_FALSE(win::VerQueryValueW(long_value.data(), u"\\StringFileInfo\\040904b0\\CompanyName", &value, &length));
  // A root shorter than its header.
  std::vector<std::uint8_t> short_root = block;
  Put16(short_root, 0, 4);
  EXPECT_FALSE(win::VerQueryValueW(short_root.data(), u"\\", &value, &length));
  EXPECT_FALSE(win::VerQueryValueW(nullptr, u"\\", &value, &length));
}

TEST_F(VersionInfo, ARootLongerThanTheCopyIsCutToIt) {
  std::vector<std::uint8_t> block = VersionBlock({{u"CompanyName", u"Kelmory"}});
  Put16(block, 0, 0xFFFF);  // claims more than the resource holds
  WriteFile(u"C:\\liar.exe", PeImage(block));
  const win::DWORD size = win::GetFileVersionInfoSizeW(u"C:\\liar.exe", nullptr);
  ASSERT_EQ(size, block.size());
  std::vector<std::uint8_t> copy(size);
  ASSERT_TRUE(win::GetFileVersionInfoW(u"C:\\liar.exe", 0, size, copy.data()));
  // The copy's root length is rewritten to the real size, since later queries have only that word
  // to tell them where the block ends.
  EXPECT_EQ(copy[0] | (copy[1] << 8), static_cast<int>(size));
  void* value = nullptr;
  win::UINT length = 0;
  EXPECT_TRUE(win::VerQueryValueW(copy.data(), u"\\StringFileInfo\\040904b0\\CompanyName", &value, &length));
}

}  // namespace
