// The engine's small decision stores: the user-behaviour list (answers the user gave for a
// process, kept for the policy's lifetime) and the recent-decision list (what was logged in
// the last 3 seconds).
#pragma once

#include <cstdint>
#include <string>

struct UserBehaviour {
  std::uint32_t pid = 0;
  std::uint8_t policy_id[16] = {};
  std::int64_t recorded = 0;
  std::int64_t expiry = 0;  // seconds since 1970
  std::int32_t answer = 0;
  std::u16string group;     // at most 260 characters
};

struct RecentDecision {
  std::uint32_t pid = 0;
  std::u16string text;      // the monitor item's group name, at most 260 characters
  std::int64_t expiry = 0;  // time of logging + 3 seconds
};
