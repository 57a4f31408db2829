// CustomRule: a custom file or registry rule of the policy configuration, read by the custom
// rule handler. No policy document of this system fills them; the configuration's list stays
// empty.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "foundation/match/range_list.h"

struct CustomRule {
  std::int32_t field0 = 0;          // read by no part of the system
  std::int32_t kind = 0;            // 1 file rule, 2 registry rule
  std::uint32_t operation = 0;      // operation mask
  std::int32_t field3 = 0;          // read by no part of the system
  std::int32_t field4 = 0;          // read by no part of the system
  std::int32_t second_value = 0;    // reported with a file-rule match
  std::int32_t action = 0;          // 1: every match is reported
  std::u16string process_name;      // wildcard pattern of the acting process's file name
  std::u16string target;            // key path or file path pattern
  std::u16string value_name;        // registry rules only
  std::vector<IdRange> mid;         // {0, 0} admits every id
};
