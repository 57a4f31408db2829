/*
 * Feeds hand-built byte blocks to the readers and checks both what they decode and what they
 * refuse. Small helpers append little-endian numbers and nest into records, rules and packets,
 * while Fixed builds the fixed-size layouts from a zeroed block. The tests start from a block that
 * is accepted, then change a size, a header byte, a field or a terminator and expect false. Output
 * structs are reused between calls, which works because every reader resets its output first.
 */
#include "platform/kernel/pushed_rules.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace simkernel {
namespace {

using Bytes = std::vector<std::uint8_t>;

void Put16(Bytes* b, std::uint32_t v) {
  b->push_back(static_cast<std::uint8_t>(v));
  b->push_back(static_cast<std::uint8_t>(v >> 8));
}
void Put32(Bytes* b, std::uint32_t v) {
  Put16(b, v & 0xFFFF);
  Put16(b, v >> 16);
}
// The length is written as 16 bits and covers the value only, not these four header bytes.
Bytes Record(std::uint32_t type, const Bytes& value) {
  Bytes b;
  Put16(&b, type);
  Put16(&b, static_cast<std::uint32_t>(value.size()));
  b.insert(b.end(), value.begin(), value.end());
  return b;
}
Bytes Word(std::uint32_t v) {
  Bytes b;
  Put32(&b, v);
  return b;
}
Bytes Units(const std::u16string& s) {
  Bytes b;
  for (char16_t c : s) Put16(&b, c);
  return b;
}
Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes b;
  for (const Bytes& p : parts) b.insert(b.end(), p.begin(), p.end());
  return b;
}
// The fields are nested records inside the value of one outer record, in the order ReadRule
// insists on.
Bytes Rule(std::uint32_t id, std::uint32_t type, std::uint32_t mask, const std::u16string& s1, const std::u16string& s2) {
  return Record(16, Cat({Record(17, Word(id)), Record(18, Word(type)), Record(19, Word(mask)), Record(21, Units(s1)),
                         Record(22, Units(s2))}));
}
// The count comes from the caller and is not derived from the records, so a packet can state a
// wrong one. Note that count is written before value, unlike the parameter order.
Bytes Packet(std::uint32_t kind, std::uint32_t value, std::uint32_t count, const Bytes& records) {
  Bytes b;
  Put16(&b, static_cast<std::uint32_t>(records.size() + 16));
  Put16(&b, 1);
  Put16(&b, kind);
  Put16(&b, count);
  Put16(&b, value);
  // Ten bytes are written so far; the resize adds the six zero bytes that end the header.
  b.resize(16, 0);
  b.insert(b.end(), records.begin(), records.end());
  return b;
}

TEST(PushedPacketReader, ReadsRulePacketsAndRefusesDamagedOnes) {
  const Bytes good = Packet(2, 3, 2, Cat({Rule(7, 3, 0x10, u"C:\\a", u""), Rule(8, 3, 1, u"", u"x")}));
  PushedPacket p;
  std::string why;
  ASSERT_TRUE(ReadPushedPacket(good.data(), good.size(), &p, &why)) << why;
  EXPECT_EQ(p.kind, 2);
  EXPECT_EQ(p.value, 3);
  ASSERT_EQ(p.rules.size(), 2u);
  EXPECT_EQ(p.rules[0].item_id, 7u);
  EXPECT_EQ(p.rules[0].mask, 0x10u);
  EXPECT_EQ(p.rules[0].subject1, u"C:\\a");
  EXPECT_EQ(p.rules[1].subject2, u"x");

  struct Case {
    const char* name;
    Bytes bytes;
  };
  Bytes wrong_length = good;
  // The good packet is 16 + 44 + 38 = 98 bytes, so flipping the lowest bit makes the header claim
  // 99.
  wrong_length[0] ^= 1;
  Bytes wrong_count = good;
  // Byte 6 is the low byte of the record count; the packet really holds two.
  wrong_count[6] = 3;
  Bytes dirty_header = good;
  dirty_header[12] = 1;
  const Case bad[] = {
      {"short header", Bytes(10, 0)},
      {"header length differs from the call", wrong_length},
      {"record count differs", wrong_count},
      {"header tail not zero", dirty_header},
      {"rule with fields out of order",
       Packet(2, 0, 1, Record(16, Cat({Record(18, Word(1)), Record(17, Word(1)), Record(19, Word(1)),
                                       Record(21, {}), Record(22, {})})))},
      {"rule record of another type", Packet(2, 0, 1, Record(15, Word(1)))},
      {"odd text", Packet(2, 0, 1, Record(16, Cat({Record(17, Word(1)), Record(18, Word(1)), Record(19, Word(1)),
                                                   Record(21, Bytes(3, 'a')), Record(22, {})})))},
  };
  for (const Case& c : bad) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(ReadPushedPacket(c.bytes.data(), c.bytes.size(), &p, &why));
  }
  // A record whose declared length runs past the packet.
  Bytes cut = Packet(0, 0, 1, Record(5, Word(1)));
  // Byte 18 is the low byte of the first record's length, after the 16-byte header and the 2-byte
  // type. It now claims 9 bytes where 4 remain.
  cut[18] = 9;
  EXPECT_FALSE(ReadPushedPacket(cut.data(), cut.size(), &p, &why));
  // Other kinds (white lists) are read as plain records.
  const Bytes white = Packet(1, 0, 1, Record(5, Word(9)));
  ASSERT_TRUE(ReadPushedPacket(white.data(), white.size(), &p, &why)) << why;
  EXPECT_TRUE(p.rules.empty());
  ASSERT_EQ(p.records.size(), 1u);
  EXPECT_EQ(p.records[0].type, 5);
}

TEST(PushedPacketReader, ReadsPrivilegeTablesAndRegistryRules) {
  // In order: 2 rows, row base, 1 column, column base, depth 16, then a row map of 0 and 300 and a
  // column map of 4. That is 32 bytes ahead of the cube.
  Bytes table = Cat({Word(2), Word(128), Word(1), Word(128), Word(16), Word(0), Word(300), Word(4)});
  Bytes cube(32, 0);
  cube[17] = 7;
  table = Cat({table, cube, Bytes(4, 0)});
  PushedPrivilegeTable t;
  std::string why;
  ASSERT_TRUE(ReadPrivilegeTable(table.data(), table.size(), &t, &why)) << why;
  EXPECT_EQ(t.rows, 2u);
  EXPECT_EQ(t.row_map, (std::vector<std::int32_t>{0, 300}));
  EXPECT_EQ(t.column_map, (std::vector<std::int32_t>{4}));
  // The cube starts right after the maps, so this is byte 32 + 17 = 49 of the block. A reader that
  // miscounted a map would miss it.
  EXPECT_EQ(t.cube[17], 7);
  // The block is 68 bytes with its 4 spare ones and needs 64. Cutting 4 would still pass; cutting
  // 5 leaves 63, one too few.
  EXPECT_FALSE(ReadPrivilegeTable(table.data(), table.size() - 5, &t, &why));
  Bytes deep = table;
  // Byte 16 is the low byte of the depth word, which must be 16.
  deep[16] = 8;
  EXPECT_FALSE(ReadPrivilegeTable(deep.data(), deep.size(), &t, &why));

  Bytes reg(1048, 0);
  const Bytes key = Units(u"HKEY_LOCAL_MACHINE\\Run");
  // The text is copied without a terminator; the zeroed block around it supplies one.
  std::copy(key.begin(), key.end(), reg.begin());
  reg[520] = '*';
  reg[1040] = 20;
  reg[1044] = 0x30;
  PushedRegistryRule r;
  ASSERT_TRUE(ReadRegistryRuleRecord(reg.data(), reg.size(), &r, &why)) << why;
  EXPECT_EQ(r.path1, u"HKEY_LOCAL_MACHINE\\Run");
  EXPECT_EQ(r.path2, u"*");
  EXPECT_EQ(r.item_id, 20u);
  EXPECT_EQ(r.mask, 0x30u);
  EXPECT_FALSE(ReadRegistryRuleRecord(reg.data(), 1047, &r, &why));
  // The size is right and every unit is 0x6161, so the missing terminator is the one thing left to
  // refuse.
  Bytes unterminated(1048, 'a');
  EXPECT_FALSE(ReadRegistryRuleRecord(unterminated.data(), unterminated.size(), &r, &why));
}

// A record of `size` bytes: `units` at `at`, then `word` at `word_at`.
Bytes Fixed(std::size_t size, std::size_t at, const std::u16string& units, std::size_t word_at, std::uint32_t word) {
  Bytes b(size, 0);
  const Bytes u = Units(units);
  // Nothing checks the fit here: the caller must choose offsets that keep the text and the word
  // inside the block. The word goes in last and would overwrite text reaching its offset.
  std::copy(u.begin(), u.end(), b.begin() + static_cast<std::ptrdiff_t>(at));
  const Bytes w = Word(word);
  std::copy(w.begin(), w.end(), b.begin() + static_cast<std::ptrdiff_t>(word_at));
  return b;
}

TEST(PushedModuleRecords, KindZeroIsANameAndAnIdKindOneAnAutorunPath) {
  PushedModuleRecord r;
  std::string why;
  const Bytes library = Fixed(2052, 0, u"evil.dll", 2048, 5);
  ASSERT_TRUE(ReadModuleRecord(0, library.data(), library.size(), &r, &why)) << why;
  EXPECT_EQ(r.name, u"evil.dll");
  EXPECT_EQ(r.id, 5u);
  // A name of 1023 characters is the longest the record holds.
  const Bytes longest = Fixed(2052, 0, std::u16string(1023, u'n'), 2048, 7);
  ASSERT_TRUE(ReadModuleRecord(0, longest.data(), longest.size(), &r, &why));
  EXPECT_EQ(r.name.size(), 1023u);
  // 1024 units end at byte 2048, exactly where the id begins, so the name field has no room for a
  // zero unit.
  const Bytes unterminated = Fixed(2052, 0, std::u16string(1024, u'n'), 2048, 7);
  EXPECT_FALSE(ReadModuleRecord(0, unterminated.data(), unterminated.size(), &r, &why));
  EXPECT_FALSE(ReadModuleRecord(0, library.data(), 530, &r, &why));

  const Bytes autorun = Fixed(530, 8, u"C:\\Tools\\run.exe", 0, 1);
  ASSERT_TRUE(ReadModuleRecord(1, autorun.data(), autorun.size(), &r, &why)) << why;
  EXPECT_EQ(r.name, u"C:\\Tools\\run.exe");
  EXPECT_EQ(r.words[0], 1u);
  EXPECT_EQ(r.words[1], 0u);
  // An autorun path may fill all 261 units and is still accepted, unlike the file monitor path of
  // the same length.
  const Bytes full = Fixed(530, 8, std::u16string(261, u'p'), 0, 1);
  ASSERT_TRUE(ReadModuleRecord(1, full.data(), full.size(), &r, &why));
  EXPECT_EQ(r.name.size(), 261u);
  EXPECT_FALSE(ReadModuleRecord(1, library.data(), library.size(), &r, &why));
  EXPECT_FALSE(ReadModuleRecord(2, autorun.data(), autorun.size(), &r, &why));
}

TEST(PushedFileMonitorItems, GroupIdAndATerminatedPath) {
  PushedFileMonitorItem item;
  std::string why;
  Bytes b = Fixed(530, 8, u"C:\\P\\data", 0, 300);
  const Bytes id = Word(2);
  // Fixed writes a single word, here the group at offset 0, so the id at offset 4 is patched in
  // afterwards.
  std::copy(id.begin(), id.end(), b.begin() + 4);
  ASSERT_TRUE(ReadFileMonitorItem(b.data(), b.size(), &item, &why)) << why;
  EXPECT_EQ(item.group, 300);
  EXPECT_EQ(item.id, 2);
  EXPECT_EQ(item.path, u"C:\\P\\data");
  EXPECT_FALSE(ReadFileMonitorItem(b.data(), 520, &item, &why));
  const Bytes unterminated = Fixed(530, 8, std::u16string(261, u'p'), 0, 1);
  EXPECT_FALSE(ReadFileMonitorItem(unterminated.data(), unterminated.size(), &item, &why));
}

}  // namespace
}  // namespace simkernel
