/*
 * Runs the composite formatter in both of its output modes and compares the text it leaves behind.
 * Grown formats through an allocator-backed string, Fixed into a buffer with a guard unit behind
 * it, and both take argument lists made by ListOf. LeadingCount supplies the argument count that
 * FormatComposite expects from its caller. LimitedAllocator caps the block size, so that growth
 * can be made to fail at a known point.
 */
#include "foundation/text/composite_format.h"

#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "platform/win/machine.h"

namespace KVStringUtils {
namespace {

// Unused places point at the empty argument, so LeadingCount can read a type from them. The list
// stores only pointers: the arguments must outlive it, and there may be at most ten.
FormatArgList ListOf(std::initializer_list<const FormatArg*> given) {
  FormatArgList args;
  args.fill(&kEmptyFormatArg);
  std::size_t i = 0;
  for (const FormatArg* a : given) args[i++] = a;
  return args;
}

// Stops at the first empty place, as FormatCompositeAlloc does. A result of 0 turns placeholder
// handling off altogether.
int LeadingCount(const FormatArgList& args) {
  int n = 0;
  while (n < 10 && args[n] && args[n]->type != kFormatEmpty) ++n;
  return n;
}

// Formats through a growing std::u16string.
std::u16string Grown(const char16_t* pattern, const FormatArgList& args) {
  CStdWStringAllocator alloc;
  char16_t* buf = nullptr;
  const int n = FormatComposite(args, &alloc, &buf, 0, pattern, LeadingCount(args));
  EXPECT_GE(n, 0);
  // EXPECT_GE does not stop the function, so this return keeps -1 from being cast to a huge length
  // below.
  if (n < 0) return u"<failed>";
  EXPECT_EQ(alloc.text().size(), static_cast<std::size_t>(n) + 1);  // fitted to the text
  return std::u16string(buf, static_cast<std::size_t>(n));
}

// Formats into a fixed buffer of `capacity` units.
std::u16string Fixed(const char16_t* pattern, const FormatArgList& args, int capacity) {
  // The extra unit behind the capacity is the guard; it must still be '#' after the call.
  std::u16string storage(static_cast<std::size_t>(capacity) + 1, u'#');
  char16_t* buf = storage.data();
  const int n = FormatComposite(args, nullptr, &buf, capacity, pattern, LeadingCount(args));
  // At most capacity - 1 units of text fit, because the terminator takes one.
  EXPECT_LE(n, capacity - 1);
  EXPECT_EQ(storage[static_cast<std::size_t>(n)], 0);
  EXPECT_EQ(storage[static_cast<std::size_t>(capacity)], u'#');  // nothing past the capacity
  return std::u16string(buf, static_cast<std::size_t>(n));
}

class CompositeFormatTest : public testing::Test {
 protected:
  win::ScopedMachine machine_;
};

TEST_F(CompositeFormatTest, PatternCases) {
  const FormatArg folder = FormatArg::Wide(u"C:\\Program Files\\Varnholt");
  const FormatArg file = FormatArg::Wide(u"HipsPolicyEx.dat");
  const FormatArg v42 = FormatArg::Int32(42);
  const FormatArg v255 = FormatArg::UInt32(255);
  const FormatArg neg = FormatArg::Int32(-42);
  const FormatArg big = FormatArg::UInt64(0x123456789ABCDEF0ull);
  const FormatArg width7 = FormatArg::Int32(7);
  const FormatArg pi = FormatArg::Double(3.14159);
  const FormatArg letter = FormatArg::Int32(0x41);
  // Supplies the precision for "{0:f*1}", which prints 3.14159 with three decimals as 3.142.
  const FormatArg three = FormatArg::Int32(3);
  // In "[{0,*1}]" the width is read from argument 1, here 7, so "42" gets five blanks in front.
  // Under "u" the 32 bits of -42 print as 4294967296 - 42 = 4294967254. In "x{0" no closing brace
  // is found, so formatting ends after the "x" but still succeeds.
  const struct {
    const char16_t* pattern;
    FormatArgList args;
    std::u16string expected;
  } cases[] = {
      {u"{0}\\antivirus\\{1}", ListOf({&folder, &file}), u"C:\\Program Files\\Varnholt\\antivirus\\HipsPolicyEx.dat"},
      {u"a{{b}}c", ListOf({&v42}), u"a{b}c"},
      {u"a}b", ListOf({&v42}), u"ab"},
      {u"x{0", ListOf({&v42}), u"x"},
      {u"{0,5:d}", ListOf({&v42}), u"   42"},
      {u"{0,-5:d}|", ListOf({&v42}), u"42   |"},
      {u"{0,5:d0}", ListOf({&v42}), u"00042"},
      {u"{0,-5:d0}|", ListOf({&v42}), u"42   |"},  // zeros only with a positive width
      {u"{0:x}", ListOf({&v255}), u"ff"},
      {u"{0:X}", ListOf({&v255}), u"FF"},
      {u"{0}", ListOf({&v255}), u"255"},
      {u"{0}", ListOf({&neg}), u"-42"},
      {u"{0:u}", ListOf({&neg}), u"4294967254"},
      {u"{0:d+}", ListOf({&v42}), u"+42"},
      {u"{0,6:d+0}", ListOf({&v42}), u"+00042"},
      {u"{0:x+}", ListOf({&v42}), u"2a"},  // the sign flag only follows "d"
      {u"{0:X}", ListOf({&big}), u"123456789ABCDEF0"},
      {u"{0:c}", ListOf({&letter}), u"A"},
      {u"{0:q}", ListOf({&v42}), u""},  // unlisted letter
      {u"[{5}]", ListOf({&v42}), u"[]"},  // an empty place
      {u"[{12}]", ListOf({&v42}), u"[]"},  // outside 0 to 9
      {u"[{}]", ListOf({&v42}), u"[]"},
      {u"[{0,*1}]", ListOf({&v42, &width7}), u"[     42]"},
      {u"[{0:d@ignored}]", ListOf({&v42}), u"[42]"},
      {u"{0:f2}", ListOf({&pi}), u"3.14"},
      {u"{0}", ListOf({&pi}), u"3.141590"},
      {u"{0:e1}", ListOf({&pi}), u"3.1e+00"},
      {u"{0:f*1}", ListOf({&pi, &three}), u"3.142"},
      {u"{0:d}", ListOf({&pi}), u""},  // no integer letters for a double
      {u"{1}{0}", ListOf({&file, &v42}), u"42HipsPolicyEx.dat"},
      {u"\xD83D\xDE00{0}", ListOf({&v42}), u"\xD83D\xDE00" u"42"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Grown(c.pattern, c.args), c.expected) << testing::PrintToString(std::u16string(c.pattern));
  }
}

TEST_F(CompositeFormatTest, WithoutArgumentsThePatternIsCopiedUnchanged) {
  // With a count of 0 braces are ordinary text, so even the doubled one stays doubled.
  EXPECT_EQ(Grown(u"{0} a}b {{", ListOf({})), u"{0} a}b {{");
  // The count is of leading arguments: an empty first place stops it.
  EXPECT_EQ(FormatWString(u"{1}", nullptr, &kEmptyFormatArg), u"{1}");
}

TEST_F(CompositeFormatTest, OverlongPlaceholderEndsTheOutput) {
  const FormatArg v = FormatArg::Int32(1);
  // The body is "0," plus 253 zeros, 255 units in all and one below the limit. The zeros read as
  // width 0, so the argument prints as a plain "1".
  const std::u16string body255 = u"{0," + std::u16string(253, u'0') + u"}";   // body of 255
  const std::u16string body256 = u"{0," + std::u16string(254, u'0') + u"}";   // body of 256
  EXPECT_EQ(Grown((u"a" + body255 + u"b").c_str(), ListOf({&v})), u"a1b");
  // A body of 256 units ends the formatting: the "a" already written is kept, and the "b" is never
  // reached.
  EXPECT_EQ(Grown((u"a" + body256 + u"b").c_str(), ListOf({&v})), u"a");
}

TEST_F(CompositeFormatTest, PrintfWidthCountsAsAtMost255) {
  const FormatArg v = FormatArg::Int32(7);
  const FormatArg s = FormatArg::Wide(u"x");
  // The width 300 is cut to 255 for a number, which gives 254 zeros and the "7".
  EXPECT_EQ(Grown(u"{0,300:d0}", ListOf({&v})), std::u16string(254, u'0') + u"7");
  EXPECT_EQ(Grown(u"{0,300}", ListOf({&s})).size(), 300u);  // strings take the whole width
}

TEST_F(CompositeFormatTest, NullPointersGiveEmptyText) {
  const FormatArg wide = FormatArg::Wide(nullptr);
  const FormatArg narrow = FormatArg::Narrow(nullptr);
  const FormatArg time = FormatArg::SystemTime(nullptr);
  // The width still applies to an empty text, so the third placeholder gives three blanks.
  EXPECT_EQ(Grown(u"[{0}][{1}][{2,3}]", ListOf({&wide, &narrow, &time})), u"[][][   ]");
}

TEST_F(CompositeFormatTest, NarrowStringsConvertFromTheirCodePage) {
  const FormatArg ansi = FormatArg::Narrow("caf\xE9");
  // The same word as above in UTF-8, where the last letter takes the two bytes C3 A9; 65001 is the
  // code page number of UTF-8.
  const FormatArg utf8 = FormatArg::Narrow("caf\xC3\xA9");
  const FormatArg page = FormatArg::UInt32(65001);
  EXPECT_EQ(Grown(u"{0}", ListOf({&ansi})), u"caf\u00E9");
  EXPECT_EQ(Grown(u"{0:65001}", ListOf({&utf8})), u"caf\u00E9");
  // "*1" takes the code page from argument 1 instead of from digits in the pattern.
  EXPECT_EQ(Grown(u"{0:*1}", ListOf({&utf8, &page})), u"caf\u00E9");
  EXPECT_EQ(Grown(u"[{0:4242}]", ListOf({&ansi})), u"[]");  // unknown page: empty text
}

TEST_F(CompositeFormatTest, FixedBufferCutsWithoutSplittingAPair) {
  const FormatArg v = FormatArg::Int32(1);
  const FormatArg pair_text = FormatArg::Wide(u"ab\xD83D\xDE00" u"cd");
  // Capacity 5 leaves room for 4 units. After "abc" a pair would need 3 + 2 = 5, so neither half
  // is written; capacity 6 takes it whole. In "x{0,6}" the value needs five blanks of padding, but
  // only three fit after the "x", so the output ends before the digit.
  const struct {
    const char16_t* pattern;
    FormatArgList args;
    int capacity;
    std::u16string expected;
  } cases[] = {
      {u"abcdefg", ListOf({&v}), 5, u"abcd"},
      {u"abcdefg", ListOf({}), 5, u"abcd"},
      {u"abc\xD83D\xDE00", ListOf({&v}), 5, u"abc"},  // the pair does not fit in 4 and is left out
      {u"abc\xD83D\xDE00", ListOf({&v}), 6, u"abc\xD83D\xDE00"},
      {u"{0}", ListOf({&pair_text}), 4, u"ab"},
      {u"{0}", ListOf({&pair_text}), 5, u"ab\xD83D\xDE00"},
      {u"{0}z", ListOf({&pair_text}), 7, u"ab\xD83D\xDE00" u"cd"},  // the literal no longer fits
      {u"x{0,6}", ListOf({&v}), 5, u"x   "},
      {u"", ListOf({&v}), 1, u""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Fixed(c.pattern, c.args, c.capacity), c.expected)
        << testing::PrintToString(std::u16string(c.pattern)) << " capacity " << c.capacity;
  }
}

TEST_F(CompositeFormatTest, PathIntoThePolicyLoadersFieldKeeps258Units) {
  const std::u16string path(300, u'p');
  const FormatArg arg = FormatArg::Wide(path.c_str());
  // One of the 259 units goes to the terminator, so 258 of the 300 remain.
  EXPECT_EQ(Fixed(u"{0}", ListOf({&arg}), 259), std::u16string(258, u'p'));
}

TEST_F(CompositeFormatTest, FixedModeWithoutRoomWritesNothing) {
  const FormatArg v = FormatArg::Int32(1);
  char16_t one = u'#';
  char16_t* buf = &one;
  // With capacity 0 there is no room even for a terminator, so the unit must stay untouched.
  EXPECT_EQ(FormatComposite(ListOf({&v}), nullptr, &buf, 0, u"abc", 1), 0);
  EXPECT_EQ(one, u'#');
  char16_t* none = nullptr;
  // A null block counts as capacity 0, whatever number is passed, and gives 0; only a null
  // `buffer` pointer, as in the next call, gives -1.
  EXPECT_EQ(FormatComposite(ListOf({&v}), nullptr, &none, 10, u"abc", 1), 0);
  EXPECT_EQ(FormatComposite(ListOf({&v}), nullptr, nullptr, 10, u"abc", 1), -1);
}

// Grows like the base allocator but fails once a block would pass `limit_` bytes.
class LimitedAllocator : public CFormatStringAllocator {
 public:
  explicit LimitedAllocator(std::size_t limit) : limit_(limit) {}
  bool Realloc(char16_t** buffer, std::size_t bytes) override {
    ++calls_;
    // Refuses without touching the block, so the caller's pointer stays valid and still has to be
    // released.
    if (bytes > limit_) return false;
    return CFormatStringAllocator::Realloc(buffer, bytes);
  }
  int calls() const { return calls_; }

 private:
  std::size_t limit_;
  int calls_ = 0;
};

TEST_F(CompositeFormatTest, AllocatorFailureGivesMinusOneAndNull) {
  const FormatArg v = FormatArg::Wide(u"0123456789");
  // 16 bytes hold 8 units. The first "{0}" already asks for 10 units plus the growth step of 4, 28
  // bytes, so the very first request is refused.
  LimitedAllocator small(16);
  char16_t* buf = nullptr;
  EXPECT_EQ(FormatComposite(ListOf({&v}), &small, &buf, 0, u"{0}{0}", 1), -1);
  // The caller releases whatever block remains after a failure. Here none was allocated, and
  // freeing null does nothing.
  std::free(buf);
  LimitedAllocator alloc_small(16);
  EXPECT_EQ(FormatCompositeAlloc(&v, nullptr, &alloc_small, u"{0}{0}"), nullptr);
  // A huge field width is a failing allocation, not an overflow.
  const FormatArg w = FormatArg::Int32(0x7FFFFFFF);
  const FormatArg s = FormatArg::Wide(u"x");
  // The width plus the growth step exceeds the largest block the formatter will request, so it
  // gives up before calling the allocator. The sum is held in 64 bits and cannot wrap.
  EXPECT_EQ(FormatWString(u"{0,*1}", &s, &w), u"");
}

TEST_F(CompositeFormatTest, AllocatorGrowsFromNothingAndFitsTheResult) {
  // A null block with a stale capacity is grown from nothing, never written through.
  const FormatArg one = FormatArg::Int32(1);
  CStdWStringAllocator grow;
  char16_t* none = nullptr;
  // The null block resets the capacity from 50 to 0. The "x" then grows the block to 4 units,
  // which also has room for the "1", and the end fits it to 3 with the terminator.
  EXPECT_EQ(FormatComposite(ListOf({&one}), &grow, &none, 50, u"x{0}", 1), 2);
  EXPECT_EQ(grow.text(), std::u16string(u"x1\0", 3));

  const FormatArg v = FormatArg::Wide(u"abc");
  LimitedAllocator alloc(1 << 20);
  char16_t* text = FormatCompositeAlloc(&v, nullptr, &alloc, u"<{0}> literal text that grows");
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(std::u16string(text), u"<abc> literal text that grows");
  // The output outgrows its early blocks, and the final fitting is one more request.
  EXPECT_GT(alloc.calls(), 1);
  // LimitedAllocator passes its requests on to the base allocator, whose blocks are released with
  // std::free.
  std::free(text);
  // Without an allocator the base one is used and the block is the caller's.
  char16_t* heap = FormatCompositeAlloc(&v, &v, nullptr, u"{0}-{1}");
  ASSERT_NE(heap, nullptr);
  EXPECT_EQ(std::u16string(heap), u"abc-abc");
  std::free(heap);
}

TEST_F(CompositeFormatTest, FormatWStringKeepsEmbeddedNul) {
  const FormatArg zero = FormatArg::Int32(0);
  // "c" turns 0 into a real NUL unit inside the text. The length comes from the string's size, not
  // from a search for the terminator, so the "b" behind it survives.
  EXPECT_EQ(FormatWString(u"a{0:c}b", &zero), std::u16string(u"a\0b", 3));
  // A null pattern succeeds with a block that holds only the terminator, and removing that leaves
  // the empty string.
  EXPECT_EQ(FormatWString(nullptr, &zero), u"");
}

}  // namespace
}  // namespace KVStringUtils
