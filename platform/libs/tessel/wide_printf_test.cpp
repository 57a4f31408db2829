#include "platform/libs/tessel/wide_printf.h"

#include <cstdarg>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

std::u16string F(const char16_t* format, ...) {
  va_list args;
  va_start(args, format);
  std::u16string out = tessel::FormatWideV(format, args);
  va_end(args);
  return out;
}

struct Case {
  std::u16string got;
  std::u16string want;
};

TEST(WidePrintf, ConversionsTheCallersUse) {
  const std::uint32_t dword = 0xFFFFFFFFu;
  const std::vector<Case> cases = {
      {F(u"\"%s\" %s", u"C:\\a b\\OrvRtp.exe", u"-i"), u"\"C:\\a b\\OrvRtp.exe\" -i"},
      {F(u"%ls|%ws", u"wide", u"w"), u"wide|w"},
      {F(u"%hs|%S", "narrow", "caf\xc3\xa9"), u"narrow|caf\u00e9"},
      {F(u"[%d] [%i] [%u]", -42, 7, dword), u"[-42] [7] [4294967295]"},
      {F(u"%x %X %08X %#x", 0xBEEFu, 0xBEEFu, 0x1Au, 255u), u"beef BEEF 0000001A 0xff"},
      {F(u"%c%c%%", u'O', 0x263A), u"O\u263A%"},
      {F(u"[%5d][%-5d][%05d][%+d][% d]", 42, 42, -42, 3, 3), u"[   42][42   ][-0042][+3][ 3]"},
      {F(u"[%8s][%-6s][%.3s]", u"abc", u"ab", u"abcdef"), u"[     abc][ab    ][abc]"},
      {F(u"[%*d][%-*d][%.*s]", 4, 7, 3, 1, 2, u"xyz"), u"[   7][1  ][xy]"},
      {F(u"%.4d|%.0d|", 5, 0), u"0005||"},
      // "l" keeps a value 32-bit, as long is on Windows; "I64" and "ll" take 64 bits.
      {F(u"%lu %ld %lx", dword, -1, dword), u"4294967295 -1 ffffffff"},
      {F(u"%I64u %lld %llX", std::uint64_t{1} << 40, -(1LL << 40), 0xABCDEF0123ULL),
       u"1099511627776 -1099511627776 ABCDEF0123"},
      {F(u"%hd %hu %hhu", 70000, 70000, 300), u"4464 4464 44"},
      {F(u"%zu %Iu", std::size_t{12}, std::size_t{13}), u"12 13"},
      {F(u"%o %#o", 8u, 8u), u"10 010"},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(cases[i].got, cases[i].want) << "case " << i;
}

TEST(WidePrintf, OddInputIsCopiedOrShownNeverFollowed) {
  const std::vector<Case> cases = {
      {F(u"[%s|%hs]", static_cast<const char16_t*>(nullptr), static_cast<const char*>(nullptr)), u"[(null)|(null)]"},
      // Unknown conversions stand as written and take no argument: the next one still gets its own.
      {F(u"%y %d", 9), u"%y 9"},
      {F(u"50%"), u"50%"},
      {F(u"no conversions"), u"no conversions"},
      // %n is never honoured: nothing is written through an argument.
      {F(u"%n|%d", 4), u"%n|4"},
      // A width beyond reason is capped instead of asking for gigabytes.
      {F(u"%1000000000d", 1).substr(0, 3), u"   "},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(cases[i].got, cases[i].want) << "case " << i;
  EXPECT_LE(F(u"%1000000000d", 1).size(), 65536u);
  EXPECT_EQ(F(nullptr), u"");
  // A precision bounds how far a text is read, so an unterminated one is safe with it.
  const char16_t unterminated[3] = {u'a', u'b', u'c'};
  EXPECT_EQ(F(u"%.3s", unterminated), u"abc");
}

}  // namespace
