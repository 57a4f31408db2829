// The feature-switch table: one row per switch id, naming the handler that switches it and the
// handler's parameter. A handler takes the parameter and a type (1 on, 2 off; other types do
// nothing) and answers an int. The table holds 34 rows in a fixed order; nothing of the engine
// walks it on its own, the host control interface applies one row at a time.
#pragma once

#include <cstdint>
#include <span>

struct FeatureSwitchRow {
  std::uint32_t id;
  std::uint32_t one;  // 1 in every row
  int (*handler)(std::uintptr_t parameter, std::uint32_t type);
  std::uintptr_t parameter;
};

// The row of `id`, or null when the table has none.
const FeatureSwitchRow* FindFeatureSwitch(std::uint32_t id);
// Every row, in the table's stored order.
std::span<const FeatureSwitchRow> FeatureSwitchRows();
