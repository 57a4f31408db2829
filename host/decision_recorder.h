// The engine's decisions as its observer reports them to the host, by acting thread, so that
// each decision is matched to the event whose request carried that thread.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>

#include "engine/decision_observer.h"

namespace host {

class DecisionRecorder final : public IDecisionObserver {
 public:
  struct Seen {
    bool begun = false;
    bool decided = false;
    DecisionNote note;  // its group_name is null; the group is kept in `group`
    std::string group;
    std::uint64_t decisions = 0;  // how many decisions of this thread have ended
  };

  void OnDecisionBegun(std::uint32_t thread_id) override;
  void OnDecided(const DecisionNote& note) override;

  Seen Get(std::uint32_t thread_id);
  bool WaitDecided(std::uint32_t thread_id, std::uint32_t ms);
  // Waits until every begun decision has ended; false when some still runs after `ms`.
  bool WaitAllDecided(std::uint32_t ms);

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::map<std::uint32_t, Seen> seen_;
};

}  // namespace host
