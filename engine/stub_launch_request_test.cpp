#include "engine/stub_launch_request.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/win/machine.h"

namespace {

std::uint32_t U32(const std::vector<std::uint8_t>& b, std::size_t at) {
  return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<std::uint32_t>(b[at + 3]) << 24);
}

std::u16string PathOf(const std::vector<std::uint8_t>& b) {
  std::u16string out;
  for (std::size_t at = 20; at + 1 < b.size(); at += 2) {
    const char16_t c = static_cast<char16_t>(b[at] | (b[at + 1] << 8));
    if (c == 0) break;
    out += c;
  }
  return out;
}

TEST(StubLaunchRequest, OnBytesForEachFolderForm) {
  for (const std::u16string& folder : {std::u16string(u"C:\\Program Files\\Varnholt\\1.0.0.1\\"),
                                      std::u16string(u"C:\\Program Files\\Varnholt\\1.0.0.1")}) {
    const std::vector<std::uint8_t> b = StubLaunchRequestOn(folder, 0x7C802367u);
    const std::u16string path = u"\\??\\C:\\Program Files\\Varnholt\\1.0.0.1\\ORVStub.exe";  // one separator
    ASSERT_EQ(b.size(), 2 * path.size() + 26);
    EXPECT_EQ(U32(b, 0), b.size());
    EXPECT_EQ(U32(b, 4), 1u);
    EXPECT_EQ(U32(b, 8), 0x7C802367u);
    EXPECT_EQ(U32(b, 12), 0u);
    EXPECT_EQ(U32(b, 16), 2 * path.size() + 2);
    EXPECT_EQ(PathOf(b), path);
    for (std::size_t at = 20 + 2 * path.size(); at < b.size(); ++at) EXPECT_EQ(b[at], 0) << at;
  }
  EXPECT_TRUE(StubLaunchRequestOn(u"", 1).empty());  // an empty program folder sends nothing
  const std::vector<std::uint8_t> off = StubLaunchRequestOff();
  ASSERT_EQ(off.size(), 24u);
  EXPECT_EQ(U32(off, 0), 24u);
  for (std::size_t at = 4; at < off.size(); ++at) EXPECT_EQ(off[at], 0);
}

TEST(StubLaunchRequest, SystemTests) {
  struct Case {
    win::DWORD major, minor;
    bool is_64bit;
    bool version_fails;
    bool above_2000;
    bool create_process;
  } cases[] = {
      {5, 1, false, false, true, true},    // XP: the driver needs CreateProcessW
      {6, 1, false, false, true, false},   // 7
      {6, 1, true, false, false, false},   // 7 under WOW64
      {5, 0, false, false, false, false},  // 2000
      {4, 0, false, false, false, false},
      {6, 2, false, true, false, true},    // the version cannot be read
  };
  for (const Case& c : cases) {
    win::ScopedMachine machine;
    machine->os().major = c.major;
    machine->os().minor = c.minor;
    machine->os().is_64bit = c.is_64bit;
    machine->os().get_version_fails = c.version_fails;
    EXPECT_EQ(IsDesktopWindowsAbove2000(), c.above_2000) << c.major << "." << c.minor << " 64 " << c.is_64bit;
    EXPECT_EQ(StubLaunchNeedsCreateProcess(), c.create_process) << c.major << "." << c.minor;
  }
}

}  // namespace
