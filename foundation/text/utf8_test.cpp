#include "foundation/text/utf8.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace KVStringUtils {
namespace {

struct DecodeCase {
  const char* name;
  std::vector<unsigned char> bytes;
  std::u16string units;  // what the bytes decode to, up to a stop
  // Includes a NUL that stops decoding: 41 00 42 gives one unit but consumes 2 bytes.
  std::size_t consumed;  // bytes taken by the write mode
};

// Each case's bytes live in a vector of exactly their size, so the sanitizer build catches a read
// of a continuation byte past the input.
const DecodeCase kDecodeCases[] = {
    {"two_byte", {0xC3, 0xA9}, u"\u00E9", 2},
    {"missing_trail_kept", {0xC3, 0x41}, u"?A", 2},
    {"nul_stops", {0x41, 0x00, 0x42}, u"A", 2},
    {"overlong_nul_stops", {0xC0, 0x80, 0x41}, u"", 2},
    {"overlong_accepted", {0xC1, 0x81}, u"A", 2},
    {"encoded_surrogate_accepted", {0xED, 0xA0, 0x80}, u"\xD800", 3},
    {"four_byte_pair", {0xF0, 0x9F, 0x98, 0x80}, u"\xD83D\xDE00", 4},
    {"above_10ffff", {0xF4, 0x90, 0x80, 0x80, 0x41}, u"?A", 5},
    {"max_payload", {0xF7, 0xBF, 0xBF, 0xBF}, u"?", 4},
    {"invalid_lead_f8", {0xF8, 0x41}, u"?A", 2},
    {"invalid_lead_ff", {0xFF}, u"?", 1},
    {"stray_continuation", {0x80, 0x41}, u"?A", 2},
    {"truncated_three", {0xE2, 0x82}, u"?", 2},
    {"truncated_three_then_ascii", {0xE2, 0x82, 0x41}, u"?A", 3},
    {"truncated_four", {0xF0, 0x9F, 0x98}, u"?", 3},
    {"three_byte", {0xE2, 0x82, 0xAC}, u"\u20AC", 3},
};

class Utf8DecodeTest : public testing::TestWithParam<DecodeCase> {};

TEST_P(Utf8DecodeTest, CountAndConvertAgree) {
  const DecodeCase& c = GetParam();
  std::vector<char> in(c.bytes.begin(), c.bytes.end());
  const std::size_t count = Utf8ToUtf16(in.size(), nullptr, 0, in.data());
  EXPECT_EQ(count, c.units.size());
  // One unit more than the count, for the terminator. The '#' fill makes the final check for 0
  // prove that the terminator was really written.
  std::vector<char16_t> out(count + 1, u'#');
  EXPECT_EQ(Utf8ToUtf16(in.size(), out.data(), out.size(), in.data()), c.consumed);
  EXPECT_EQ(std::u16string(out.data(), count), c.units);
  EXPECT_EQ(out[count], 0);
}

INSTANTIATE_TEST_SUITE_P(Cases, Utf8DecodeTest, testing::ValuesIn(kDecodeCases),
                         [](const testing::TestParamInfo<DecodeCase>& i) { return i.param.name; });

TEST(Utf8Test, EveryTruncationCountsWhatItConverts) {
  const std::string text = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80z";
  // Cuts fall inside sequences too: at n = 5 the input ends after E2 82, which still consumes all
  // 5 bytes and becomes one "?", giving 3 units.
  for (std::size_t n = 0; n <= text.size(); ++n) {
    std::vector<char> in(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(n));
    const std::size_t count = Utf8ToUtf16(n, nullptr, 0, in.data());
    std::vector<char16_t> out(count + 1, u'#');
    const std::size_t consumed = Utf8ToUtf16(n, out.data(), out.size(), in.data());
    EXPECT_EQ(consumed, n) << n;
    EXPECT_EQ(std::char_traits<char16_t>::length(out.data()), count) << n;
  }
}

TEST(Utf8Test, WriteModeKeepsToCapacityAndNeverSplitsAPair) {
  const std::string text = "ab\xF0\x9F\x98\x80";
  // The text needs 4 units plus a terminator, so no call here can fit it whole.
  char16_t out[4] = {u'#', u'#', u'#', u'#'};
  // Room for "ab" and the terminator only: the pair is left out whole.
  EXPECT_EQ(Utf8ToUtf16(text.size(), out, 3, text.data()), 2u);
  EXPECT_EQ(std::u16string(out), u"ab");
  EXPECT_EQ(Utf8ToUtf16(text.size(), out, 0, text.data()), 0u);
  EXPECT_EQ(out[0], u'a');  // capacity 0 wrote nothing
  // A null input gives 0 even though the stated length is 3.
  EXPECT_EQ(Utf8ToUtf16(3, nullptr, 0, nullptr), 0u);
}

TEST(Utf8Test, EncodesPairsAndReplacesLoneSurrogates) {
  EXPECT_EQ(WStringToUtf8(u""), "");
  EXPECT_EQ(WStringToUtf8(u"A\u00E9\u20AC\xD83D\xDE00"), "A\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80");
  // The "x" keeps the high and low surrogates from forming a pair, so each turns into the three
  // bytes of U+FFFD.
  EXPECT_EQ(WStringToUtf8(std::u16string(u"\xD800x\xDC00", 3)), "\xEF\xBF\xBDx\xEF\xBF\xBD");
  EXPECT_EQ(WideToUtf8(nullptr), "");
  EXPECT_EQ(WideToUtf8(u"C:\\a"), "C:\\a");
}

TEST(Utf8Test, StringFormDecodesEverythingIncludingNul) {
  // The explicit length 5 keeps the bytes after the NUL, which the string form decodes where
  // Utf8ToUtf16 would stop; the cut-off C3 at the end gives "?".
  const std::string bytes("a\0\xC3\xA9\xC3", 5);
  EXPECT_EQ(Utf8ToWString(bytes), std::u16string(u"a\0\u00E9?", 4));
  const std::u16string text = u"C:\\Program Files\\\u00E9\xD83D\xDE00";
  EXPECT_EQ(Utf8ToWString(WStringToUtf8(text)), text);
}

// A record's fixed text field cuts on a character boundary, and drops a character that an
// earlier cut left incomplete.
TEST(Utf8Test, CutsAtACharacterBoundaryWithinTheLimit) {
  const std::string e_acute = "\xC3\xA9";         // 2 bytes
  const std::string euro = "\xE2\x82\xAC";        // 3 bytes
  const std::string clef = "\xF0\x9D\x84\x9E";    // 4 bytes
  struct Case {
    std::string text;
    std::size_t limit;
    std::string cut;
  } cases[] = {
      {"plain", 259, "plain"},
      {std::string(300, 'a'), 259, std::string(259, 'a')},
      {"ab" + e_acute, 3, "ab"},
      {"ab" + e_acute, 4, "ab" + e_acute},
      {"a" + euro, 2, "a"},
      {"a" + euro, 3, "a"},
      {"a" + euro, 4, "a" + euro},
      {clef + clef, 7, clef},
      {"x" + clef.substr(0, 3), 259, "x"},  // incomplete already
      {"x" + euro.substr(0, 1), 259, "x"},
      {"x\x80\x80", 259, "x\x80\x80"},      // stray continuation bytes: nothing to mend
      {"", 259, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Utf8CutAtCharacter(c.text, c.limit), c.cut) << c.text << " / " << c.limit;
  }
  // 150 two-byte characters: 259 bytes would end inside the 130th.
  std::string long_text;
  for (int i = 0; i < 150; ++i) long_text += e_acute;
  EXPECT_EQ(Utf8CutAtCharacter(long_text, 259).size(), 258u);
}

}  // namespace
}  // namespace KVStringUtils
