#include "foundation/codec/data_pack.h"

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

std::vector<std::uint8_t> Bytes(const CDataPackHelper& w) { return {w.data(), w.data() + w.size()}; }

TEST(DataPack, WriterGrowsFromOneKilobyteByDoublingAndWritesBigEndian) {
  CDataPackHelper w;
  DataPackTlv item;
  ASSERT_EQ(CDataPackHelper::SetU32(1, &item), 1);
  item.tag = 40010;
  ASSERT_EQ(w.AppendTlv(item), 1);
  EXPECT_EQ(w.capacity(), 1024u);
  EXPECT_EQ(Bytes(w), (std::vector<std::uint8_t>{0x9C, 0x4A, 0x00, 0x04, 0x00, 0x00, 0x00, 0x01}));

  // 1016 more bytes fill the buffer exactly; one more byte doubles it and keeps what was there.
  std::vector<std::uint8_t> big(1012, 0x5A);
  ASSERT_EQ(CDataPackHelper::SetBytes(&item, big.size(), big.data()), 1);
  item.tag = 7;
  ASSERT_EQ(w.AppendTlv(item), 1);
  EXPECT_EQ(w.capacity(), 1024u);
  DataPackTlv empty;
  empty.tag = 9;
  ASSERT_EQ(w.AppendTlv(empty), 1);
  EXPECT_EQ(w.capacity(), 2048u);
  EXPECT_EQ(w.size(), 1028u);
  EXPECT_EQ(w.data()[0], 0x9C);
  EXPECT_EQ(w.data()[1024], 0x00);
  EXPECT_EQ(w.data()[1025], 0x09);
}

TEST(DataPack, SettersFreeTheOldValueAndRefuseWhatDoesNotFit) {
  DataPackTlv item;
  ASSERT_EQ(CDataPackHelper::SetUtf8String(&item, u"caf\u00e9"), 1);
  EXPECT_EQ(item.length, 5);  // U+00E9 takes two bytes
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(item.value.get()), item.length), "caf\xC3\xA9");

  struct Case {
    const char* what;
    std::size_t size;
    int result;
    std::uint16_t length;
  } cases[] = {
      {"largest value", 65535, 1, 65535},
      {"one byte too long", 65536, 0, 0},
      {"empty", 0, 1, 0},
  };
  for (const Case& c : cases) {
    std::vector<std::uint8_t> value(c.size, 1);
    CDataPackHelper::SetU32(5, &item);
    EXPECT_EQ(CDataPackHelper::SetBytes(&item, value.size(), value.data()), c.result) << c.what;
    EXPECT_EQ(item.length, c.length) << c.what;
    EXPECT_EQ(item.value != nullptr, c.length != 0) << c.what;
  }
  ASSERT_EQ(CDataPackHelper::SetUtf8String(&item, nullptr), 1);
  EXPECT_EQ(item.length, 0);
  ASSERT_EQ(CDataPackHelper::SetUtf8String(&item, u""), 1);
  EXPECT_EQ(item.value, nullptr);
}

TEST(DataPack, ReaderStopsAtTheFirstItemThatDoesNotFit) {
  struct Case {
    const char* what;
    std::vector<std::uint8_t> data;
    std::size_t size;  // of the data that the reader is given
    int reads;         // items read before the failure
    std::size_t offset_after;
  } cases[] = {
      {"value announced past the end", {0, 1, 0, 4, 0xAA, 0xBB}, 6, 0, 4},
      {"nothing left", {0, 1, 0, 0}, 4, 1, 4},
      {"short header after an item", {0, 1, 0, 1, 0xAA, 0, 2, 0}, 8, 1, 5},
      {"empty item then a full one", {0, 3, 0, 0, 0, 4, 0, 1, 0x11}, 9, 2, 9},
  };
  for (const Case& c : cases) {
    CDataPackHelper r;
    r.SetReadData(c.data.data(), c.size);
    DataPackTlv item;
    int reads = 0;
    while (r.ReadTlv(&item) == 1) ++reads;
    EXPECT_EQ(reads, c.reads) << c.what;
    EXPECT_TRUE(r.error()) << c.what;
    EXPECT_EQ(r.read_offset(), c.offset_after) << c.what;
  }

  CDataPackHelper none;
  DataPackTlv item;
  EXPECT_EQ(none.ReadTlv(&item), 0);
  EXPECT_TRUE(none.error());
}

TEST(DataPack, ReadCopiesTheValueAndTextsConvertBack) {
  CDataPackHelper w;
  DataPackTlv item;
  CDataPackHelper::SetUtf8String(&item, u"\u00e9t\u00e9");
  item.tag = 40024;
  w.AppendTlv(item);
  CDataPackHelper r;
  r.SetReadData(w.data(), w.size());
  DataPackTlv read;
  ASSERT_EQ(r.ReadTlv(&read), 1);
  EXPECT_EQ(read.tag, 40024);
  ASSERT_NE(read.value.get(), item.value.get());
  auto text = CDataPackHelper::Utf8ToWideAlloc(read.value.get(), read.length);
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(std::u16string(text.get()), u"\u00e9t\u00e9");
  EXPECT_EQ(CDataPackHelper::Utf8ToWideAlloc(read.value.get(), 0), nullptr);
}

}  // namespace
