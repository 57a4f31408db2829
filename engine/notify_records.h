// Notify records: the notify-only tips the engine has shown, so that the same program is not
// reported twice for the same monitor group.
#pragma once

#include <cstdint>
#include <string>

struct NotifyRecord {
  std::u16string subject;  // upper case
  std::int32_t decision = 0;
  std::u16string group;
};
