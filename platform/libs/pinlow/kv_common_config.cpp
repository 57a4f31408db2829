/*
 * Serves configuration values by numeric id from the registry through one process-wide object.
 * Each lookup opens the key, reads the value and closes the key again, so nothing is cached and a
 * changed value is seen by the next call. Calls are noted in order under a mutex, and an atomic
 * flag lets tests make the object unavailable.
 */
#include "platform/libs/pinlow/kv_common_config.h"

#include <atomic>
#include <cstring>
#include <mutex>

#include "platform/win/registry.h"

namespace {

std::atomic<bool> g_removed{false};
std::mutex g_calls_mu;
std::vector<std::string> g_calls;

void Record(std::string call) {
  std::lock_guard<std::mutex> lock(g_calls_mu);
  g_calls.push_back(std::move(call));
}

// Digits come out lowest first and go in at the front: 305 grows as "5", "05", "305". The do-while
// makes 0 give "0" rather than an empty name.
std::u16string DecimalName(std::uint32_t id) {
  std::u16string digits;
  do {
    digits.insert(digits.begin(), static_cast<char16_t>(u'0' + id % 10));
    id /= 10;
  } while (id != 0);
  return digits;
}

class CommonConfig final : public KVConfigFile::IKVCommonConfig {
 public:
  int Reserved0() override { return 0; }
  int Reserved1() override { return 0; }
  int Reserved2() override { return 0; }

  int GetConfigValue(std::uint32_t id, void* buffer, std::uint32_t size,
                     std::uint32_t /*flags*/) override {
    // Noted before the arguments are checked, so refused calls show up too.
    Record("GetConfigValue " + std::to_string(id));
    if (!buffer || size == 0) return 0;
    win::HKEY key = nullptr;
    if (win::RegOpenKeyExW(win::HKEY_LOCAL_MACHINE, pinlow::kConfigKey, 0, win::KEY_READ, &key) !=
        win::ERROR_SUCCESS) {
      return 0;
    }
    // Read into a buffer of our own first, so that a value larger than the caller's buffer
    // (up to this size) is cut rather than refused, and a failed read leaves the caller's
    // buffer untouched.
    std::vector<std::uint8_t> data(4096);
    win::DWORD type = 0;
    win::DWORD length = static_cast<win::DWORD>(data.size());
    const std::u16string name = DecimalName(id);
    const win::LSTATUS status =
        win::RegQueryValueExW(key, name.c_str(), nullptr, &type, data.data(), &length);
    win::RegCloseKey(key);
    if (status != win::ERROR_SUCCESS) return 0;
    // A 4-byte value read into 8 bytes leaves the last 4 as they were, and the result does not
    // tell the caller how many were written.
    std::memcpy(buffer, data.data(), length < size ? length : size);
    return 1;
  }
};

}  // namespace

KVConfigFile::IKVCommonConfig* KVCommonConfig::Instance() {
  Record("Instance");
  // The flag is tested only here, so a pointer handed out earlier keeps working.
  if (g_removed.load()) return nullptr;
  static CommonConfig config;
  return &config;
}

namespace pinlow {

void SetRemovedForTest(bool removed) { g_removed.store(removed); }

std::vector<std::string> Calls() {
  std::lock_guard<std::mutex> lock(g_calls_mu);
  return g_calls;
}

void ClearCalls() {
  std::lock_guard<std::mutex> lock(g_calls_mu);
  g_calls.clear();
}

}  // namespace pinlow
