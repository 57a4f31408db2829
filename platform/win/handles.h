// The handle table of the simulated machine: every kernel object (event, semaphore, timer,
// completion queue, thread, file, device, key, service) is reached through a 32-bit handle value.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "platform/win/spin_wait.h"
#include "platform/win/types.h"

namespace win {

// Base of every object that a handle can name. Objects are shared: closing a handle drops one
// reference, and an object lives while a handle or a waiter still holds it.
class KernelObject {
 public:
  KernelObject() = default;
  KernelObject(const KernelObject&) = delete;
  KernelObject& operator=(const KernelObject&) = delete;
  virtual ~KernelObject() = default;
  // Called when the last handle to the object is closed (files flush, devices see their
  // clean-up). Default: nothing.
  virtual void OnLastHandleClosed() {}
};

// Thread-safe. Handle values are multiples of 4 starting at 4, never reused while open, and
// never 0 or INVALID_HANDLE_VALUE, so they fit the 32-bit fields of driver records.
class HandleTable {
 public:
  HandleTable() = default;
  HandleTable(const HandleTable&) = delete;
  HandleTable& operator=(const HandleTable&) = delete;

  // Returns a new handle to `object` (never null).
  HANDLE Insert(std::shared_ptr<KernelObject> object);
  // The object behind `h`, or null when `h` is not an open handle.
  std::shared_ptr<KernelObject> Get(HANDLE h) const;
  template <class T>
  std::shared_ptr<T> GetAs(HANDLE h) const {
    return std::dynamic_pointer_cast<T>(Get(h));
  }
  // A second handle to the same object (DuplicateHandle), or null when `h` is not open.
  HANDLE Duplicate(HANDLE h);
  // Closes `h`. False (ERROR_INVALID_HANDLE) when it is not an open handle.
  bool Close(HANDLE h);
  // Number of open handles (tests check that nothing leaks).
  std::size_t OpenCount() const;

 private:
  // Handles are looked up several times for every driver request, from every thread of the road.
  // One lock for all of them made the lookups queue behind each other; the table is cut into
  // shards by handle value, each with its own lock (a short spin before sleeping keeps the
  // holder from paying a wake-up call at every unlock) on its own cache line.
  static constexpr std::uint32_t kShards = 16;
  struct alignas(64) Shard {
    mutable spin_wait::SpinMutex mu;
    std::unordered_map<std::uint32_t, std::shared_ptr<KernelObject>> table;
  };
  static std::uint32_t ShardOf(std::uint32_t value) { return (value >> 2) % kShards; }

  spin_wait::SpinMutex next_mu_;  // hands out values; taken only by Insert
  std::uint32_t next_ = 4;
  Shard shards_[kShards];
};

// DuplicateHandle's option that keeps the source's access. The simulation grants every access,
// so DuplicateHandle reads neither `access` nor `options`.
constexpr DWORD DUPLICATE_SAME_ACCESS = 0x2;

// CloseHandle and DuplicateHandle on the current machine's handle table.
BOOL CloseHandle(HANDLE h);
BOOL DuplicateHandle(HANDLE source_process, HANDLE source, HANDLE target_process, HANDLE* target,
                     DWORD access, BOOL inherit, DWORD options);

}  // namespace win
