// CNetworkCmd: the five network switch values that the feature switches set, and the list of
// rule ids whose extension rules are suppressed.
#pragma once

#include <atomic>
#include <cstdint>
#include <list>

#include "foundation/sync/lock.h"
#include "foundation/sync/singleton.h"

class CNetworkCmd : public KVUtils::CSingleton<CNetworkCmd> {
 public:
  ~CNetworkCmd() override = default;

  // Note the inverted answer: 0 when the key list is on and holds `rule_id` (the rule's
  // extension function is suppressed), else 1 — also for every id while the list is off. The
  // flag is read before the lock is taken, so a decision pays no lock while the list is off.
  int ContainsKey(std::int32_t rule_id);

  CLock lock;  // guards `keys`
  // The switch values, each set 1 / 0 by the feature switch of its number.
  std::atomic<std::int32_t> switch_8200{0};
  std::atomic<std::int32_t> switch_8100{0};  // the white-list driver handler acts only while 1
  std::atomic<std::int32_t> switch_8400{1};
  std::atomic<std::int32_t> switch_8600{1};
  std::atomic<std::int32_t> switch_8500{0};  // the custom rule handler acts only while 1
  std::list<std::int32_t> keys;
  std::atomic<std::int32_t> key_list_on{0};  // while 0 the key list is not consulted
};
