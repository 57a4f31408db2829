// The digest helper: which engine-cache call a size goes to (the 3 MiB boundary), no digest for
// a drive path without the engine cache, the mapped fallback, and the hexadecimal text.
#include "foundation/sign/md5_hlp.h"

#include <gtest/gtest.h>

#include "foundation/sign/sign_test_support.h"
#include "platform/libs/sealwick/sealwick.h"
#include "platform/win/files.h"
#include "platform/win/identity.h"
#include "platform/win/processes.h"
#include "platform/win/shares.h"
#include "platform/win/trust.h"

namespace {

using sign_testing::SignTest;

// The expected digest, taken from the bytes in memory so that it depends on neither the file nor
// the engine cache.
std::vector<std::uint8_t> Md5Of(const std::vector<std::uint8_t>& bytes) {
  std::vector<std::uint8_t> digest(16);
  Sealwick::KVGetBufferMD5(bytes.data(), static_cast<std::uint32_t>(bytes.size()), digest.data());
  return digest;
}

TEST_F(SignTest, FilesUpToThreeMebibytesGoToTheSmallFileCallAndLargerOnesToTheLargeFileCall) {
  // Without a loaded engine cache a drive path would get no digest and no call would be recorded.
  ASSERT_TRUE(CTroJanCache::Instance()->Load());
  struct Case {
    std::size_t size;
    // The mode the engine cache records: 1 for the small-file call, 2 for the large-file call.
    // 3145728 is 0x300000, the threshold itself, and still counts as small; one byte more changes
    // the call.
    std::uint32_t mode;
  } cases[] = {{1, 1}, {3145728, 1}, {3145729, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    std::vector<std::uint8_t> bytes(c.size, 0x5A);
    bytes[0] = static_cast<std::uint8_t>(c.size);
    tessel_testing::WriteBytes(u"C:\\data.bin", bytes);
    // Drops the calls of the previous pass, so the single call found below belongs to this size.
    wexcache::Reset();
    std::uint8_t digest[16] = {};
    EXPECT_EQ(CHipsMd5Hlp::Instance()->GetFileMD5(u"C:\\data.bin", digest), 1);
    EXPECT_EQ(std::vector<std::uint8_t>(digest, digest + 16), Md5Of(bytes));
    const std::vector<wexcache::Call> calls = wexcache::Calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].operation, "GetFileMd5");
    EXPECT_EQ(calls[0].mode, c.mode);
  }
}

TEST_F(SignTest, WithoutTheEngineCacheADrivePathGetsNoDigestAndTheWrappersAnswerFalse) {
  tessel_testing::WriteBytes(u"C:\\data.bin", {1, 2, 3});
  std::uint8_t digest[16] = {};
  EXPECT_EQ(CHipsMd5Hlp::Instance()->GetFileMD5(u"C:\\data.bin", digest), 0);
  // The wrappers are asked directly as well, because GetFileMD5 checks IsLoaded first and never
  // reaches them here.
  EXPECT_FALSE(CTroJanCache::Instance()->GetSmallFileMd5(u"C:\\data.bin", digest));
  EXPECT_FALSE(CTroJanCache::Instance()->GetLargeFileMd5(u"C:\\data.bin", digest));
  // A failing engine cache gives no digest either; an empty or missing path none at all.
  ASSERT_TRUE(CTroJanCache::Instance()->Load());
  // The cache stays loaded but its call fails. A drive path is not read as the logged-on user, so
  // the mapped fallback does not step in and the result stays 0.
  wexcache::SetFailing(true, false);
  EXPECT_EQ(CHipsMd5Hlp::Instance()->GetFileMD5(u"C:\\data.bin", digest), 0);
  wexcache::SetFailing(false, false);
  EXPECT_EQ(CHipsMd5Hlp::Instance()->GetFileMD5(u"", digest), 0);
  EXPECT_EQ(CHipsMd5Hlp::Instance()->GetFileMD5(u"C:\\missing.bin", digest), 0);
}

TEST_F(SignTest, AUncFileIsHashedOnlyAsTheLoggedOnUser) {
  // The share lets only alice read it; the service's own account cannot.
  sign_testing::MakeFolders(u"C:\\Shares\\public");
  const std::vector<std::uint8_t> bytes = {'r', 'e', 'p', 'o', 'r', 't'};
  tessel_testing::WriteBytes(u"C:\\Shares\\public\\doc.bin", bytes);
  // The share's list of accounts holds alice alone, so a successful read proves under whose name
  // the file was opened.
  machine_->Part<win::Shares>(win::Shares::kSection)
      .Add({u"fileserver", u"public", u"C:\\Shares\\public", {u"PC\\alice"}});
  struct Case {
    const char16_t* desktop_user;  // the user of the session's explorer.exe; null: nobody logged on
    int expected;
  } cases[] = {{u"PC\\alice", 1}, {u"PC\\bob", 0}, {nullptr, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.desktop_user == nullptr ? "nobody" : "someone");
    win::Processes& table = win::MachineProcesses(*machine_);
    // Each pass uses process id 1500 again. Removing it first replaces alice by bob and leaves no
    // explorer.exe at all in the last pass.
    table.Remove(1500);
    if (c.desktop_user != nullptr) {
      win::ProcessRecord explorer;
      explorer.process_id = 1500;
      explorer.image_path = u"C:\\Windows\\explorer.exe";
      explorer.session_id = 1;
      explorer.user = c.desktop_user;
      table.Add(explorer);
    }
    std::uint8_t digest[16] = {};
    // The engine cache is not loaded in this test, so alice's digest comes from the mapped
    // fallback. For bob and for nobody the result is 0.
    EXPECT_EQ(CHipsMd5Hlp::Instance()->GetFileMD5(u"\\\\fileserver\\public\\doc.bin", digest), c.expected);
    if (c.expected) {
      EXPECT_EQ(std::vector<std::uint8_t>(digest, digest + 16), Md5Of(bytes));
    }
    EXPECT_EQ(win::ThreadAccount(), u"SYSTEM");  // the impersonation ended with the call
  }
}

TEST_F(SignTest, MapFileMd5HashesTheMappedBytesAndRefusesAnEmptyFile) {
  const std::vector<std::uint8_t> bytes = sign_testing::FixtureBytes("signed32.exe");
  struct Case {
    const char16_t* path;
    std::vector<std::uint8_t> content;
    int expected;
  } cases[] = {{u"C:\\full.bin", bytes, 1}, {u"C:\\empty.bin", {}, 0}};
  for (const Case& c : cases) {
    tessel_testing::WriteBytes(c.path, c.content);
    win::HANDLE file = win::CreateFileW(c.path, win::GENERIC_READ, win::FILE_SHARE_READ, nullptr, win::OPEN_EXISTING,
                                        0, nullptr);
    ASSERT_NE(file, win::INVALID_HANDLE_VALUE);
    // Counted after the file is open, so the comparison below sees just the handles that
    // MapFileMd5 itself opens.
    const std::size_t open_before = machine_->handles().OpenCount();
    std::uint8_t digest[16] = {};
    // The empty file is the case of size 0: no mapping can be made of it, so nothing is hashed and
    // the result is 0.
    EXPECT_EQ(MapFileMd5(file, static_cast<std::uint32_t>(c.content.size()), digest), c.expected);
    if (c.expected) {
      EXPECT_EQ(std::vector<std::uint8_t>(digest, digest + 16), Md5Of(c.content));
    }
    EXPECT_EQ(machine_->handles().OpenCount(), open_before);  // the mapping is closed again
    win::CloseHandle(file);
  }
  std::uint8_t digest[16] = {};
  // A null handle is turned away before any mapping is tried, whatever the size says.
  EXPECT_EQ(MapFileMd5(nullptr, 4, digest), 0);
}

TEST_F(SignTest, TheHexadecimalDigestIsLowerCaseAndLeavesTheBufferAloneOnFailure) {
  tessel_testing::WriteBytes(u"C:\\abc.txt", {'a', 'b', 'c'});
  // Room for 32 digits and the terminator, the least the function may be given.
  char16_t text[33];
  EXPECT_NE(GetFileMD5HexLower(u"C:\\abc.txt", text), 0);
  // The well-known MD5 of "abc". It also fixes the digit order, high half of each byte first.
  EXPECT_EQ(std::u16string(text), u"900150983cd24fb0d6963f7d28e17f72");
  // The marker shows that a failed call writes nothing, not even a terminator.
  char16_t untouched[33] = {u'z', 0};
  EXPECT_EQ(GetFileMD5HexLower(u"C:\\missing.txt", untouched), 0);
  EXPECT_EQ(std::u16string(untouched), u"z");
}

}  // namespace
