// The settings record of the cloud manager's Start. A plain record of 32-bit words, so that the
// host can hand it over the host control interface; only three of its words are read.
#pragma once

#include <cstdint>

struct CloudManagerSettings {
  std::uint32_t reserved0 = 0;
  std::uint32_t request_setting = 0;  // replaces the 2000-setting
  std::uint32_t reserved[3] = {};
  std::uint32_t timer_period_ms = 0;  // 0 keeps the current period
  std::uint32_t size_limit = 0;       // bytes; 0 keeps the current limit
};
