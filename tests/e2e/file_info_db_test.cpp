// FileInfo.db as the plugins scenario leaves it, read back with a reader of the file's own
// layout: an index of 8192 twelve-byte entries, then 8192 slots of 512 bytes counted back from
// the end of the file. The acting program's signer is kept under the CRC32 of its lower-cased
// path, and a later start of the engine ages the entry by one.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tests/e2e/host_fixture.h"

namespace {

constexpr std::size_t kFileSize = 0x418000;
constexpr std::size_t kEntries = 8192;
constexpr std::size_t kEntrySize = 12;
constexpr std::size_t kSlotSize = 512;
// The program that writes the Run value in the plugins scenario.
constexpr char16_t kActingProgram[] = u"C:\\Tools\\setup.exe";

struct Entry {
  std::uint32_t key = 0;
  std::uint16_t hits = 0;
  std::uint8_t age = 0;
  std::uint8_t flags = 0;
  std::u16string signer;
};

std::uint32_t U32(const std::string& b, std::size_t at) {
  return static_cast<std::uint8_t>(b[at]) | static_cast<std::uint8_t>(b[at + 1]) << 8 |
         static_cast<std::uint8_t>(b[at + 2]) << 16 | static_cast<std::uint32_t>(static_cast<std::uint8_t>(b[at + 3])) << 24;
}

// CRC32 (seed 0) of the path's UTF-16LE bytes once A to Z are lower-cased.
std::uint32_t KeyOf(const std::u16string& path) {
  std::string bytes;
  for (char16_t c : path) {
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c + 32);
    bytes += static_cast<char>(c & 0xFF);
    bytes += static_cast<char>(c >> 8);
  }
  return static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size())));
}

// The entry of `path` in the file, with its signer text; nothing when none has its key.
std::optional<Entry> Find(const std::string& file, const std::u16string& path) {
  EXPECT_EQ(file.size(), kFileSize);
  if (file.size() != kFileSize) return std::nullopt;
  const std::uint32_t key = KeyOf(path);
  for (std::size_t i = 0; i < kEntries; ++i) {
    const std::size_t at = i * kEntrySize;
    if (U32(file, at) != key) continue;
    Entry e;
    e.key = key;
    e.hits = static_cast<std::uint16_t>(static_cast<std::uint8_t>(file[at + 4]) | static_cast<std::uint8_t>(file[at + 5]) << 8);
    e.age = static_cast<std::uint8_t>(file[at + 6]);
    e.flags = static_cast<std::uint8_t>(file[at + 7]);
    const std::size_t offset = static_cast<std::uint8_t>(file[at + 8]);
    const std::size_t length = static_cast<std::uint8_t>(file[at + 9]);
    const std::size_t slot = kFileSize - kSlotSize * (i + 1);
    EXPECT_LE(offset + length, 256u);
    for (std::size_t u = offset; u < offset + length && u < 256; ++u) {
      e.signer += static_cast<char16_t>(static_cast<std::uint8_t>(file[slot + 2 * u]) |
                                        static_cast<std::uint8_t>(file[slot + 2 * u + 1]) << 8);
    }
    return e;
  }
  return std::nullopt;
}

class FileInfoRuns : public e2e::HostRunTest {};

TEST_F(FileInfoRuns, TheActingProgramsEntryIsKeptAndASecondStartAgesIt) {
  const std::filesystem::path first = dir_ / "first";
  const std::filesystem::path second = dir_ / "second";
  const std::string db = "c/Users/User/AppData/Roaming/Varnholt/FileInfo.db";
  e2e::HostRun r = Run("run " + std::string(BULWARK_PLUGINS_SCENARIO) + " --work " + first.string() + Engine());
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  const std::optional<Entry> kept = Find(e2e::Slurp(first / db), kActingProgram);
  ASSERT_TRUE(kept.has_value());
  EXPECT_EQ(kept->age, 0);
  EXPECT_EQ(kept->flags & 1, 1);  // the signer name is present
  EXPECT_EQ(kept->signer, u"Kelmory Software");

  // The engine starts again on the machine the first run left, and decides nothing.
  r = Run("run " + std::string(BULWARK_QUIET_SCENARIO) + " --machine " + first.string() + " --work " +
          second.string() + Engine());
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  const std::optional<Entry> aged = Find(e2e::Slurp(second / db), kActingProgram);
  ASSERT_TRUE(aged.has_value());
  EXPECT_EQ(aged->age, kept->age + 1);
  EXPECT_EQ(aged->hits, kept->hits);
  EXPECT_EQ(aged->signer, kept->signer);
}

}  // namespace
