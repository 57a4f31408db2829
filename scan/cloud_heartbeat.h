// CCloudHeartBeat: the cloud's named periodic timer and its three actions (clear the file result
// cache, build the module-load statistics packet, build the keep-alive packet). It has no
// thread: its actions run when a caller invokes them, and the packets are built and freed, as no
// transport is part of the system.
#pragma once

#include <cstdint>
#include <map>

#include "foundation/sync/lock.h"
#include "foundation/sync/singleton.h"
#include "platform/win/types.h"

class CCloudHeartBeat : public KVUtils::CSingleton<CCloudHeartBeat> {
 public:
  static constexpr char16_t kTimerName[] = u"NORLIX-HEARTBEAT";
  static constexpr std::uint32_t kPeriodMs = 600000;
  static constexpr std::int64_t kFirstDue = -6000000000LL;  // 100-ns units, relative: 10 minutes
  using Action = int (CCloudHeartBeat::*)(std::uintptr_t, std::uintptr_t);

  CCloudHeartBeat();
  ~CCloudHeartBeat() override;

  // Once: signals the stop event, clears the running word, awaits a thread if there is one and
  // releases the timer and the event.
  virtual void Stop();

  // The actions; the two arguments are not read. 1 (the keep-alive 0 when no packet was built).
  int ClearCloudCache(std::uintptr_t, std::uintptr_t);
  int SendStatistics(std::uintptr_t, std::uintptr_t);
  int SendKeepAlive(std::uintptr_t, std::uintptr_t);
  // The action registered under a flag bit (2, 8, 16), or null.
  Action ActionOf(std::uint32_t bit) const;

  bool stopped() const { return stopped_ != 0; }
  win::HANDLE timer() const { return timer_; }

 private:
  std::uint32_t running_ = 0;
  std::uint32_t stopped_ = 0;
  win::HANDLE timer_ = nullptr;
  win::HANDLE thread_ = nullptr;  // none is ever created
  win::HANDLE stop_event_ = nullptr;
  CLock lock_;
  std::map<std::uint32_t, Action> actions_;
};
