// The engine's small decision stores: the user-behaviour list (answers the user gave for a
// process, kept for the policy's lifetime) and the recent-decision list (what was logged in
// the last 3 seconds).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct HipsEvent;

struct UserBehaviour {
  std::uint32_t pid = 0;
  std::uint8_t policy_id[16] = {};
  std::int64_t recorded = 0;
  std::int64_t expiry = 0;  // seconds since 1970
  std::int32_t answer = 0;
  std::u16string group;     // at most 259 characters
};

struct RecentDecision {
  std::uint32_t pid = 0;
  std::u16string text;      // the monitor item's group name, at most 260 characters
  std::int64_t expiry = 0;  // time of logging + 3 seconds
};

// How long a logged decision keeps the same process and group from being logged again.
constexpr std::int64_t kRecentDecisionSeconds = 3;
// Cloud queries of monitor item 12000 allowed after Init before they are skipped.
constexpr std::uint32_t kLimitedEventQuota = 1000;
constexpr std::int32_t kLimitedEventItemId = 12000;
// FindUserBehaviour's result when nothing is remembered.
constexpr int kNothingRemembered = 4;

// The acting process id of an event: field 0 of its decoded record for event types 0, 2, 3 and
// 5. False for types 1 and 4 (and any other), and for a missing record.
bool EventSubjectProcessId(const HipsEvent* event, std::uint32_t* pid);

// The 16 bytes of a policy id text ("{...}"): Data1, Data2, Data3 little-endian, then Data4.
// All zero when the text is not a GUID.
void PolicyIdBytes(const std::u16string& text, std::uint8_t out[16]);

// FindFileInCommandLine's search over split arguments: the first after the program (index 0)
// that names an existing file, into `*out`. 1 when one was found, else 0.
int FindExistingArgument(const std::vector<std::u16string>& arguments, std::u16string* out);
