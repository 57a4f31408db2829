#include "platform/win/handles.h"

#include "platform/win/last_error.h"
#include "platform/win/machine.h"

namespace win {

HANDLE HandleTable::Insert(std::shared_ptr<KernelObject> object) {
  std::lock_guard<spin_wait::SpinMutex> lock(mu_);
  std::uint32_t v;
  do {
    v = next_;
    next_ += 4;
    if (next_ == 0 || next_ >= 0xFFFFFFF0u) next_ = 4;  // never 0 and never INVALID_HANDLE_VALUE
  } while (table_.count(v) != 0);
  table_.emplace(v, std::move(object));
  return HandleFromValue(v);
}

std::shared_ptr<KernelObject> HandleTable::Get(HANDLE h) const {
  std::lock_guard<spin_wait::SpinMutex> lock(mu_);
  auto it = table_.find(HandleValue(h));
  if (it == table_.end()) return nullptr;
  return it->second;
}

HANDLE HandleTable::Duplicate(HANDLE h) {
  auto obj = Get(h);
  if (!obj) return nullptr;
  return Insert(std::move(obj));
}

bool HandleTable::Close(HANDLE h) {
  std::shared_ptr<KernelObject> obj;
  {
    std::lock_guard<spin_wait::SpinMutex> lock(mu_);
    auto it = table_.find(HandleValue(h));
    if (it == table_.end()) return false;
    obj = std::move(it->second);
    table_.erase(it);
  }
  // Last handle: the table held one reference and `obj` holds it now; waiters may hold more.
  if (obj.use_count() == 1) obj->OnLastHandleClosed();
  return true;
}

std::size_t HandleTable::OpenCount() const {
  std::lock_guard<spin_wait::SpinMutex> lock(mu_);
  return table_.size();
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
