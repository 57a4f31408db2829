// Placeholder of the reply memory: it remembers nothing, so every lookup finds nothing.
#pragma once

#include <cstdint>

struct HipsEvent;
struct MatchContext;
struct MonitorItem;

class CHipsReplyMemory {
 public:
  void Start() {}
  void Stop() {}
  void RemoveProcess(std::uint32_t /*pid*/) {}
  void Record(MatchContext* /*match*/, HipsEvent* /*event*/, MonitorItem* /*item*/, int /*verdict*/) {}
};
