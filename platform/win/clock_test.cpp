#include "platform/win/clock.h"

#include <chrono>

#include <gtest/gtest.h>

#include "platform/win/last_error.h"
#include "platform/win/machine.h"
#include "platform/win/sync_objects.h"
#include "platform/win/waitable.h"

namespace win {
namespace {

// Leaves wDayOfWeek at 0, so a value built here says nothing about the weekday.
SYSTEMTIME St(WORD y, WORD mo, WORD d, WORD h = 0, WORD mi = 0, WORD s = 0, WORD ms = 0) {
  SYSTEMTIME st{};
  st.wYear = y;
  st.wMonth = mo;
  st.wDay = d;
  st.wHour = h;
  st.wMinute = mi;
  st.wSecond = s;
  st.wMilliseconds = ms;
  return st;
}

// The high half is widened before the shift, as shifting a 32-bit value by 32 is undefined.
ULONGLONG Ticks(const FILETIME& ft) { return (static_cast<ULONGLONG>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime; }

FILETIME Ft(ULONGLONG t) { return FILETIME{static_cast<DWORD>(t), static_cast<DWORD>(t >> 32)}; }

// Leaves out wDayOfWeek, which St does not fill in; tests that care about the weekday check it
// themselves.
void ExpectSame(const SYSTEMTIME& a, const SYSTEMTIME& b) {
  EXPECT_EQ(a.wYear, b.wYear);
  EXPECT_EQ(a.wMonth, b.wMonth);
  EXPECT_EQ(a.wDay, b.wDay);
  EXPECT_EQ(a.wHour, b.wHour);
  EXPECT_EQ(a.wMinute, b.wMinute);
  EXPECT_EQ(a.wSecond, b.wSecond);
  EXPECT_EQ(a.wMilliseconds, b.wMilliseconds);
}

TEST(ClockConversion, KnownDatesBothWays) {
  struct Case {
    SYSTEMTIME st;
    ULONGLONG ticks;
    WORD day_of_week;
  };
  // The 1970 row can be checked by hand: 134774 days after 1601-01-01, times 86400 s, times
  // 10000000 units gives 116444736000000000. Since 134774 leaves 3 when divided by 7, the Monday
  // of 1601 becomes a Thursday (4).
  const Case cases[] = {
      {St(1601, 1, 1), 0, 1},                                        // Monday
      {St(1970, 1, 1), 116444736000000000ULL, 4},                    // Thursday
      {St(2000, 2, 29, 12, 0, 0, 500), 125962992005000000ULL, 2},    // leap day of a 400-year
      {St(2038, 1, 19, 3, 14, 8), 137919572480000000ULL, 2},         // past 32-bit time_t
      {St(30827, 12, 31, 23, 59, 59, 999), 0x7FFF35F4F06C58F0ULL, 5},  // the last SYSTEMTIME
  };
  for (const Case& c : cases) {
    FILETIME ft{};
    ASSERT_TRUE(SystemTimeToFileTime(&c.st, &ft)) << c.st.wYear;
    EXPECT_EQ(Ticks(ft), c.ticks) << c.st.wYear;
    SYSTEMTIME back{};
    ASSERT_TRUE(FileTimeToSystemTime(&ft, &back));
    ExpectSame(back, c.st);
    EXPECT_EQ(back.wDayOfWeek, c.day_of_week) << c.st.wYear;
  }
}

TEST(ClockConversion, OutOfRangeValuesAreRefused) {
  // Each entry has a single bad field, so a missing check shows up as one failing date. 1900
  // divides by 100 but not by 400, so it has no February 29.
  const SYSTEMTIME bad[] = {
      St(1600, 12, 31), St(30828, 1, 1), St(1900, 2, 29), St(2023, 2, 29), St(2024, 13, 1), St(2024, 4, 31),
      St(2024, 1, 0),   St(2024, 1, 1, 24), St(2024, 1, 1, 0, 60), St(2024, 1, 1, 0, 0, 60),
      St(2024, 1, 1, 0, 0, 0, 1000),
  };
  for (const SYSTEMTIME& st : bad) {
    FILETIME ft{1, 2};
    // Cleared on each round, so that the code left by the previous date cannot satisfy the check.
    SetLastError(0);
    EXPECT_FALSE(SystemTimeToFileTime(&st, &ft)) << st.wYear << "-" << st.wMonth << "-" << st.wDay;
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  }
  FILETIME beyond = Ft(0x8000000000000000ULL);
  SYSTEMTIME st;
  EXPECT_FALSE(FileTimeToSystemTime(&beyond, &st));
  EXPECT_FALSE(FileTimeToLocalFileTime(&beyond, &beyond));
  // Leap days that exist are accepted.
  SYSTEMTIME leap = St(2024, 2, 29);
  FILETIME ft;
  EXPECT_TRUE(SystemTimeToFileTime(&leap, &ft));
}

class ManualClockTest : public ::testing::Test {
 protected:
  // A fixture member is built anew for each test, so a manual time or an offset set in one test
  // does not reach the next.
  ScopedMachine machine_;
  Clock& clock() { return machine_->clock(); }
};

TEST_F(ManualClockTest, TickAndUtcComeFromTheManualClock) {
  // 2024-03-10 08:30:15.250 UTC.
  clock().SetManual(5000, 1710059415250LL);
  EXPECT_TRUE(clock().IsManual());
  EXPECT_EQ(GetTickCount(), 5000u);
  EXPECT_EQ(GetTickCount64(), 5000u);
  SYSTEMTIME st;
  GetSystemTime(&st);
  ExpectSame(st, St(2024, 3, 10, 8, 30, 15, 250));
  EXPECT_EQ(st.wDayOfWeek, 0);  // Sunday
  LONGLONG seconds = 0;
  // 1710059415250 ms is cut down to whole seconds, dropping the 250 ms.
  EXPECT_EQ(_time64(&seconds), 1710059415LL);
  EXPECT_EQ(seconds, 1710059415LL);

  // One day plus 750 ms: the 250 ms already on the clock make a full second, so 15.250 becomes
  // 16.000 on the next date.
  clock().Advance(86400000ULL + 750);
  EXPECT_EQ(GetTickCount64(), 5000u + 86400000ULL + 750);
  GetSystemTime(&st);
  ExpectSame(st, St(2024, 3, 11, 8, 30, 16, 0));
  FILETIME ft;
  GetSystemTimeAsFileTime(&ft);
  SYSTEMTIME from_ft;
  FileTimeToSystemTime(&ft, &from_ft);
  ExpectSame(from_ft, st);

  clock().SetReal();
  EXPECT_FALSE(clock().IsManual());
}

TEST_F(ManualClockTest, TickDifferencesSurviveTheWrap) {
  // The start is 0xFFFFFFF6. Adding 25 gives 0x10000000F, whose low 32 bits are 15, and 15 -
  // 0xFFFFFFF6 modulo 2^32 is 25 again.
  clock().SetManual(0xFFFFFFFFULL - 9);
  const DWORD start = GetTickCount();
  clock().Advance(25);
  const DWORD now = GetTickCount();
  EXPECT_LT(now, start);                       // the 32-bit count wrapped ...
  EXPECT_EQ(static_cast<DWORD>(now - start), 25u);  // ... and the unsigned difference did not
  EXPECT_EQ(GetTickCount64(), 0x100000000ULL + 15);
}

TEST_F(ManualClockTest, LocalTimeAddsTheMachineOffset) {
  clock().SetManual(0, 1710059415250LL);  // 08:30:15.250 UTC
  ClockSettings s;
  s.utc_offset_minutes = 150;  // UTC+02:30
  clock().set_settings(s);
  SYSTEMTIME local;
  GetLocalTime(&local);
  ExpectSame(local, St(2024, 3, 10, 11, 0, 15, 250));

  FILETIME utc_ft, local_ft;
  GetSystemTimeAsFileTime(&utc_ft);
  ASSERT_TRUE(FileTimeToLocalFileTime(&utc_ft, &local_ft));
  EXPECT_EQ(Ticks(local_ft) - Ticks(utc_ft), 150ULL * 60 * 10000000);

  // 23:00 plus 150 minutes carries through day, month and year to 01:30 on January 1.
  SYSTEMTIME utc = St(2024, 12, 31, 23, 0);
  ASSERT_TRUE(SystemTimeToTzSpecificLocalTime(nullptr, &utc, &local));
  ExpectSame(local, St(2025, 1, 1, 1, 30));
  // An explicit zone: Bias is minutes to add to local time for UTC (UTC-05:00 is 300).
  TIME_ZONE_INFORMATION tz{};
  // 23:00 minus 300 minutes is 18:00; the machine's own 150 minutes must not be added as well.
  tz.Bias = 300;
  ASSERT_TRUE(SystemTimeToTzSpecificLocalTime(&tz, &utc, &local));
  ExpectSame(local, St(2024, 12, 31, 18, 0));
  // Before 1601 there is no local time.
  s.utc_offset_minutes = -60;
  clock().set_settings(s);
  // FILETIME 0 is the start of 1601, so an hour earlier would be negative, which the unsigned
  // value cannot hold.
  FILETIME start = Ft(0);
  EXPECT_FALSE(FileTimeToLocalFileTime(&start, &local_ft));
}

// The documented choice: a manual clock that stands still does not hold up a wait's time-out.
TEST_F(ManualClockTest, WaitTimeOutsRunOnRealTime) {
  clock().SetManual(1000);
  // A manual-reset event that starts unsignalled and is never set, so only the time-out can end
  // the wait.
  HANDLE e = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  EXPECT_EQ(WaitForSingleObject(e, 20), WAIT_TIMEOUT);
  EXPECT_EQ(GetTickCount(), 1000u);
  CloseHandle(e);
}

TEST(RealClock, FollowsTheHost) {
  ScopedMachine m;
  const ULONGLONG a = GetTickCount64();
  const ULONGLONG b = GetTickCount64();
  // Equality is allowed because both reads can fall within the same millisecond.
  EXPECT_LE(a, b);
  const auto host_s = std::chrono::duration_cast<std::chrono::seconds>(
                          std::chrono::system_clock::now().time_since_epoch()).count();
  const LONGLONG ours = _time64(nullptr);
  // The two clocks are read one after the other and cut to seconds, so they may differ slightly; a
  // minute either way still exposes a wrong epoch or unit.
  EXPECT_LE(ours - host_s, 60);
  EXPECT_GE(ours - host_s, -60);
}

// A scenario's clock step moves the real clock too: tick count and UTC an hour ahead.
TEST(RealClock, ShiftMovesTickAndUtcForward) {
  ScopedMachine m;
  const ULONGLONG tick = GetTickCount64();
  const LONGLONG utc = _time64(nullptr);
  m->clock().Shift(3600 * 1000);
  EXPECT_GE(GetTickCount64() - tick, 3600u * 1000u);
  EXPECT_GE(_time64(nullptr) - utc, 3600);
  EXPECT_LE(_time64(nullptr) - utc, 3600 + 60);
  m->clock().SetManual(5000);
  m->clock().Shift(250);
  EXPECT_EQ(GetTickCount64(), 5250u);
}

}  // namespace
}  // namespace win
