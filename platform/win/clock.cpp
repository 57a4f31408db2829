/*
 * Keeps a machine's clock and builds the Windows time calls on it. Time is counted in 100 ns ticks
 * since 1601, and the calls reach the clock through CurrentMachine. The clock either follows the
 * host, plus an accumulated shift, or stands still at manual values until moved. Conversions pass
 * through a day count relative to 1970, and the ones that can fail set ERROR_INVALID_PARAMETER and
 * leave their output untouched.
 */
#include "platform/win/clock.h"

#include <chrono>

#include "platform/win/last_error.h"
#include "platform/win/machine.h"

namespace win {
namespace {

// FILETIME of 1970-01-01 00:00:00 UTC.
constexpr std::int64_t kUnixEpochFileTime = 116444736000000000LL;
constexpr std::int64_t kTicksPerMs = 10000;
constexpr std::int64_t kTicksPerMinute = 60LL * 1000 * kTicksPerMs;
constexpr std::int64_t kMsPerDay = 86400000LL;
// FILETIME and SYSTEMTIME end together: 2^63 - 1 ticks falls in year 30828.
constexpr std::int64_t kMaxFileTime = INT64_MAX;

// Days from 1970-01-01 to y-m-d in the proleptic Gregorian calendar (H. Hinnant's algorithm).
constexpr std::int64_t DaysFromCivil(std::int64_t y, unsigned m, unsigned d) {
  // Years are counted from March, so the leap day falls at the end and needs no special case;
  // January and February belong to the year before. For 1601-01-01 this gives y = 1600, era 4, day
  // of year 306, and a result of -134774.
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

// Inverse of DaysFromCivil. An era is 400 years or 146097 days. For z = 0 the steps give era 4,
// year 369 of the era, day 306 and month index 10, which is 1970-01-01.
void CivilFromDays(std::int64_t z, std::int64_t* y, unsigned* m, unsigned* d) {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  *d = doy - (153 * mp + 2) / 5 + 1;
  *m = mp < 10 ? mp + 3 : mp - 9;
  *y = static_cast<std::int64_t>(yoe) + era * 400 + (*m <= 2);
}

bool IsLeap(unsigned y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// `m` must be 1 to 12, as it indexes the table.
unsigned DaysInMonth(unsigned y, unsigned m) {
  static constexpr unsigned kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && IsLeap(y) ? 29 : kDays[m - 1];
}

constexpr std::int64_t kDays1601 = DaysFromCivil(1601, 1, 1);

// `ticks` must lie in 0 .. kMaxFileTime.
SYSTEMTIME SystemTimeFromTicks(std::int64_t ticks) {
  const std::int64_t ms = ticks / kTicksPerMs;
  const std::int64_t days = ms / kMsPerDay;
  std::int64_t in_day = ms % kMsPerDay;
  std::int64_t y;
  unsigned m, d;
  CivilFromDays(days + kDays1601, &y, &m, &d);
  SYSTEMTIME st;
  st.wYear = static_cast<WORD>(y);
  st.wMonth = static_cast<WORD>(m);
  st.wDay = static_cast<WORD>(d);
  st.wDayOfWeek = static_cast<WORD>((days + 1) % 7);  // 1601-01-01 was a Monday; 0 is Sunday
  st.wHour = static_cast<WORD>(in_day / 3600000);
  in_day %= 3600000;
  st.wMinute = static_cast<WORD>(in_day / 60000);
  in_day %= 60000;
  st.wSecond = static_cast<WORD>(in_day / 1000);
  st.wMilliseconds = static_cast<WORD>(in_day % 1000);
  return st;
}

// Refuses fields out of range instead of carrying them over, so February 30 fails. wDayOfWeek is
// ignored.
bool TicksFromSystemTime(const SYSTEMTIME& st, std::int64_t* ticks) {
  // The month is tested before DaysInMonth uses it. The years stop at 30827 because the tick range
  // ends partway through 30828.
  if (st.wYear < 1601 || st.wYear > 30827 || st.wMonth < 1 || st.wMonth > 12 || st.wDay < 1 ||
      st.wDay > DaysInMonth(st.wYear, st.wMonth) || st.wHour > 23 || st.wMinute > 59 || st.wSecond > 59 ||
      st.wMilliseconds > 999)
    return false;
  const std::int64_t days = DaysFromCivil(st.wYear, st.wMonth, st.wDay) - kDays1601;
  const std::int64_t ms = days * kMsPerDay + st.wHour * 3600000LL + st.wMinute * 60000LL + st.wSecond * 1000LL +
                          st.wMilliseconds;
  *ticks = ms * kTicksPerMs;
  return true;
}

// The top bit of the high half must be clear, or the result is negative; the public conversions
// test it first.
std::int64_t ToTicks(const FILETIME& ft) {
  return static_cast<std::int64_t>((static_cast<std::uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime);
}

FILETIME FromTicks(std::uint64_t ticks) {
  return FILETIME{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
}

// Adds `offset` ticks to `ticks` (both within the FILETIME range); false when the sum leaves it.
bool Shift(std::int64_t ticks, std::int64_t offset, std::int64_t* out) {
  // Compared before adding, since the sum itself could overflow. A negative offset needs no such
  // test, because `ticks` is not negative.
  if (offset > 0 && ticks > kMaxFileTime - offset) return false;
  if (ticks + offset < 0) return false;
  *out = ticks + offset;
  return true;
}

BOOL Invalid() {
  SetLastError(ERROR_INVALID_PARAMETER);
  return FALSE;
}

ULONGLONG HostUtcFileTime() {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  const auto ticks = std::chrono::duration_cast<std::chrono::duration<std::int64_t, std::ratio<1, 10000000>>>(since_epoch);
  return static_cast<ULONGLONG>(ticks.count() + kUnixEpochFileTime);
}

// Minutes east of UTC are positive: 120 gives 72000000000 ticks.
std::int64_t MachineOffsetTicks() {
  return CurrentMachine().clock().settings().utc_offset_minutes * kTicksPerMinute;
}

}  // namespace

ClockSettings Clock::settings() const {
  ClockSettings s;
  // Relaxed order is enough, as the offset is a single value that guards no other data.
  s.utc_offset_minutes = utc_offset_minutes_.load(std::memory_order_relaxed);
  return s;
}

void Clock::set_settings(const ClockSettings& s) {
  utc_offset_minutes_.store(s.utc_offset_minutes, std::memory_order_relaxed);
}

// Times out of range are clamped to the nearest limit: the lowest, -11644473600000 ms, gives tick
// 0.
void Clock::SetManual(ULONGLONG tick_ms, LONGLONG utc_unix_ms) {
  // Kept within the FILETIME range (1601 to 30828), so that the product cannot overflow.
  constexpr LONGLONG kMinUnixMs = -kUnixEpochFileTime / kTicksPerMs;
  constexpr LONGLONG kMaxUnixMs = (kMaxFileTime - kUnixEpochFileTime) / kTicksPerMs;
  if (utc_unix_ms < kMinUnixMs) utc_unix_ms = kMinUnixMs;
  if (utc_unix_ms > kMaxUnixMs) utc_unix_ms = kMaxUnixMs;
  manual_tick_.store(tick_ms);
  manual_utc_.store(static_cast<ULONGLONG>(kUnixEpochFileTime + utc_unix_ms * kTicksPerMs));
  // Stored last with release order, so a reader that sees manual mode also sees the two values
  // written before it.
  manual_.store(true, std::memory_order_release);
}

void Clock::SetManual(ULONGLONG tick_ms) {
  manual_tick_.store(tick_ms);
  // Whole milliseconds, as the manual clock moves in milliseconds.
  manual_utc_.store(HostUtcFileTime() / kTicksPerMs * kTicksPerMs);
  manual_.store(true, std::memory_order_release);
}

// Does nothing while the clock follows the host; Shift is the call that works in both modes.
void Clock::Advance(ULONGLONG ms) {
  if (!manual_.load(std::memory_order_acquire)) return;
  manual_tick_.fetch_add(ms);
  manual_utc_.fetch_add(ms * kTicksPerMs);
}

void Clock::Shift(ULONGLONG ms) {
  if (manual_.load(std::memory_order_acquire)) {
    Advance(ms);
  } else {
    // The sum is kept apart from the manual values, so it applies again after a manual period ends
    // with SetReal.
    real_shift_ms_.fetch_add(ms);
  }
}

void Clock::SetReal() { manual_.store(false, std::memory_order_release); }

bool Clock::IsManual() const { return manual_.load(std::memory_order_acquire); }

// Uses the steady clock, so that changes to the host's wall time do not move the tick count.
ULONGLONG Clock::TickCount64() const {
  if (manual_.load(std::memory_order_acquire)) return manual_tick_.load();
  const auto since_boot = std::chrono::steady_clock::now().time_since_epoch();
  return static_cast<ULONGLONG>(std::chrono::duration_cast<std::chrono::milliseconds>(since_boot).count()) +
         real_shift_ms_.load();
}

ULONGLONG Clock::UtcFileTime() const {
  if (manual_.load(std::memory_order_acquire)) return manual_utc_.load();
  return HostUtcFileTime() + real_shift_ms_.load() * kTicksPerMs;
}

// Keeps the low 32 bits, so the count returns to 0 after 4294967296 ms, about 49.7 days.
DWORD GetTickCount() { return static_cast<DWORD>(CurrentMachine().clock().TickCount64()); }

ULONGLONG GetTickCount64() { return CurrentMachine().clock().TickCount64(); }

void GetSystemTimeAsFileTime(FILETIME* ft) {
  if (ft) *ft = FromTicks(CurrentMachine().clock().UtcFileTime());
}

void GetSystemTime(SYSTEMTIME* st) {
  if (!st) return;
  *st = SystemTimeFromTicks(static_cast<std::int64_t>(CurrentMachine().clock().UtcFileTime()));
}

void GetLocalTime(SYSTEMTIME* st) {
  if (!st) return;
  const auto utc = static_cast<std::int64_t>(CurrentMachine().clock().UtcFileTime());
  std::int64_t local;
  // This call cannot report failure, so a local time outside the range falls back to UTC.
  if (!Shift(utc, MachineOffsetTicks(), &local)) local = utc;
  *st = SystemTimeFromTicks(local);
}

LONGLONG _time64(LONGLONG* out) {
  const auto utc = static_cast<std::int64_t>(CurrentMachine().clock().UtcFileTime());
  // Floor division, so that an instant before 1970 rounds down like any other.
  std::int64_t since = utc - kUnixEpochFileTime;
  // One tick before 1970 gives -((1 + 9999999) / 10000000) = -1, where plain division would give
  // 0.
  LONGLONG seconds = since >= 0 ? since / 10000000 : -((-since + 9999999) / 10000000);
  if (out) *out = seconds;
  return seconds;
}

BOOL FileTimeToSystemTime(const FILETIME* ft, SYSTEMTIME* st) {
  // A set top bit would turn negative as signed ticks, so it is refused before the conversion.
  if (!ft || !st || (ft->dwHighDateTime & 0x80000000u) != 0) return Invalid();
  *st = SystemTimeFromTicks(ToTicks(*ft));
  return TRUE;
}

BOOL SystemTimeToFileTime(const SYSTEMTIME* st, FILETIME* ft) {
  std::int64_t ticks;
  if (!st || !ft || !TicksFromSystemTime(*st, &ticks)) return Invalid();
  *ft = FromTicks(static_cast<std::uint64_t>(ticks));
  return TRUE;
}

BOOL FileTimeToLocalFileTime(const FILETIME* utc, FILETIME* local) {
  if (!utc || !local || (utc->dwHighDateTime & 0x80000000u) != 0) return Invalid();
  std::int64_t ticks;
  if (!Shift(ToTicks(*utc), MachineOffsetTicks(), &ticks)) return Invalid();
  *local = FromTicks(static_cast<std::uint64_t>(ticks));
  return TRUE;
}

BOOL SystemTimeToTzSpecificLocalTime(const TIME_ZONE_INFORMATION* tz, const SYSTEMTIME* utc, SYSTEMTIME* local) {
  std::int64_t ticks;
  if (!utc || !local || !TicksFromSystemTime(*utc, &ticks)) return Invalid();
  // A bias is what must be added to local time to get UTC, hence the minus sign: a Bias of -60
  // moves the time one hour ahead. It is widened first so that adding the two fields cannot
  // overflow. A null `tz` means the machine's own offset.
  const std::int64_t offset =
      tz ? -(static_cast<std::int64_t>(tz->Bias) + tz->StandardBias) * kTicksPerMinute : MachineOffsetTicks();
  std::int64_t shifted;
  if (!Shift(ticks, offset, &shifted)) return Invalid();
  *local = SystemTimeFromTicks(shifted);
  return TRUE;
}

}  // namespace win
