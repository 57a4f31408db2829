// Notify records: the notify-only tips the engine has shown, so that the same program is not
// reported twice for the same monitor group.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

struct NotifyRecord {
  std::u16string subject;  // upper case
  std::int32_t decision = 0;
  std::u16string group;
};

// Records held before the oldest is dropped to make room for a new one (the list then holds
// at most one more).
constexpr std::size_t kNotifyRecordLimit = 300;
