#include "foundation/codec/common_tlv.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::vector<std::uint8_t> Bytes(const std::uint8_t* p, std::size_t n) { return {p, p + n}; }

TEST(CommonTlvTest, SettersStoreLittleEndianValuesOrRefuse) {
  struct Case {
    const char* name;
    int (*set)(CommonTlv*);
    int result;
    std::vector<std::uint8_t> value;
  };
  static const std::uint8_t three[] = {1, 2, 3};
  const Case cases[] = {
      {"text ab", [](CommonTlv* t) { return t->SetWString(u"ab"); }, 1, {0x61, 0, 0x62, 0}},
      {"empty text", [](CommonTlv* t) { return t->SetWString(u""); }, 1, {}},
      {"u32", [](CommonTlv* t) { return t->SetU32(0x11223344); }, 1, {0x44, 0x33, 0x22, 0x11}},
      {"pair", [](CommonTlv* t) { return t->SetU32Pair(1, 0x0200); }, 1, {1, 0, 0, 0, 0, 2, 0, 0}},
      {"bytes", [](CommonTlv* t) { return t->SetBytes(3, three); }, 1, {1, 2, 3}},
      {"zero bytes", [](CommonTlv* t) { return t->SetBytes(0, three); }, 0, {}},
      {"bytes past 16 bits", [](CommonTlv* t) {
         std::vector<std::uint8_t> big(65536);
         return t->SetBytes(65536, big.data());
       }, 0, {}},
      {"text past 32767 units", [](CommonTlv* t) { return t->SetWString(std::u16string(32768, u'x')); }, 0, {}},
      {"text of 32767 units", [](CommonTlv* t) { return t->SetWString(std::u16string(32767, u'\0')); }, 1,
       std::vector<std::uint8_t>(65534, 0)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CommonTlv tlv;
    ASSERT_EQ(tlv.SetU32(7), 1);  // a previous value is freed by every setter
    EXPECT_EQ(c.set(&tlv), c.result);
    EXPECT_EQ(tlv.length(), c.value.size());
    EXPECT_EQ(tlv.value() == nullptr, c.value.empty());
    if (!c.value.empty()) {
      EXPECT_EQ(Bytes(tlv.value(), tlv.length()), c.value);
    }
  }
}

TEST(PackCommonTlvMgrTest, GrowsFrom4096ByDoublingAndKeepsEarlierRecords) {
  PackCommonTlvMgr pack;
  std::uint8_t* packet = reinterpret_cast<std::uint8_t*>(1);
  EXPECT_EQ(pack.BuildPacket(2, &packet, 0), 0u);  // no record
  EXPECT_EQ(packet, nullptr);

  CommonTlv tlv;
  tlv.set_type(9);
  std::vector<std::uint8_t> ten(10, 0xAB);
  ASSERT_EQ(tlv.SetBytes(10, ten.data()), 1);
  ASSERT_EQ(pack.AddTlv(tlv), 1);
  EXPECT_EQ(pack.capacity(), 4096u);
  EXPECT_EQ(pack.used(), 14u);

  std::vector<std::uint8_t> big(4100, 0x5A);
  tlv.set_type(3);
  ASSERT_EQ(tlv.SetBytes(4100, big.data()), 1);
  ASSERT_EQ(pack.AddTlv(tlv), 1);
  EXPECT_EQ(pack.capacity(), 8192u);
  EXPECT_EQ(pack.used(), 14u + 4104u);
  const std::vector<std::uint8_t> first = {9, 0, 10, 0, 0xAB, 0xAB};
  EXPECT_EQ(Bytes(pack.buffer(), 6), first);
  EXPECT_EQ(pack.buffer()[14], 3);
  EXPECT_EQ(pack.buffer()[16], 4100 & 0xFF);
  EXPECT_EQ(pack.buffer()[14 + 4 + 4099], 0x5A);
}

TEST(PackCommonTlvMgrTest, PacketOfTwoRecordsCarriesTheHeader) {
  PackCommonTlvMgr pack;
  CommonTlv tlv;
  tlv.set_type(17);
  tlv.SetU32(5);
  pack.AddTlv(tlv);
  tlv.set_type(18);
  tlv.SetU32Pair(6, 7);
  pack.AddTlv(tlv);
  std::uint8_t* packet = nullptr;
  ASSERT_EQ(pack.BuildPacket(2, &packet, 3), 36u);
  ASSERT_EQ(packet, pack.buffer());
  const std::vector<std::uint8_t> expected = {
      36, 0, 1, 0, 2, 0, 2, 0, 3, 0, 0, 0, 0, 0, 0, 0,  // header
      17, 0, 4, 0, 5, 0, 0, 0,                          // first record
      18, 0, 8, 0, 6, 0, 0, 0, 7, 0, 0, 0};             // second record
  EXPECT_EQ(Bytes(packet, 36), expected);
  EXPECT_EQ(pack.AddTlv(tlv), 0);  // nothing is added to a built packet
}

TEST(PackCommonTlvMgrTest, RecordThatWouldPassTheLengthLimitIsRefusedAndNoPacketIsBuilt) {
  // 65535 − 16 header bytes leave 65519 for records: one of 65515 value bytes fits exactly.
  struct Case {
    std::uint32_t value_bytes;
    int added;
    std::uint32_t total;
  };
  for (const Case& c : {Case{65515, 1, 65535}, Case{65516, 0, 0}}) {
    SCOPED_TRACE(c.value_bytes);
    PackCommonTlvMgr pack;
    CommonTlv tlv;
    std::vector<std::uint8_t> value(c.value_bytes, 1);
    ASSERT_EQ(tlv.SetBytes(c.value_bytes, value.data()), 1);
    EXPECT_EQ(pack.AddTlv(tlv), c.added);
    std::uint8_t* packet = nullptr;
    EXPECT_EQ(pack.BuildPacket(2, &packet, 0), c.total);
  }
  // An earlier record that fitted does not make a later refusal harmless.
  PackCommonTlvMgr pack;
  CommonTlv small;
  small.SetU32(1);
  ASSERT_EQ(pack.AddTlv(small), 1);
  CommonTlv big;
  std::vector<std::uint8_t> value(65515, 1);
  big.SetBytes(65515, value.data());
  EXPECT_EQ(pack.AddTlv(big), 0);
  std::uint8_t* packet = nullptr;
  EXPECT_EQ(pack.BuildPacket(2, &packet, 0), 0u);
  EXPECT_EQ(packet, nullptr);
}

}  // namespace
