/*
 * Checks lookup, walking and appending on small lists whose item sizes can be counted by hand.
 * Broken lists are made with the builder's Header, which declares a value length without supplying
 * that many bytes, or with a declared length that differs from the real one. Destinations are
 * often filled with a marker first, so that bytes the code must not touch can be told from copied
 * ones. The last test joins both directions by reading back what it appended.
 */
#include "foundation/codec/driver_tlv.h"

#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/codec/rkksp_request.h"
#include "foundation/codec/tlv_list_builder.h"

namespace {

DriverTlvList ListOf(const TlvListBuilder& b) { return DriverTlvList(b.bytes().data(), b.size(), b.size()); }

TEST(FindDriverTlv, CopiesExactlyTheFirstItemOfTheType) {
  TlvListBuilder b;
  b.Number(0, 7).Raw(3, {0xAA, 0xBB}).Raw(3, {1, 2, 3});
  // The nines expose any write beyond the two bytes of the first type 3 item, whether a cleared
  // tail or the later three-byte item.
  std::uint8_t dst[6] = {9, 9, 9, 9, 9, 9};
  ASSERT_EQ(FindDriverTlv(ListOf(b), dst, sizeof(dst), 3), 1);
  const std::uint8_t expected[6] = {0xAA, 0xBB, 9, 9, 9, 9};
  EXPECT_EQ(std::memcmp(dst, expected, sizeof(dst)), 0);
}

TEST(FindDriverTlv, RejectsWhatTheContractRules) {
  TlvListBuilder two;
  // The second item would fit a 4-byte destination, so a result of 0 for that size shows that the
  // search did not go on to it.
  two.Raw(5, std::vector<std::uint8_t>(8, 1)).Raw(5, {2});
  TlvListBuilder runs_past;
  runs_past.Header(4, 50).Word(1);  // declares 50 bytes, carries 4
  TlvListBuilder hides_behind;
  // The list holds 20 bytes, but the first value would end at 8 + 1000 = 1008.
  hides_behind.Header(4, 1000).Number(6, 1);  // the second item lies "inside" the broken one

  struct Case {
    const char* what;
    DriverTlvList list;
    std::uint32_t size;
    std::uint32_t type;
  } cases[] = {
      // The first item of the type is too long: later ones of the type are not looked at.
      {"first too long", ListOf(two), 4, 5},
      {"declared length runs past the list", ListOf(runs_past), 64, 4},
      {"walk stops at the broken item", ListOf(hides_behind), 64, 6},
      {"length 0 finds nothing", DriverTlvList(two.bytes().data(), 0, two.size()), 64, 5},
      {"type above 16", ListOf(two), 64, 17},
      {"no list", DriverTlvList(nullptr, 16, 16), 64, 5},
      {"absent type", ListOf(two), 64, 9},
  };
  for (const Case& c : cases) {
    std::uint8_t dst[64] = {};
    EXPECT_EQ(FindDriverTlv(c.list, dst, c.size, c.type), 0) << c.what;
  }
  std::uint8_t dst[8];
  EXPECT_EQ(FindDriverTlv(ListOf(two), nullptr, 8, 5), 0);
  // An exact fit succeeds on the same list, so the failures above come from their arguments.
  EXPECT_EQ(FindDriverTlv(ListOf(two), dst, 8, 5), 1);
}

TEST(FindDriverTlv, AZeroLengthValueIsFound) {
  TlvListBuilder b;
  b.Raw(2, {});
  std::uint8_t dst[1] = {5};
  EXPECT_EQ(FindDriverTlv(ListOf(b), dst, 1, 2), 1);
  // A result of 1 does not mean that a byte was written: the preset 5 is still there.
  EXPECT_EQ(dst[0], 5);
}

TEST(DriverTlvList, ARequestListNeverReachesPastTheRecord) {
  // An item that starts inside the record but whose value would end beyond it.
  TlvListBuilder b;
  // The first item takes kListCapacity - 16 bytes and the next header 8, leaving 8 bytes for a
  // value declared as 64.
  b.Raw(1, std::vector<std::uint8_t>(rkksp::kListCapacity - 8 - 16, 0)).Header(3, 64).Word(0x11223344);
  RkkspRequest r = b.Request(kRkkspFile, 0, 1, 0xFFFFFFFF);
  const DriverTlvList list = DriverTlvList::OfRequest(r);
  EXPECT_EQ(list.length, rkksp::kListCapacity);
  std::uint8_t dst[64];
  EXPECT_EQ(FindDriverTlv(list, dst, sizeof(dst), 3), 0);
  EXPECT_EQ(FindDriverTlv(list, dst, sizeof(dst), 0), 0);

  // A huge declared item length cannot wrap the offset arithmetic.
  TlvListBuilder wrap;
  wrap.Header(1, 0xFFFFFFFFu).Number(2, 5);
  EXPECT_EQ(FindDriverTlv(DriverTlvList::OfRequest(wrap.Request(kRkkspFile, 0, 1, 0xFFFFFFFF)), dst, 4, 2), 0);
}

TEST(DriverTlvCursor, VisitsItemsInOrderAndStopsAtTheFirstThatDoesNotFit) {
  TlvListBuilder b;
  // Two items of 12 bytes put the last header at offset 24; its 9-byte value would end at 41 in a
  // list of 32.
  b.Number(10, 5000).Text(4, u"a").Header(16, 9);
  DriverTlvCursor cursor(ListOf(b));
  DriverTlvItem item;
  ASSERT_TRUE(cursor.Next(&item));
  EXPECT_EQ(item.type, 10u);
  EXPECT_EQ(item.length, 4u);
  ASSERT_TRUE(cursor.Next(&item));
  EXPECT_EQ(item.type, 4u);
  EXPECT_EQ(item.length, 4u);
  EXPECT_FALSE(cursor.Next(&item));
  // A repeated call must fail too: the walk does not resume after its end.
  EXPECT_FALSE(cursor.Next(&item));
}

TEST(AppendDriverTlv, KeepsTheListStrictlyBelowItsBound) {
  struct Case {
    std::uint32_t used, length, bound;
    int result;
  } cases[] = {
      {100, 20, 128, 0},  // 100 + 20 + 8 reaches the bound
      {100, 19, 128, 1},
      {128, 0, 128, 0},   // already at the bound
      {0, 0, 9, 1},
      {0, 0, 8, 0},
      {0, 0xFFFFFFF8u, 0xFFFFFFFFu, 0},  // no 32-bit wrap
  };
  for (const Case& c : cases) {
    std::vector<std::uint8_t> buffer(256, 0xEE);
    std::vector<std::uint8_t> value(c.length <= 64 ? c.length : 0, 0x5A);
    DriverTlvBuilder list{buffer.data(), c.used};
    // A null value with a nonzero length is refused before the bound is looked at, and an empty
    // vector may give null. The buffer's address makes the 0xFFFFFFF8 case reach the sum, where
    // adding 8 gives 2^32, or 0 if it were cut to 32 bits.
    const void* v = value.empty() ? static_cast<const void*>(buffer.data()) : value.data();
    EXPECT_EQ(AppendDriverTlv(&list, c.bound, 7, v, c.length), c.result)
        << c.used << " " << c.length << " " << c.bound;
    EXPECT_EQ(list.used, c.result ? c.used + c.length + 8 : c.used);
  }
}

TEST(AppendDriverTlv, WritesLittleEndianHeadersThatFindReadsBack) {
  std::uint8_t buffer[64] = {};
  DriverTlvBuilder list{buffer, 0};
  const std::uint32_t v = 0x01020304;
  // The bytes of v, lowest first, so the comparison through LoadU32 does not depend on the host's
  // byte order.
  const std::uint8_t v_bytes[4] = {4, 3, 2, 1};
  ASSERT_EQ(AppendDriverTlv(&list, sizeof(buffer), 10, v_bytes, 4), 1);
  ASSERT_EQ(AppendDriverTlv(&list, sizeof(buffer), 16, v_bytes, 2), 1);
  // Each item adds its value length plus 8 with no padding, so a following item may start at any
  // offset.
  EXPECT_EQ(list.used, 12u + 10u);
  const std::uint8_t header[8] = {10, 0, 0, 0, 4, 0, 0, 0};
  EXPECT_EQ(std::memcmp(buffer, header, 8), 0);
  std::uint8_t out[4] = {};
  ASSERT_EQ(FindDriverTlv(DriverTlvList(buffer, list.used, sizeof(buffer)), out, 4, 10), 1);
  EXPECT_EQ(rkksp::LoadU32(out), v);
  EXPECT_EQ(AppendDriverTlv(nullptr, 64, 1, v_bytes, 4), 0);
  DriverTlvBuilder no_buffer{nullptr, 0};
  EXPECT_EQ(AppendDriverTlv(&no_buffer, 64, 1, v_bytes, 4), 0);
}

}  // namespace
