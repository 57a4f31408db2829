// The locale-dependent format letters of the composite formatter, and the user-locale calls of
// the simulated machine behind them.
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "foundation/text/composite_format.h"
#include "platform/win/clock.h"
#include "platform/win/last_error.h"
#include "platform/win/machine.h"
#include "platform/win/user_locale.h"

namespace KVStringUtils {
namespace {

// The framework builds a new fixture for each test, and with it a new machine_, so a time zone set
// in one test does not reach the next. The win:: calls take no machine argument; they rely on the
// scoped one being in place.
class LocaleFormatTest : public testing::Test {
 protected:
  std::u16string Format(const char16_t* pattern, const FormatArg& arg) { return FormatWString(pattern, &arg); }

  win::ScopedMachine machine_;
};

// The size letters round differently: 2400016 / 1048576 is 2.288 and "f" cuts it to 2.28, while
// 1234567890 / 1024 is 1205632.7 and "k" goes up to 1,205,633. For "t2", 74 seconds are 1 min 14
// sec, and keeping two significant digits turns 14 into 10.
TEST_F(LocaleFormatTest, IntegerLetters) {
  const struct {
    const char16_t* pattern;
    FormatArg arg;
    std::u16string expected;
  } cases[] = {
      {u"{0:n}", FormatArg::Int32(1234567), u"1,234,567"},
      {u"{0:n}", FormatArg::Int32(-1234), u"-1,234"},
      {u"{0:n}", FormatArg::UInt32(4000000000u), u"4,000,000,000"},
      {u"{0:n}", FormatArg::Int64(-9223372036854775807LL - 1), u"-9,223,372,036,854,775,808"},
      {u"{0:f}", FormatArg::Int32(532), u"532 bytes"},
      {u"{0:f}", FormatArg::Int32(1536), u"1.50 KB"},
      {u"{0:f}", FormatArg::UInt32(2400016), u"2.28 MB"},
      {u"{0:f}", FormatArg::Int64(10LL << 30), u"10.0 GB"},
      {u"{0:f}", FormatArg::UInt64(~0ull), u"-1 bytes"},  // read as the signed 64-bit size
      {u"{0:k}", FormatArg::Int32(1), u"1 KB"},
      {u"{0:k}", FormatArg::UInt32(1234567890u), u"1,205,633 KB"},
      {u"{0:t}", FormatArg::UInt32(34000), u"34 sec"},
      {u"{0:t}", FormatArg::UInt32(74000), u"1 min 14 sec"},
      {u"{0:t2}", FormatArg::UInt32(74000), u"1 min 10 sec"},
      {u"{0:t1}", FormatArg::UInt32(74000), u"1 min"},
      {u"{0:t}", FormatArg::UInt32(3601000), u"1 hr 1 sec"},
      {u"{0:t9}", FormatArg::UInt32(999), u"0 sec"},  // 9 is no digit count: 6
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Format(c.pattern, c.arg), c.expected) << testing::PrintToString(std::u16string(c.pattern));
  }
}

// Rounding takes a half away from zero, so 1234.5 without fraction digits gives 1,235. Infinity
// prints as letters, which the number call rejects, so its text is empty.
TEST_F(LocaleFormatTest, DoubleLetters) {
  const struct {
    const char16_t* pattern;
    double value;
    std::u16string expected;
  } cases[] = {
      {u"{0:n}", 1234.5, u"1,234.50"},
      {u"{0:n0}", 1234.5, u"1,235"},
      {u"{0:n3}", -1234.5, u"-1,234.500"},
      {u"{0:$}", 1234.5, u"$1,234.50"},
      {u"{0:$}", -1234.5, u"($1,234.50)"},
      {u"{0:n}", 1e300, u""},  // "%f" needs more than 255 characters
      {u"{0:n}", std::numeric_limits<double>::infinity(), u""},
      {u"{0:n12}", 1.0, u""},  // more fraction digits than a number format takes
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Format(c.pattern, FormatArg::Double(c.value)), c.expected)
        << testing::PrintToString(std::u16string(c.pattern));
  }
}

TEST_F(LocaleFormatTest, SystemTimeLetters) {
  const win::SYSTEMTIME t{2009, 7, 0, 4, 15, 4, 5, 0};  // a Saturday; wDayOfWeek is not read
  // The fields run year, month, weekday, day. 2001 is no leap year, so 29 February must be refused
  // and give empty text.
  const win::SYSTEMTIME bad{2001, 2, 0, 29, 0, 0, 0, 0};
  const struct {
    const char16_t* pattern;
    const win::SYSTEMTIME* time;
    std::u16string expected;
  } cases[] = {
      {u"{0}", &t, u"7/4/2009"},
      {u"{0:d}", &t, u"7/4/2009"},
      {u"{0:D}", &t, u"Saturday, July 4, 2009"},
      {u"{0:T}", &t, u"3:04:05 PM"},
      {u"{0:t}", &t, u"3:04 PM"},
      {u"{0:dyyyy-MM-dd}", &t, u"2009-07-04"},
      {u"{0:Dddd d MMM yy}", &t, u"Sat 4 Jul 09"},
      {u"{0:THH:mm:ss}", &t, u"15:04:05"},
      {u"{0:thh 'o''clock' t}", &t, u"03 o'clock P"},
      {u"{0:dl}", &t, u"7/4/2009"},
      {u"{0:tf}", &t, u"3:04 PM"},
      {u"{0:x}", &t, u""},
      {u"{0}", &bad, u""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Format(c.pattern, FormatArg::SystemTime(c.time)), c.expected)
        << testing::PrintToString(std::u16string(c.pattern));
  }
}

// The zone lies 120 minutes ahead of UTC, so 23:30 on 4 July becomes 1:30 on 5 July. Crossing
// midnight shows that the date moves along with the hour, and each of the two modifiers is
// exercised once.
TEST_F(LocaleFormatTest, LocalTimeModifiersFollowTheMachineClock) {
  win::ClockSettings zone;
  zone.utc_offset_minutes = 120;
  machine_->clock().set_settings(zone);
  const win::SYSTEMTIME late{2009, 7, 0, 4, 23, 30, 0, 0};
  EXPECT_EQ(Format(u"{0:Tl}", FormatArg::SystemTime(&late)), u"1:30:00 AM");
  EXPECT_EQ(Format(u"{0:dfyyyy-MM-dd}", FormatArg::SystemTime(&late)), u"2009-07-05");
  EXPECT_EQ(Format(u"{0:T}", FormatArg::SystemTime(&late)), u"11:30:00 PM");  // no modifier: as given
  // Without a time the calls format the machine's local time now.
  machine_->clock().SetManual(0, 1246719845000LL);  // 2009-07-04 15:04:05 UTC
  char16_t out[32];
  // 15:04 UTC plus two hours is 17:04, still the same day, so the long date below remains 4 July.
  ASSERT_GT(win::GetTimeFormatW(win::LOCALE_USER_DEFAULT, 0, nullptr, u"HH:mm", out, 32), 0);
  EXPECT_EQ(std::u16string(out), u"17:04");
  ASSERT_GT(win::GetDateFormatW(win::LOCALE_USER_DEFAULT, win::DATE_LONGDATE, nullptr, nullptr, out, 32), 0);
  EXPECT_EQ(std::u16string(out), u"Saturday, July 4, 2009");
}

// The marker text sets a failed call apart from any formatted number, so one table can hold
// successes and failures alike.
std::u16string Number(const char16_t* value, const win::NUMBERFMTW* fmt) {
  char16_t out[64];
  if (win::GetNumberFormatW(win::LOCALE_USER_DEFAULT, 0, value, fmt, out, 64) == 0) return u"<error>";
  return out;
}

TEST_F(LocaleFormatTest, NumberFormatSettings) {
  char16_t dot[] = u".";
  char16_t comma[] = u",";
  // The structs keep pointers to `dot` and `comma`, which must therefore live as long as the
  // table. The arrays are writable because the separator fields are not pointers to const.
  auto fmt = [&](win::UINT digits, win::UINT lz, win::UINT grouping, win::UINT neg) {
    return win::NUMBERFMTW{digits, lz, grouping, dot, comma, neg};
  };
  // Grouping 32 makes one group of three and then groups of two, and 0 makes none. Rounding works
  // on the decimal text, so 9.995 gives 10.00 although the nearest double lies below it. A value
  // that rounds to zero loses its minus sign. The last three rows go one past the accepted
  // negative order, grouping and digit count.
  const struct {
    const char16_t* value;
    win::NUMBERFMTW fmt;
    std::u16string expected;
  } cases[] = {
      {u"123456789", fmt(0, 1, 32, 1), u"12,34,56,789"},
      {u"123456789", fmt(0, 1, 0, 1), u"123456789"},
      {u"0.5", fmt(2, 0, 3, 1), u".50"},
      {u".5", fmt(2, 1, 3, 1), u"0.50"},
      {u"9.995", fmt(2, 1, 3, 1), u"10.00"},
      {u"999.5", fmt(0, 1, 3, 1), u"1,000"},
      {u"-0.001", fmt(2, 1, 3, 1), u"0.00"},
      {u"-1.5", fmt(1, 1, 3, 0), u"(1.5)"},
      {u"-1.5", fmt(1, 1, 3, 2), u"- 1.5"},
      {u"-1.5", fmt(1, 1, 3, 3), u"1.5-"},
      {u"-1.5", fmt(1, 1, 3, 4), u"1.5 -"},
      {u"-1.5", fmt(1, 1, 3, 5), u"<error>"},
      {u"1", fmt(0, 1, 10, 1), u"<error>"},
      {u"1", fmt(10, 1, 3, 1), u"<error>"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Number(c.value, &c.fmt), c.expected) << testing::PrintToString(std::u16string(c.value));
  }
  // The null format leaves the text as the sole cause of failure: no exponent, second point,
  // space, plus sign or group separator is accepted, and at least one digit is needed.
  for (const char16_t* malformed : {u"", u"-", u".", u"1e5", u"1.2.3", u" 1", u"+1", u"1,000"}) {
    EXPECT_EQ(Number(malformed, nullptr), u"<error>") << testing::PrintToString(std::u16string(malformed));
    EXPECT_EQ(win::GetLastError(), win::ERROR_INVALID_PARAMETER);
  }
}

// The position in the table is the negative order passed to the call, so the rows must stay in
// this sequence and number as many as the loop counts.
TEST_F(LocaleFormatTest, CurrencyNegativeOrders) {
  const std::u16string expected[] = {u"($1.5)", u"-$1.5",  u"$-1.5",  u"$1.5-",  u"(1.5$)",  u"-1.5$",
                                     u"1.5-$",  u"1.5$-",  u"-1.5 $", u"-$ 1.5", u"1.5 $-",  u"$ 1.5-",
                                     u"$ -1.5", u"1.5- $", u"($ 1.5)", u"(1.5 $)"};
  char16_t dot[] = u".";
  char16_t comma[] = u",";
  char16_t dollar[] = u"$";
  for (win::UINT order = 0; order < 16; ++order) {
    const win::CURRENCYFMTW fmt{1, 1, 3, dot, comma, order, 0, dollar};
    char16_t out[32];
    ASSERT_GT(win::GetCurrencyFormatW(win::LOCALE_USER_DEFAULT, 0, u"-1.5", &fmt, out, 32), 0);
    EXPECT_EQ(std::u16string(out), expected[order]) << order;
  }
}

TEST_F(LocaleFormatTest, CallContracts) {
  const win::SYSTEMTIME t{2009, 7, 0, 4, 15, 4, 5, 0};
  char16_t out[8];
  // With no buffer the call returns the size needed, terminator included: eight characters and one
  // NUL. The eight-unit buffer on the next line is thus exactly one too small.
  EXPECT_EQ(win::GetNumberFormatW(win::LOCALE_USER_DEFAULT, 0, u"1234", nullptr, nullptr, 0), 9);  // "1,234.00"
  EXPECT_EQ(win::GetNumberFormatW(win::LOCALE_USER_DEFAULT, 0, u"1234", nullptr, out, 8), 0);
  EXPECT_EQ(win::GetLastError(), win::ERROR_INSUFFICIENT_BUFFER);
  EXPECT_EQ(win::GetNumberFormatW(0x0407, 0, u"1", nullptr, out, 8), 0);
  EXPECT_EQ(win::GetLastError(), win::ERROR_INVALID_PARAMETER);
  // A style flag beside a picture is an error for dates. The time call further down accepts the
  // pair.
  EXPECT_EQ(win::GetDateFormatW(win::LOCALE_USER_DEFAULT, win::DATE_SHORTDATE, &t, u"yy", out, 8), 0);
  EXPECT_EQ(win::GetLastError(), win::ERROR_INVALID_FLAGS);
  win::SYSTEMTIME invalid = t;
  invalid.wMonth = 13;
  EXPECT_EQ(win::GetDateFormatW(win::LOCALE_USER_DEFAULT, 0, &invalid, u"yy", out, 8), 0);
  EXPECT_EQ(win::GetLastError(), win::ERROR_INVALID_PARAMETER);
  // The flag removes the seconds and the separator before them from the picture, leaving "15:04";
  // the result of 6 counts the terminator.
  EXPECT_EQ(win::GetTimeFormatW(win::LOCALE_USER_DEFAULT, win::TIME_NOSECONDS, &t, u"HH:mm:ss", out, 8), 6);
  EXPECT_EQ(std::u16string(out), u"15:04");
  win::SYSTEMTIME late = t;
  // Hours run from 0 to 23, so 24 is the first invalid one.
  late.wHour = 24;
  EXPECT_EQ(win::GetTimeFormatW(win::LOCALE_USER_DEFAULT, 0, &late, nullptr, out, 8), 0);
  // The shell calls cut to the buffer and never write past it.
  char16_t small[5] = {u'#', u'#', u'#', u'#', u'#'};
  // The capacity passed is one less than the array, so the last "#" reveals a write past the
  // limit. "1.50 KB" keeps three characters and a terminator.
  EXPECT_EQ(win::StrFormatByteSizeW(1536, small, 4), small);
  EXPECT_EQ(std::u16string(small), u"1.5");
  EXPECT_EQ(small[4], u'#');
  EXPECT_EQ(win::StrFormatKBSizeW(1, nullptr, 4), nullptr);
  // The result of 3 leaves out the terminator, unlike the counts of the date and time calls above.
  EXPECT_EQ(win::StrFromTimeIntervalW(small, 4, 74000, 3), 3);
}

}  // namespace
}  // namespace KVStringUtils
