// CUrlQueryManager: the cloud's verdict on a URL. A URL the URL result cache knows is answered
// from it; otherwise the request goes to the cloud as a URL packet under a fresh sequence number
// and the calling thread waits for the answer on its own event, up to the wait time. Answers
// whose level is not 3 are stored in the cache.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>

#include "foundation/sync/lock.h"
#include "foundation/sync/singleton.h"
#include "platform/win/types.h"
#include "scan/url_query_records.h"

class CUrlQueryManager : public KVUtils::CSingleton<CUrlQueryManager> {
 public:
  static constexpr std::uint32_t kDefaultWaitMs = 2000;

  // One query waiting for its answer; owned by the querying thread, in the map from its
  // registration until that thread takes it out again.
  struct Waiter {
    win::HANDLE event = nullptr;  // manual reset
    std::uint32_t reserved = 0;
    UrlQueryReply reply;
  };

  // The wait time from the machine profile ("engine" > "url_query_wait_ms", a positive number of
  // milliseconds), else the default.
  CUrlQueryManager();
  explicit CUrlQueryManager(std::uint32_t wait_ms) : wait_ms_(wait_ms) {}

  // 1 with `*reply` filled from the cache or from the cloud's answer, 0 without an answer. The
  // request's query time is set before a cloud query.
  int Query(UrlQueryRequest* request, UrlQueryReply* reply);
  // Packs and sends the request and waits for its answer: 1 answered, 0 not.
  int SendQuery(const UrlQueryRequest& request, UrlQueryReply* reply);
  // Under the map lock: 1 registered under the waiter's sequence number, 0 when taken.
  int RegisterWaiter(Waiter* waiter);
  // Under the map lock: 1 with the waiter removed (into `*out`, or freed without `out`), 0 when
  // the number is not in the map.
  int TakeWaiter(std::uint32_t sequence, Waiter** out);
  // The transport's delivery: the 536-byte reply into the waiter of `sequence` and its event
  // set, under the map lock. An answer without waiter, or shorter than a reply, is dropped.
  void DeliverAnswer(std::uint32_t sequence, const std::uint8_t* reply, std::size_t size);

  std::uint32_t wait_ms() const { return wait_ms_; }
  std::size_t WaiterCount();

 private:
  std::map<std::uint32_t, Waiter*> waiters_;
  CLock lock_;
  std::atomic<std::uint32_t> sequence_{0};
  std::uint32_t wait_ms_ = kDefaultWaitMs;
};
