// MonitorItem: one monitor item of the policy, the unit that the engine turns into an engine
// rule, matches against reported operations and pushes to the drivers. A plain value record.
#pragma once

#include <cstdint>
#include <string>

#include "platform/win/types.h"

struct LevelActionPair {
  std::int32_t level = 0;
  std::int32_t action = 0;
};

struct MonitorItem {
  std::int32_t id = 0;
  std::int32_t type = 0;  // event class
  std::u16string operator_;  // `operator`: pattern for the acting process's path (<= 258)
  std::int32_t operatorType = 0;
  std::uint32_t operation = 0;  // access-mask bits covered
  std::u16string subject1;
  std::u16string subject2;
  std::int32_t action = 0;
  win::GUID actionId{};
  std::u16string group;
  std::u16string notifyType;
  std::int32_t regVerifyOrder = 0;
  std::int32_t passAction = 0;
  std::int32_t DriverSupport = 0;
  std::int32_t PolicyValidType = 0;
  std::int32_t ProcChain = 0;
  std::int32_t CloudValidItem = 0;
  LevelActionPair cloud_pairs[6];
  std::int32_t LogType = 0;
};
