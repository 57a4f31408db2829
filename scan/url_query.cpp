/*
 * Answers URL queries by pairing each calling thread with the cloud reply that carries its
 * sequence number. A query tries the cache first; on a miss, the thread puts a waiter in the map,
 * sends its packet and sleeps on the waiter's event. The transport's callback finds the waiter by
 * number, decodes the reply into it and sets the event. The map lock guards the map and the waiter
 * contents that a delivery writes.
 */
#include "scan/url_query.h"

#include <cstdlib>
#include <new>

#include <nlohmann/json.hpp>

#include "platform/libs/cloud/cloud_service.h"
#include "platform/win/clock.h"
#include "platform/win/handles.h"
#include "platform/win/machine.h"
#include "platform/win/sync_objects.h"
#include "platform/win/waitable.h"
#include "scan/cloud_database.h"
#include "scan/cloud_packets.h"

namespace {

// Zero, negative, non-numeric and oversized settings give the default; without the range check,
// 4294967296 would be cast to 0 and no query would wait.
std::uint32_t ProfileWaitMs() {
  const win::Machine* machine = win::CurrentMachinePtr();
  if (machine == nullptr) return CUrlQueryManager::kDefaultWaitMs;
  const nlohmann::json* section = machine->ProfileSection("engine");
  if (section == nullptr || !section->is_object()) return CUrlQueryManager::kDefaultWaitMs;
  const auto it = section->find("url_query_wait_ms");
  if (it == section->end() || !it->is_number_unsigned()) return CUrlQueryManager::kDefaultWaitMs;
  const auto value = it->get<std::uint64_t>();
  return value > 0 && value <= UINT32_MAX ? static_cast<std::uint32_t>(value) : CUrlQueryManager::kDefaultWaitMs;
}

}  // namespace

CUrlQueryManager::CUrlQueryManager() : wait_ms_(ProfileWaitMs()) {}

int CUrlQueryManager::Query(UrlQueryRequest* request, UrlQueryReply* reply) {
  if (request == nullptr || reply == nullptr) return 0;
  if (CURLCloudDataBase::Instance()->Lookup(*request, reply) == 1) return 1;
  // Set only after a cache miss, so a cache hit leaves the caller's time as it was.
  request->query_time = win::_time64(nullptr);
  if (SendQuery(*request, reply) == 0) return 0;
  if (reply->level != 3) CURLCloudDataBase::Instance()->Insert(*request, *reply);
  return 1;
}

int CUrlQueryManager::SendQuery(const UrlQueryRequest& request, UrlQueryReply* reply) {
  std::uint8_t* packet = nullptr;
  std::uint32_t size = 0;
  if (PackUrlQuery(&packet, &size, request) == 0) return 0;
  Waiter* waiter = new (std::nothrow) Waiter;
  if (waiter == nullptr) {
    std::free(packet);
    return 0;
  }
  waiter->event = win::CreateEventW(nullptr, 1, 0, nullptr);
  if (waiter->event == nullptr) {
    std::free(packet);
    delete waiter;
    return 0;
  }
  // Kept in a local because decoding overwrites `waiter->reply.sequence` with the number in the
  // reply bytes.
  const std::uint32_t sequence = ++sequence_;
  waiter->reply.sequence = sequence;
  int answered = 0;
  // Registration comes before sending, since an answer that arrives at once must already find its
  // waiter.
  if (RegisterWaiter(waiter) == 1) {
    // Handed to the cloud when one is there; the packet stays ours either way.
    cloud::SendUrlPacket(packet, size, sequence, [this](std::uint32_t seq, const std::uint8_t* bytes, std::size_t n) {
      DeliverAnswer(seq, bytes, n);
    });
    const win::DWORD waited = win::WaitForSingleObject(waiter->event, wait_ms_);
    Waiter* taken = nullptr;
    // Taking the waiter out under the lock waits for a delivery in progress and shuts out later
    // ones, so the reply can then be read and the waiter freed without the lock. An answer that
    // lands between the timeout and this call is still reported as none.
    TakeWaiter(sequence, &taken);
    if (waited == win::WAIT_OBJECT_0 && taken == waiter) {
      *reply = waiter->reply;
      answered = 1;
    }
  }
  std::free(packet);
  win::CloseHandle(waiter->event);
  delete waiter;
  return answered;
}

int CUrlQueryManager::RegisterWaiter(Waiter* waiter) {
  CAutoLock hold(lock_);
  // `emplace` leaves an existing entry alone, so on a duplicate number the new waiter stays with
  // its caller.
  return waiters_.emplace(waiter->reply.sequence, waiter).second ? 1 : 0;
}

int CUrlQueryManager::TakeWaiter(std::uint32_t sequence, Waiter** out) {
  Waiter* waiter = nullptr;
  {
    CAutoLock hold(lock_);
    const auto it = waiters_.find(sequence);
    if (it == waiters_.end()) return 0;
    waiter = it->second;
    waiters_.erase(it);
  }
  if (out != nullptr) {
    *out = waiter;
  } else {
    win::CloseHandle(waiter->event);
    delete waiter;
  }
  return 1;
}

void CUrlQueryManager::DeliverAnswer(std::uint32_t sequence, const std::uint8_t* reply, std::size_t size) {
  // Held through decoding and `SetEvent`: the querying thread must pass this lock in `TakeWaiter`
  // before it frees the waiter.
  CAutoLock hold(lock_);
  const auto it = waiters_.find(sequence);
  if (it == waiters_.end()) return;
  if (!DecodeUrlQueryReply(reply, size, &it->second->reply)) return;
  win::SetEvent(it->second->event);
}

std::size_t CUrlQueryManager::WaiterCount() {
  CAutoLock hold(lock_);
  return waiters_.size();
}
