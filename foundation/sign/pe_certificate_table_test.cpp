// The certificate-table guard over images whose table the test shapes: which may go to
// WinVerifyTrust (1) and which must not (0).
#include "foundation/sign/pe_certificate_table.h"

#include <gtest/gtest.h>

#include "platform/libs/tessel/tessel_test_support.h"
#include "platform/win/machine.h"
#include "platform/win/pe_test_image.h"

namespace {

using pe_testing::Put32;

// An image (PE32 or PE32+) with a certificate table of `table` bytes appended at the end, or
// with a security entry of `offset`/`size` as given.
std::vector<std::uint8_t> WithTable(const std::vector<std::uint8_t>& table, bool plus = false) {
  std::vector<std::uint8_t> image = pe_testing::PeImage({}, plus);
  const std::size_t directories = pe_testing::kOptionalHeader + (plus ? pe_testing::kDataDirectories64
                                                                      : pe_testing::kDataDirectories32);
  Put32(image, directories + 32, static_cast<std::uint32_t>(image.size()));
  Put32(image, directories + 36, static_cast<std::uint32_t>(table.size()));
  image.insert(image.end(), table.begin(), table.end());
  return image;
}

// A table of `count` entries of `length` bytes each (the length field set, the rest zero).
std::vector<std::uint8_t> Entries(int count, std::uint32_t length) {
  std::vector<std::uint8_t> table;
  for (int i = 0; i < count; ++i) {
    const std::size_t at = table.size();
    table.resize(at + ((length + 7) & ~7u), 0);
    Put32(table, at, length);
  }
  return table;
}

TEST(CheckPeCertificateTable, GuardsWinVerifyTrustAgainstDamagedTables) {
  win::ScopedMachine machine;
  std::vector<std::uint8_t> not_mz = pe_testing::PeImage({});
  not_mz[0] = 'Z';
  std::vector<std::uint8_t> not_pe = pe_testing::PeImage({});
  not_pe[pe_testing::kNtHeaders + 1] = 'X';
  std::vector<std::uint8_t> odd_magic = pe_testing::PeImage({});
  Put32(odd_magic, pe_testing::kOptionalHeader, 0x107);
  std::vector<std::uint8_t> beyond = WithTable(Entries(1, 16));
  Put32(beyond, pe_testing::kOptionalHeader + pe_testing::kDataDirectories32 + 36, 4096);
  std::vector<std::uint8_t> huge = pe_testing::PeImage({});
  Put32(huge, pe_testing::kOptionalHeader + pe_testing::kDataDirectories32 + 32, 0x400);
  Put32(huge, pe_testing::kOptionalHeader + pe_testing::kDataDirectories32 + 36, 0x200000);
  huge.resize(0x400 + 0x200000, 0);  // a 2 MiB table of zeros, never walked
  std::vector<std::uint8_t> tiny_first = Entries(1, 4);
  const std::vector<std::uint8_t> second = Entries(1, 16);
  tiny_first.insert(tiny_first.end(), second.begin(), second.end());
  std::vector<std::uint8_t> short_tail = Entries(1, 16);
  short_tail.resize(short_tail.size() + 8, 0);  // a second entry would start 8 bytes before the end

  struct Case {
    const char* name;
    std::vector<std::uint8_t> bytes;
    int expected;
  } cases[] = {
      {"empty file", {}, 0},
      {"40-byte file (short DOS header read)", std::vector<std::uint8_t>(40, 'M'), 1},
      {"no MZ", not_mz, 0},
      {"no PE signature", not_pe, 0},
      {"unknown optional-header magic", odd_magic, 0},
      {"PE32 without a certificate table", pe_testing::PeImage({}), 1},
      {"PE32+ without a certificate table", pe_testing::PeImage({}, true), 1},
      {"one good entry", WithTable(Entries(1, 1000)), 1},
      {"one good entry, PE32+", WithTable(Entries(1, 1000), true), 1},
      {"first entry of length 0", WithTable(Entries(1, 0)), 0},
      {"first entry of length 0xFFFFFFFF", WithTable(Entries(1, 0xFFFFFFFFu)), 0},
      {"an entry shorter than its header is walked past", WithTable(tiny_first), 1},
      {"300 entries pass after 256", WithTable(Entries(300, 16)), 1},
      {"a table ending beyond the file", beyond, 0},
      {"a 2 MiB table passes unchecked", huge, 1},
      {"an entry starting less than 12 bytes before the end", WithTable(short_tail), 0},
      {"a table of 11 bytes", WithTable(std::vector<std::uint8_t>{16, 0, 0, 0, 0, 2, 2, 0, 0, 0, 0}), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    tessel_testing::WriteBytes(u"C:\\image.exe", c.bytes);
    EXPECT_EQ(CheckPeCertificateTable(u"C:\\image.exe"), c.expected);
  }
  EXPECT_EQ(CheckPeCertificateTable(u"C:\\missing.exe"), 1);
}

}  // namespace
