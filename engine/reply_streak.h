// The reply streak: for each subject path, the tray reply recorded last and how many times in
// a row, which later prompts for that path pass to the tray as a hint.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "foundation/sync/lock.h"

class ReplyStreak {
 public:
  static constexpr int kStatusOk = 0;
  // A null path, one longer than 260 characters, or (when recording) a value other than 0 and 1.
  static constexpr int kStatusBadArgument = 8;
  // The value of a path without a streak of at least two equal replies.
  static constexpr int kNoStreak = 2;

  // Reads the test mode from the current machine the first time a reply is recorded.
  ReplyStreak() = default;
  // A streak whose test mode is given.
  explicit ReplyStreak(bool test_mode) : test_mode_known_(true), test_mode_(test_mode) {}
  ReplyStreak(const ReplyStreak&) = delete;
  ReplyStreak& operator=(const ReplyStreak&) = delete;

  // `*value` := 2, or the recorded value when the path's count is above 1. Thread-safe.
  int GetReplyStreak(const char16_t* path, int* value);
  // Counts `value` for the path: the same value as last time adds one, another starts at 1.
  // In test mode nothing is recorded. Thread-safe.
  int RecordReplyStreak(const char16_t* path, int value);
  // Drops the path's streak. Thread-safe.
  int ForgetReplyStreak(const char16_t* path);

  // On when the DWORD value "TestMode" under HKEY_LOCAL_MACHINE "Software\Kelmory\Varnholt\"
  // exists and is 1 (also off when no machine is current).
  static bool ReadTestMode();

 private:
  struct Entry {
    int value = 0;
    std::uint32_t count = 0;
  };

  CLock lock_;
  // Paths compare exactly (case-sensitive).
  std::map<std::u16string, Entry> streaks_;
  bool test_mode_known_ = false;
  bool test_mode_ = false;
};
