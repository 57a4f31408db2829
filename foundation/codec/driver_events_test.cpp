/*
 * Decodes hand-built field lists into the five record kinds and checks the return code together
 * with what is left in the record. Lists come from TlvListBuilder through ListOf, or are built
 * directly where the declared length must differ from the bytes present. Records start zeroed, so
 * a field still zero after a failed decode shows that the decoder stopped before it. TextOf reads
 * up to a zero unit and so needs one inside the field.
 */
#include "foundation/codec/driver_events.h"

#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "foundation/codec/tlv_list_builder.h"

namespace {

// Passes the size as both declared length and capacity, so nothing is cut. The list points into
// the builder's bytes: keep the builder alive and unchanged while the list is in use.
DriverTlvList ListOf(const TlvListBuilder& b) { return DriverTlvList(b.bytes().data(), b.size(), b.size()); }
std::u16string TextOf(const char16_t* field) { return std::u16string(field); }

TEST(DecodeDriverEvents, EachKindFillsItsFieldsInPlace) {
  TlvListBuilder b;
  // One list serves every kind because a decoder picks its fields by type and ignores the rest.
  // The items are sorted by type, while the first record takes 0, 4, 1, 5, so the order in the
  // list does not have to match the record.
  b.Number(0, 100).Number(1, 200).Text(3, u"C:\\three").Text(4, u"C:\\acting.exe").Text(5, u"C:\\target.exe")
      .Text(6, u"\\REGISTRY\\MACHINE\\SOFTWARE").Text(7, u"Run").Text(8, u"\"C:\\x.exe\" -a")
      .Text(9, u"C:\\file.txt").Text(11, u"C:\\victim.exe").Text(12, u"RTP_D").Number(13, 77);
  const DriverTlvList list = ListOf(b);

  DriverEventType0 r0{};
  ASSERT_EQ(DecodeDriverEventType0(list, &r0), 1);
  EXPECT_EQ(r0.process_id, 100u);
  EXPECT_EQ(TextOf(r0.image_path), u"C:\\acting.exe");
  EXPECT_EQ(r0.target_process_id, 200u);
  EXPECT_EQ(TextOf(r0.target_image_path), u"C:\\target.exe");
  EXPECT_EQ(r0.thread_id, 0u);  // header words are the caller's

  DriverEventType1 r1{};
  ASSERT_EQ(DecodeDriverEventType1(list, &r1), 1);
  EXPECT_EQ(r1.target_process_id, 200u);
  EXPECT_EQ(TextOf(r1.image_path), u"C:\\acting.exe");
  EXPECT_EQ(TextOf(r1.path), u"C:\\three");

  DriverEventType2 r2{};
  ASSERT_EQ(DecodeDriverEventType2(list, &r2), 1);
  EXPECT_EQ(r2.process_id, 100u);
  EXPECT_EQ(TextOf(r2.key_path), u"\\REGISTRY\\MACHINE\\SOFTWARE");
  EXPECT_EQ(TextOf(r2.value_name), u"Run");
  EXPECT_EQ(TextOf(r2.value_data), u"\"C:\\x.exe\" -a");

  DriverEventType3 r3{};
  ASSERT_EQ(DecodeDriverEventType3(list, &r3), 1);
  EXPECT_EQ(TextOf(r3.file_path), u"C:\\file.txt");
  EXPECT_EQ(TextOf(r3.second_path), u"RTP_D");

  DriverEventType5 r5{};
  ASSERT_EQ(DecodeDriverEventType5(list, &r5), 1);
  EXPECT_EQ(TextOf(r5.target_image_path), u"C:\\victim.exe");
  EXPECT_EQ(r5.value, 77u);
}

TEST(DecodeDriverEvents, StopsAtTheFirstMissingOrOversizedFieldKeepingWhatWasCopied) {
  // Registry: field 6 is 600 bytes, more than its 520-byte place.
  TlvListBuilder oversized;
  oversized.Number(0, 5).Text(4, u"C:\\a.exe").Raw(6, std::vector<std::uint8_t>(600, 0x41)).Text(7, u"v")
      .Text(8, u"d");
  DriverEventType2 r2{};
  EXPECT_EQ(DecodeDriverEventType2(ListOf(oversized), &r2), 0);
  EXPECT_EQ(r2.process_id, 5u);
  EXPECT_EQ(TextOf(r2.image_path), u"C:\\a.exe");
  EXPECT_EQ(r2.key_path[0], 0);
  // Field 7 is present and short, so value_name is empty because of the stop at field 6.
  EXPECT_EQ(r2.value_name[0], 0);

  // File: field 12 missing.
  TlvListBuilder missing;
  missing.Number(0, 5).Text(4, u"C:\\a.exe").Text(9, u"C:\\f");
  DriverEventType3 r3{};
  EXPECT_EQ(DecodeDriverEventType3(ListOf(missing), &r3), 0);
  EXPECT_EQ(TextOf(r3.file_path), u"C:\\f");

  // A number field longer than 4 bytes.
  TlvListBuilder wide_number;
  wide_number.Raw(1, {1, 2, 3, 4, 5}).Text(4, u"a").Text(3, u"b");
  DriverEventType1 r1{};
  EXPECT_EQ(DecodeDriverEventType1(ListOf(wide_number), &r1), 0);

  // Process: a list of the right fields whose length word cuts off the last one.
  TlvListBuilder cut;
  // The items take 12 + 12 + 12 + 14 = 50 bytes. A declared length of 48 leaves the last value two
  // bytes short, so field 5 is not found although its header is whole.
  cut.Number(0, 1).Text(4, u"a").Number(1, 2).Text(5, u"bb");
  DriverEventType0 r0{};
  EXPECT_EQ(DecodeDriverEventType0(DriverTlvList(cut.bytes().data(), cut.size() - 2, cut.size()), &r0), 0);
  EXPECT_EQ(r0.target_process_id, 2u);
}

TEST(DecodeDriverEvents, NullRecordAndEmptyListGiveZero) {
  TlvListBuilder b;
  b.Number(0, 1);
  DriverEventType0 r0{};
  EXPECT_EQ(DecodeDriverEventType0(ListOf(b), nullptr), 0);
  EXPECT_EQ(DecodeDriverEventType0(DriverTlvList(b.bytes().data(), 0, b.size()), &r0), 0);
  EXPECT_EQ(DecodeDriverEventType5(DriverTlvList(), nullptr), 0);
}

TEST(DecodeDriverEvents, Kind5WithoutField13KeepsTheCallersValue) {
  TlvListBuilder b;
  b.Number(0, 9).Text(4, u"s").Text(11, u"t").Text(12, u"u");
  DriverEventType5 r5{};
  ASSERT_EQ(DecodeDriverEventType5(ListOf(b), &r5), 1);
  EXPECT_EQ(r5.value, 0u);
  // A zero could not show whether the decoder left the word alone or cleared it; a nonzero preset
  // can.
  r5.value = 0xABCD;
  ASSERT_EQ(DecodeDriverEventType5(ListOf(b), &r5), 1);
  EXPECT_EQ(r5.value, 0xABCDu);
}

TEST(DecodeDriverEvents, TextsAlwaysEndInsideTheirField) {
  // 520 bytes of text without a terminator: unit 259 is cleared.
  std::u16string full(260, u'X');
  TlvListBuilder b;
  b.Number(0, 1).TextNoNul(4, full).Text(9, u"f").Text(12, u"g");
  DriverEventType3 r3{};
  ASSERT_EQ(DecodeDriverEventType3(ListOf(b), &r3), 1);
  EXPECT_EQ(TextOf(r3.image_path), std::u16string(259, u'X'));

  // An odd byte count fills the low half of the last unit only; a short number only its low
  // bytes.
  TlvListBuilder odd;
  odd.Raw(0, {0x34, 0x12}).Raw(4, {'a', 0, 'b'}).Text(9, u"f").Text(12, u"g");
  DriverEventType3 o{};
  // The preset high half must survive a two-byte number, which is why callers zero the record
  // first.
  o.process_id = 0xFFFF0000u;
  ASSERT_EQ(DecodeDriverEventType3(ListOf(odd), &o), 1);
  EXPECT_EQ(o.process_id, 0xFFFF1234u);
  EXPECT_EQ(o.image_path[0], u'a');
  EXPECT_EQ(o.image_path[1], u'b');
}

}  // namespace
