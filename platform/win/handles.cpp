#include "platform/win/handles.h"

#include "platform/win/last_error.h"
#include "platform/win/machine.h"

namespace win {

HANDLE HandleTable::Insert(std::shared_ptr<KernelObject> object) {
  std::lock_guard<spin_wait::SpinMutex> alloc(next_mu_);
  for (;;) {
    const std::uint32_t v = next_;
    next_ += 4;
    if (next_ == 0 || next_ >= 0xFFFFFFF0u) next_ = 4;  // never 0 and never INVALID_HANDLE_VALUE
    Shard& shard = shards_[ShardOf(v)];
    std::lock_guard<spin_wait::SpinMutex> lock(shard.mu);
    // After a wrap a value may still be open: it is skipped.
    // try_emplace leaves `object` alone when the value is taken.
    if (shard.table.try_emplace(v, std::move(object)).second) return HandleFromValue(v);
  }
}

std::shared_ptr<KernelObject> HandleTable::Get(HANDLE h) const {
  const std::uint32_t v = HandleValue(h);
  const Shard& shard = shards_[ShardOf(v)];
  std::lock_guard<spin_wait::SpinMutex> lock(shard.mu);
  auto it = shard.table.find(v);
  if (it == shard.table.end()) return nullptr;
  return it->second;
}

HANDLE HandleTable::Duplicate(HANDLE h) {
  auto obj = Get(h);
  if (!obj) return nullptr;
  return Insert(std::move(obj));
}

bool HandleTable::Close(HANDLE h) {
  const std::uint32_t v = HandleValue(h);
  Shard& shard = shards_[ShardOf(v)];
  std::shared_ptr<KernelObject> obj;
  {
    std::lock_guard<spin_wait::SpinMutex> lock(shard.mu);
    auto it = shard.table.find(v);
    if (it == shard.table.end()) return false;
    obj = std::move(it->second);
    shard.table.erase(it);
  }
  // Last handle: the table held one reference and `obj` holds it now; waiters may hold more.
  if (obj.use_count() == 1) obj->OnLastHandleClosed();
  return true;
}

std::size_t HandleTable::OpenCount() const {
  std::size_t n = 0;
  for (const Shard& shard : shards_) {
    std::lock_guard<spin_wait::SpinMutex> lock(shard.mu);
    n += shard.table.size();
  }
  return n;
}

BOOL CloseHandle(HANDLE h) {
  if (!CurrentMachine().handles().Close(h)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  return TRUE;
}

BOOL DuplicateHandle(HANDLE, HANDLE source, HANDLE, HANDLE* target, DWORD, BOOL, DWORD) {
  if (!target) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  HANDLE h = CurrentMachine().handles().Duplicate(source);
  if (!h) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  *target = h;
  return TRUE;
}

}  // namespace win
