/*
 * Remembers, per path, the last reply and its run length in a map guarded by lock_. Recording
 * builds or restarts a run, reading reports it only from the second equal reply on, and forgetting
 * erases it. Arguments are checked before the lock is taken.
 */
#include "engine/reply_streak.h"

#include "platform/win/machine.h"
#include "platform/win/registry.h"

namespace {

constexpr std::size_t kMaxPathChars = 260;

bool ValidPath(const char16_t* path) {
  return path != nullptr && std::char_traits<char16_t>::length(path) <= kMaxPathChars;
}

}  // namespace

int ReplyStreak::GetReplyStreak(const char16_t* path, int* value) {
  // Written before the path check, so a refused path still leaves 2 in the output.
  if (value != nullptr) *value = kNoStreak;
  if (!ValidPath(path) || value == nullptr) return kStatusBadArgument;
  CAutoLock lock(lock_);
  auto it = streaks_.find(path);
  if (it != streaks_.end() && it->second.count > 1) *value = it->second.value;
  return kStatusOk;
}

int ReplyStreak::RecordReplyStreak(const char16_t* path, int value) {
  if (!ValidPath(path) || (value != 0 && value != 1)) return kStatusBadArgument;
  CAutoLock lock(lock_);
  // Read on first use rather than at construction: the engine object may be built before a
  // machine is current, and nothing may touch the registry before Init.
  if (!test_mode_known_) {
    // Read once per object: a later registry change does not affect an object that has already
    // recorded.
    test_mode_ = ReadTestMode();
    test_mode_known_ = true;
  }
  if (test_mode_) return kStatusOk;
  // A new path gets an entry with count 0, which fails the test below and starts at 1. Replies 1,
  // 1, 0 give counts 1, 2, 1.
  Entry& entry = streaks_[path];
  if (entry.count > 0 && entry.value == value) {
    ++entry.count;
  } else {
    entry = {value, 1};
  }
  return kStatusOk;
}

int ReplyStreak::ForgetReplyStreak(const char16_t* path) {
  if (!ValidPath(path)) return kStatusBadArgument;
  CAutoLock lock(lock_);
  streaks_.erase(path);
  return kStatusOk;
}

bool ReplyStreak::ReadTestMode() {
  if (win::CurrentMachinePtr() == nullptr) return false;
  win::HKEY key = nullptr;
  if (win::RegOpenKeyExW(win::HKEY_LOCAL_MACHINE, u"Software\\Kelmory\\Varnholt\\", 0, win::KEY_READ, &key) !=
      win::ERROR_SUCCESS) {
    return false;
  }
  win::DWORD type = 0;
  win::DWORD data = 0;
  win::DWORD size = sizeof(data);
  // The type and size checks keep a string or a shorter value from being taken for the number 1.
  const bool on = win::RegQueryValueExW(key, u"TestMode", nullptr, &type, reinterpret_cast<win::BYTE*>(&data),
                                        &size) == win::ERROR_SUCCESS &&
                  type == win::REG_DWORD && size == sizeof(data) && data == 1;
  win::RegCloseKey(key);
  return on;
}
