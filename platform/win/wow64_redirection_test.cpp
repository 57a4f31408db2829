/*
 * Writes files with different wording into the simulated machine's System32, SysWOW64 and Windows
 * folders, then opens them by Windows path, so the text read back tells which copy a path reached.
 * The fixture lays out the same files before each test. A test then picks 64-bit or 32-bit
 * Windows, switches redirection off and on through the calls under test, and reads the same paths
 * again.
 */
#include "platform/win/wow64_redirection.h"

#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "platform/win/files.h"
#include "platform/win/last_error.h"
#include "platform/win/machine.h"

namespace win {
namespace {

class RedirectionTest : public ::testing::Test {
 protected:
  // Writes straight to the host folder beneath the machine's root, so no redirection can change
  // where the bytes land.
  void Put(const char* host_relative, const std::string& text) {
    const auto p = machine_->root() / host_relative;
    std::filesystem::create_directories(p.parent_path());
    FILE* f = std::fopen(p.c_str(), "wb");
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
  }
  // A failed open becomes the text "<missing>", so a test can compare it like file contents. Reads
  // at most 64 bytes, more than the longest fixture text.
  static std::string Read(const char16_t* path) {
    HANDLE h = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return "<missing>";
    char buf[64];
    DWORD n = 0;
    ReadFile(h, buf, sizeof buf, &n, nullptr);
    CloseHandle(h);
    return std::string(buf, n);
  }
  void SetUp() override {
    GetFileAttributesW(u"C:\\");  // lays out the standard folders
    Put("c/Windows/System32/kernel32.dll", "native");
    Put("c/Windows/SysWOW64/kernel32.dll", "wow64");
    Put("c/Windows/System32/drivers/etc/hosts", "native hosts");
    Put("c/Windows/regedit.exe", "native regedit");
    Put("c/Windows/SysWOW64/regedit.exe", "wow64 regedit");
  }
  ScopedMachine machine_;
};

TEST_F(RedirectionTest, On64BitWindowsSystem32IsSysWow64UntilSwitchedOff) {
  // The 32-bit test leaves this flag alone, so it is what turns redirection on here.
  machine_->os().is_64bit = true;
  EXPECT_EQ(Read(u"C:\\Windows\\System32\\kernel32.dll"), "wow64");
  EXPECT_EQ(Read(u"c:\\windows\\SYSTEM32\\KERNEL32.DLL"), "wow64");
  EXPECT_EQ(Read(u"C:\\Windows\\Sysnative\\kernel32.dll"), "native");
  EXPECT_EQ(Read(u"C:\\Windows\\regedit.exe"), "wow64 regedit");
  EXPECT_EQ(Read(u"C:\\Windows\\System32\\drivers\\etc\\hosts"), "native hosts");  // exempt
  WIN32_FIND_DATAW data{};
  HANDLE find = FindFirstFileW(u"C:\\Windows\\System32\\*.dll", &data);
  ASSERT_NE(find, INVALID_HANDLE_VALUE);
  FindClose(find);
  // "wow64" has five bytes and "native" six, so the size alone identifies the listed folder.
  EXPECT_EQ(data.nFileSizeLow, 5u);  // the SysWOW64 copy is listed

  // Starts non-null, so the null expected below must have been written by the call.
  PVOID old = reinterpret_cast<PVOID>(0x55);
  ASSERT_TRUE(Wow64DisableWow64FsRedirection(&old));
  EXPECT_EQ(old, nullptr);
  EXPECT_EQ(Read(u"C:\\Windows\\System32\\kernel32.dll"), "native");
  EXPECT_EQ(Read(u"C:\\Windows\\regedit.exe"), "native regedit");
  EXPECT_EQ(Read(u"C:\\Windows\\Sysnative\\kernel32.dll"), "<missing>");  // the alias needs redirection
  // A nested switch-off reports "already off", and reverting it keeps redirection off.
  PVOID inner = nullptr;
  ASSERT_TRUE(Wow64DisableWow64FsRedirection(&inner));
  EXPECT_NE(inner, nullptr);
  ASSERT_TRUE(Wow64RevertWow64FsRedirection(inner));
  EXPECT_EQ(Read(u"C:\\Windows\\System32\\kernel32.dll"), "native");
  // Each revert applies the value it is given, and there is no nesting count: `inner` meant off,
  // while the null in `old` means on.
  ASSERT_TRUE(Wow64RevertWow64FsRedirection(old));
  EXPECT_EQ(Read(u"C:\\Windows\\System32\\kernel32.dll"), "wow64");
  EXPECT_FALSE(Wow64DisableWow64FsRedirection(nullptr));
  EXPECT_EQ(GetLastError(), ERROR_NOACCESS);
}

TEST_F(RedirectionTest, TheSwitchBelongsToTheCallingThread) {
  machine_->os().is_64bit = true;
  PVOID old = nullptr;
  ASSERT_TRUE(Wow64DisableWow64FsRedirection(&old));
  std::string other;
  // The new thread starts with redirection on although its creator has switched it off. Joining
  // first makes `other` complete before it is compared.
  std::thread([&] { other = Read(u"C:\\Windows\\System32\\kernel32.dll"); }).join();
  EXPECT_EQ(other, "wow64");
  EXPECT_EQ(Read(u"C:\\Windows\\System32\\kernel32.dll"), "native");
  ASSERT_TRUE(Wow64RevertWow64FsRedirection(old));
  // A copy to the drivers folder with redirection off lands in the real System32.
  ASSERT_TRUE(Wow64DisableWow64FsRedirection(&old));
  ASSERT_TRUE(CopyFileW(u"C:\\Windows\\System32\\kernel32.dll", u"C:\\Windows\\System32\\drivers\\k.sys", FALSE));
  ASSERT_TRUE(Wow64RevertWow64FsRedirection(old));
  // Checked by host path, because redirection is on again by now and would affect a Windows path.
  EXPECT_TRUE(std::filesystem::exists(machine_->root() / "c/Windows/System32/drivers/k.sys"));
  EXPECT_FALSE(std::filesystem::exists(machine_->root() / "c/Windows/SysWOW64/drivers/k.sys"));
}

TEST_F(RedirectionTest, On32BitWindowsNothingIsRedirected) {
  EXPECT_EQ(Read(u"C:\\Windows\\System32\\kernel32.dll"), "native");
  EXPECT_EQ(Read(u"C:\\Windows\\regedit.exe"), "native regedit");
  EXPECT_EQ(Read(u"C:\\Windows\\Sysnative\\kernel32.dll"), "<missing>");
  PVOID old = nullptr;
  EXPECT_FALSE(Wow64DisableWow64FsRedirection(&old));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_FUNCTION);
  // The failed call above wrote nothing, so `old` is still null here.
  EXPECT_FALSE(Wow64RevertWow64FsRedirection(old));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_FUNCTION);
}

}  // namespace
}  // namespace win
