#include "foundation/codec/message_fields.h"

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/codec/tlv_list_builder.h"

namespace {

// A message: the item count, then the items. Kept in a buffer of char16_t so that text values
// start on 2-byte boundaries as they do in the library's messages.
class Message {
 public:
  Message(std::uint32_t count, const TlvListBuilder& items) {
    TlvListBuilder all;
    all.Word(count);
    bytes_ = all.bytes();
    bytes_.insert(bytes_.end(), items.bytes().begin(), items.bytes().end());
    storage_.resize(bytes_.size() / 2 + 1);
    std::memcpy(storage_.data(), bytes_.data(), bytes_.size());
  }
  const std::uint8_t* data() const { return reinterpret_cast<const std::uint8_t*>(storage_.data()); }
  std::uint64_t size() const { return bytes_.size(); }

 private:
  std::vector<std::uint8_t> bytes_;
  std::vector<char16_t> storage_;
};

TEST(UnpackMessageFields, FillsEachOutputByItsToken) {
  TlvListBuilder items;
  items.Text(1, u"C:\\a.exe").Number(2, 42).TextNoNul(3, u"xyz");
  Message m(3, items);
  const char16_t* text = nullptr;
  std::uint32_t number = 0;
  CountedWideString counted;
  ASSERT_EQ(UnpackMessageFields(m.data(), m.size(), "%ws%d%us", {&text, &number, &counted}), 3);
  EXPECT_EQ(std::u16string(text), u"C:\\a.exe");
  EXPECT_EQ(number, 42u);
  EXPECT_EQ(counted.count, 3);
  EXPECT_EQ(counted.value[0], 'x');
  // The text points into the message itself.
  EXPECT_GE(reinterpret_cast<const std::uint8_t*>(text), m.data());
  EXPECT_LT(reinterpret_cast<const std::uint8_t*>(text), m.data() + m.size());
}

TEST(UnpackMessageFields, RejectsMalformedMessages) {
  const char16_t* t = nullptr;
  std::uint32_t n = 0;
  CountedWideString c;
  TlvListBuilder string_first;
  string_first.Text(1, u"s").Number(2, 1);
  TlvListBuilder runs_past;
  runs_past.Header(2, 100).Word(1);
  TlvListBuilder short_number;
  short_number.Raw(2, {1, 2}).Raw(2, {0, 0, 0, 0, 0});
  TlvListBuilder unterminated;
  unterminated.TextNoNul(1, u"abc").Number(2, 1);
  TlvListBuilder odd_text;
  odd_text.Raw(1, {'a', 0, 0}).Number(2, 1);
  TlvListBuilder header_cut;
  header_cut.Number(2, 1).Word(2);  // 4 bytes where the next 8-byte header should be
  // Counted texts longer than their 16-bit count holds (they wrapped to 0 and to 1).
  TlvListBuilder counted_65536;
  counted_65536.TextNoNul(3, std::u16string(65536, u'a')).Number(2, 1);
  TlvListBuilder counted_65537;
  counted_65537.TextNoNul(3, std::u16string(65537, u'a')).Number(2, 1);

  struct Case {
    const char* what;
    Message message;
    const char* format;
    std::vector<MessageFieldOut> outs;
  } cases[] = {
      {"type does not match the token", Message(2, string_first), "%d%ws", {&n, &t}},
      {"item runs past the message", Message(1, runs_past), "%d", {&n}},
      {"number of 2 bytes", Message(2, short_number), "%d%d", {&n, &n}},
      {"text without a NUL", Message(2, unterminated), "%ws%d", {&t, &n}},
      {"text of an odd length", Message(2, odd_text), "%ws%d", {&t, &n}},
      {"no header left", Message(2, header_cut), "%d%d", {&n, &n}},
      {"unknown token", Message(2, string_first), "%s%d", {&t, &n}},
      {"more items than tokens before trailing text", Message(2, string_first), "%ws\r\n", {&t}},
      {"output of the wrong type", Message(2, string_first), "%ws%d", {&t, &c}},
      {"outputs run out", Message(2, string_first), "%ws%d", {&t}},
      {"counted text of 65,536 characters", Message(2, counted_65536), "%us%d", {&c, &n}},
      {"counted text of 65,537 characters", Message(2, counted_65537), "%us%d", {&c, &n}},
  };
  for (const Case& k : cases) {
    EXPECT_EQ(UnpackMessageFields(k.message.data(), k.message.size(), k.format, k.outs.data(), k.outs.size()), -1)
        << k.what;
  }
}

TEST(UnpackMessageFields, ACountedTextOfTheLongestCountIsRead) {
  TlvListBuilder items;
  items.TextNoNul(3, std::u16string(65535, u'a'));
  Message m(1, items);
  CountedWideString counted;
  ASSERT_EQ(UnpackMessageFields(m.data(), m.size(), "%us", {&counted}), 1);
  EXPECT_EQ(counted.count, 65535);
}

TEST(UnpackMessageFields, ShortOrMissingInputsFail) {
  TlvListBuilder items;
  items.Number(2, 1);
  Message m(1, items);  // 16 bytes
  std::uint32_t n = 0;
  EXPECT_EQ(UnpackMessageFields(m.data(), 12, "%d", {&n}), -1);
  EXPECT_EQ(UnpackMessageFields(m.data(), m.size(), nullptr, {&n}), -1);
  EXPECT_EQ(UnpackMessageFields(nullptr, 100, "%d", {&n}), -1);
  // A size smaller than the message cuts the item off.
  EXPECT_EQ(UnpackMessageFields(m.data(), 15, "%d", {&n}), -1);
}

TEST(UnpackMessageFields, EndsAtTheLastTokenOrWhenTheCountIsUsedUp) {
  TlvListBuilder items;
  items.Number(2, 1).Number(2, 2).Number(2, 3);
  std::uint32_t a = 0, b = 0;
  // The format ends on a token: whatever follows is not read.
  Message three(3, items);
  EXPECT_EQ(UnpackMessageFields(three.data(), three.size(), "%d%d", {&a, &b}), 3);
  EXPECT_EQ(b, 2u);
  // The count is used up before the format: the call returns with the stored count.
  Message one(1, items);
  a = b = 0;
  EXPECT_EQ(UnpackMessageFields(one.data(), one.size(), "%d%d\r\n", {&a, &b}), 1);
  EXPECT_EQ(a, 1u);
  EXPECT_EQ(b, 0u);
  // Trailing text after the last token with exactly as many items as tokens.
  Message two(2, items);
  EXPECT_EQ(UnpackMessageFields(two.data(), two.size(), "%d%d\r\n", {&a, &b}), 2);
}

}  // namespace
