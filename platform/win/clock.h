// The machine's clock: tick count, UTC and local time, and the Windows time calls on it; a test
// can install a manual clock whose tick count and UTC move only when the test advances them.
#pragma once

#include <atomic>

#include "platform/win/types.h"

namespace win {

struct ClockSettings {
  // Minutes added to UTC to give local time (UTC+02:00 is 120). Windows' time-zone Bias has the
  // opposite sign (UTC = local + Bias). The simulated machine keeps no daylight-saving time.
  LONG utc_offset_minutes = 0;
};

// Thread-safe. The real clock reads the host: the tick count is the host's monotonic clock in ms
// (since boot, as on Windows), UTC its wall clock. The manual clock only moves through Advance.
// The clock gives times to the engine's code; the time-outs of waits and the due times of
// waitable timers run on the host's steady clock whichever clock is installed (waitable.h).
class Clock {
 public:
  Clock() = default;
  Clock(const Clock&) = delete;
  Clock& operator=(const Clock&) = delete;

  ClockSettings settings() const;
  void set_settings(const ClockSettings& s);

  // Installs the manual clock at tick `tick_ms` and UTC `utc_unix_ms` (ms since 1970-01-01,
  // negative before it; held within the FILETIME range); the one-argument form keeps the UTC of
  // the moment.
  void SetManual(ULONGLONG tick_ms, LONGLONG utc_unix_ms);
  void SetManual(ULONGLONG tick_ms);
  // Moves the manual clock's tick count and UTC forward by `ms`; nothing with the real clock.
  void Advance(ULONGLONG ms);
  // Moves the clock forward by `ms`: the manual clock as Advance does; the real clock from now on
  // runs that much ahead of the host's (tick count and UTC alike). Waits are not shortened.
  void Shift(ULONGLONG ms);
  // Back to the host's clock.
  void SetReal();
  bool IsManual() const;

  // Milliseconds since start-up (GetTickCount64).
  ULONGLONG TickCount64() const;
  // UTC in 100-ns units since 1601-01-01 (a FILETIME value).
  ULONGLONG UtcFileTime() const;

 private:
  std::atomic<bool> manual_{false};
  std::atomic<ULONGLONG> manual_tick_{0};
  std::atomic<ULONGLONG> manual_utc_{0};  // FILETIME units
  std::atomic<ULONGLONG> real_shift_ms_{0};  // how far the real clock runs ahead of the host
  std::atomic<LONG> utc_offset_minutes_{0};
};

// The Windows time-zone record; only Bias and StandardBias are read (no daylight-saving rules).
struct TIME_ZONE_INFORMATION {
  LONG Bias;
  WCHAR StandardName[32];
  SYSTEMTIME StandardDate;
  LONG StandardBias;
  WCHAR DaylightName[32];
  SYSTEMTIME DaylightDate;
  LONG DaylightBias;
};

// The calls below read the current machine's clock.

// The tick count in ms; it wraps every 49.7 days, so callers compare ticks by unsigned
// difference (now - start), which stays right across the wrap.
DWORD GetTickCount();
ULONGLONG GetTickCount64();
// UTC and local time to the millisecond, with the day of the week.
void GetSystemTime(SYSTEMTIME* st);
void GetLocalTime(SYSTEMTIME* st);
void GetSystemTimeAsFileTime(FILETIME* ft);
// UTC seconds since 1970-01-01, also stored through `out` when it is not null.
LONGLONG _time64(LONGLONG* out);

// FALSE with ERROR_INVALID_PARAMETER for a FILETIME of 2^63 or more (beyond year 30827).
BOOL FileTimeToSystemTime(const FILETIME* ft, SYSTEMTIME* st);
// FALSE with ERROR_INVALID_PARAMETER for a field out of range (year 1601 to 30827, month 1 to
// 12, a day that the month has, hour, minute, second, millisecond); wDayOfWeek is not read.
BOOL SystemTimeToFileTime(const SYSTEMTIME* st, FILETIME* ft);
// UTC to local time by the machine's offset; FALSE with ERROR_INVALID_PARAMETER when the
// result falls outside the FILETIME range.
BOOL FileTimeToLocalFileTime(const FILETIME* utc, FILETIME* local);
// UTC to local time in time zone `tz` (local = UTC - Bias - StandardBias), or by the machine's
// offset when `tz` is null. FALSE with ERROR_INVALID_PARAMETER for an invalid `utc`.
BOOL SystemTimeToTzSpecificLocalTime(const TIME_ZONE_INFORMATION* tz, const SYSTEMTIME* utc, SYSTEMTIME* local);

}  // namespace win
