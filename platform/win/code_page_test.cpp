/*
 * Exercises both conversion calls with known text, replacement characters, terminated input, bad
 * arguments and parallel callers. Decode and Encode wrap the usual two-step use, a size query
 * followed by the real call, and turn a failure into the text "<error>" so that tests can compare
 * plain strings. The fixture's ScopedMachine supplies the active and OEM pages that the alias
 * arguments resolve to.
 */
#include "platform/win/code_page.h"

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/win/last_error.h"
#include "platform/win/machine.h"

namespace win {
namespace {

// The input must not be empty, since a count of 0 is itself a failure. The buffer is filled with
// "#" so that a unit counted but not written shows up in the comparison, and the second call must
// return the same count as the query.
std::u16string Decode(UINT cp, const std::string& bytes) {
  const int n = MultiByteToWideChar(cp, 0, bytes.data(), static_cast<int>(bytes.size()), nullptr, 0);
  if (n == 0) return u"<error>";
  std::u16string out(static_cast<std::size_t>(n), u'#');
  EXPECT_EQ(MultiByteToWideChar(cp, 0, bytes.data(), static_cast<int>(bytes.size()), out.data(), n), n);
  return out;
}

// Passes default_char and used to both calls, so the flag seen afterwards is the one from the real
// conversion.
std::string Encode(UINT cp, const std::u16string& text, const char* default_char = nullptr,
                   BOOL* used = nullptr) {
  const int n = WideCharToMultiByte(cp, 0, text.data(), static_cast<int>(text.size()), nullptr, 0,
                                    default_char, used);
  if (n == 0) return "<error>";
  std::string out(static_cast<std::size_t>(n), '#');
  EXPECT_EQ(WideCharToMultiByte(cp, 0, text.data(), static_cast<int>(text.size()), out.data(), n,
                                default_char, used),
            n);
  return out;
}

class CodePageTest : public testing::Test {
 protected:
  // Built anew for each test, so pages changed through settings() do not carry over.
  ScopedMachine machine_;
};

TEST_F(CodePageTest, PagesBothWays) {
  // Each row runs in both directions, so its bytes must be exactly what the page produces for that
  // text. The row with an embedded NUL gives its length, as the literal would otherwise end at the
  // zero.
  const struct {
    UINT cp;
    std::string bytes;
    std::u16string text;
  } cases[] = {
      {CP_ACP, "caf\xE9 \x80", u"caf\u00E9 \u20AC"},  // the machine's default: 1252
      {CP_THREAD_ACP, "\x80", u"\u20AC"},
      {CP_OEMCP, "\x82\xB0", u"\u00E9\u2591"},  // 437
      {1252, std::string("a\0b", 3), std::u16string(u"a\0b", 3)},
      {936, "\xD6\xD0\xCE\xC4", u"\u4E2D\u6587"},
      {932, "\x93\xFA\x96\x7B", u"\u65E5\u672C"},
      {28591, "\xFF", u"\u00FF"},
      {20127, "abc", u"abc"},
      {CP_UTF8, "\xC3\xA9\xF0\x9F\x98\x80", u"\u00E9\xD83D\xDE00"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Decode(c.cp, c.bytes), c.text) << c.cp;
    EXPECT_EQ(Encode(c.cp, c.text), c.bytes) << c.cp;
  }
}

TEST_F(CodePageTest, ActivePageIsAMachineSetting) {
  EXPECT_EQ(GetACP(), 1252u);
  EXPECT_EQ(GetOEMCP(), 437u);
  machine_->settings().active_code_page = 936;
  EXPECT_EQ(GetACP(), 936u);
  EXPECT_EQ(Decode(CP_ACP, "\xD6\xD0"), u"\u4E2D");
  machine_->settings().active_code_page = CP_UTF8;
  EXPECT_EQ(Decode(CP_ACP, "\xC3\xA9"), u"\u00E9");
  // The alias resolves to itself and is then refused, so even plain ASCII fails.
  machine_->settings().active_code_page = CP_ACP;  // a profile that names no real page
  EXPECT_EQ(Decode(CP_ACP, "a"), u"<error>");
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST_F(CodePageTest, UnrepresentableCharactersBecomeTheDefault) {
  BOOL used = FALSE;
  EXPECT_EQ(Encode(1252, u"a\u4E2Db", nullptr, &used), "a?b");
  EXPECT_EQ(used, TRUE);
  // The flag is still TRUE from the call above, so this shows that a clean conversion writes
  // FALSE.
  EXPECT_EQ(Encode(1252, u"ab", nullptr, &used), "ab");
  EXPECT_EQ(used, FALSE);
  EXPECT_EQ(Encode(1252, u"a\u4E2D", "_"), "a_");
  // A pair the page lacks is one character; a lone surrogate is one too.
  EXPECT_EQ(Encode(1252, u"\xD83D\xDE00|\xD800|\xDC00"), "?|?|?");
  // The high surrogate is the last unit, so there is no partner to look at and the input ends in
  // the middle of a character.
  EXPECT_EQ(Encode(1252, std::u16string(u"x\xD800", 2)), "x?");
  // UTF-8 has its own replacement and takes no default character.
  EXPECT_EQ(Encode(CP_UTF8, std::u16string(u"\xD800", 1)), "\xEF\xBF\xBD");
  EXPECT_EQ(Encode(CP_UTF8, u"a", "?"), "<error>");
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST_F(CodePageTest, UndefinedBytesBecomeQuestionMarks) {
  // Page 1252 leaves 0x81 undefined; only that byte is replaced and the "z" after it survives.
  EXPECT_EQ(Decode(1252, "a\x81z"), u"a?z");
  EXPECT_EQ(Decode(936, "a\xD6"), u"a?");  // a lead byte cut off by the end
  EXPECT_EQ(Decode(CP_UTF8, "\xC3"), u"?");
}

TEST_F(CodePageTest, TerminatedInputsCountTheirTerminator) {
  char16_t wide[8];
  // Three letters and the terminator make 4, and the query and the real call must agree.
  EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, "abc", -1, nullptr, 0), 4);
  EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, "abc", -1, wide, 8), 4);
  EXPECT_EQ(std::u16string(wide), u"abc");
  char narrow[8];
  // U+00E9 takes two bytes in UTF-8, and the terminator makes three.
  EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, u"\u00E9", -1, nullptr, 0, nullptr, nullptr), 3);
  EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, u"\u00E9", -1, narrow, 8, nullptr, nullptr), 3);
  EXPECT_STREQ(narrow, "\xC3\xA9");
}

TEST_F(CodePageTest, Failures) {
  // Two elements are enough for the one-character cases and one short for "abc", which needs
  // three.
  char16_t wide[2];
  char narrow[2];
  const struct {
    const char* name;
    // Wrapping each call lets both functions share one table and delays the call until the loop
    // has cleared the last error.
    std::function<int()> call;
    DWORD error;
  } cases[] = {
      {"null input", [&] { return MultiByteToWideChar(CP_ACP, 0, nullptr, 3, wide, 2); }, ERROR_INVALID_PARAMETER},
      {"zero count", [&] { return MultiByteToWideChar(CP_ACP, 0, "a", 0, wide, 2); }, ERROR_INVALID_PARAMETER},
      {"count below -1", [&] { return MultiByteToWideChar(CP_ACP, 0, "a", -2, wide, 2); }, ERROR_INVALID_PARAMETER},
      {"null output", [&] { return MultiByteToWideChar(CP_ACP, 0, "a", 1, nullptr, 2); }, ERROR_INVALID_PARAMETER},
      {"unknown page", [&] { return MultiByteToWideChar(4242, 0, "a", 1, wide, 2); }, ERROR_INVALID_PARAMETER},
      {"utf-16 page", [&] { return MultiByteToWideChar(1200, 0, "a", 1, wide, 2); }, ERROR_INVALID_PARAMETER},
      {"utf-8 flags", [&] { return MultiByteToWideChar(CP_UTF8, MB_PRECOMPOSED, "a", 1, wide, 2); },
       ERROR_INVALID_FLAGS},
      {"unknown flags", [&] { return MultiByteToWideChar(1252, 0x40, "a", 1, wide, 2); }, ERROR_INVALID_FLAGS},
      {"short output", [&] { return MultiByteToWideChar(1252, 0, "abc", 3, wide, 2); }, ERROR_INSUFFICIENT_BUFFER},
      {"wide null input", [&] { return WideCharToMultiByte(CP_ACP, 0, nullptr, 1, narrow, 2, nullptr, nullptr); },
       ERROR_INVALID_PARAMETER},
      {"wide unknown page", [&] { return WideCharToMultiByte(4242, 0, u"a", 1, narrow, 2, nullptr, nullptr); },
       ERROR_INVALID_PARAMETER},
      {"wide flags", [&] { return WideCharToMultiByte(1252, 0x1, u"a", 1, narrow, 2, nullptr, nullptr); },
       ERROR_INVALID_FLAGS},
      {"wide short output", [&] { return WideCharToMultiByte(CP_UTF8, 0, u"\u00E9", 1, narrow, 1, nullptr, nullptr); },
       ERROR_INSUFFICIENT_BUFFER},
  };
  for (const auto& c : cases) {
    // Without this, a case that failed to set an error could pass on the code left by the one
    // before.
    SetLastError(0);
    EXPECT_EQ(c.call(), 0) << c.name;
    EXPECT_EQ(GetLastError(), c.error) << c.name;
  }
}

TEST_F(CodePageTest, ConvertsFromManyThreadsAtOnce) {
  std::vector<std::thread> threads;
  // Each thread counts in its own element, so the counters need no lock; they are read only after
  // the joins.
  std::vector<int> failures(8, 0);
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&failures, i] {
      for (int k = 0; k < 300; ++k) {
        char16_t out[8];
        // Even threads use 1252 and odd ones 936, so a conversion state shared between calls would
        // mix the pages. Either input is one character plus its terminator, hence 2. The pages are
        // given by number, so no thread looks up the machine's active page.
        const int n = MultiByteToWideChar(i % 2 ? 936 : 1252, 0, i % 2 ? "\xD6\xD0" : "\x80", -1, out, 8);
        if (n != 2 || out[0] != (i % 2 ? u'\u4E2D' : u'\u20AC')) ++failures[i];
      }
    });
  }
  for (auto& t : threads) t.join();
  for (int f : failures) EXPECT_EQ(f, 0);
}

}  // namespace
}  // namespace win
