/*
 * Looks up the container key in the current machine's profile, and keeps a bounded, mutex-guarded
 * queue of file calls that tests copy out or clear.
 */
#include "platform/libs/sealwick/sealwick_settings.h"

#include <deque>
#include <mutex>

#include <nlohmann/json.hpp>

#include "platform/win/machine.h"

namespace sealwick {
namespace {

std::mutex g_calls_mu;
std::deque<SealwickCall> g_calls;

}  // namespace

bool MachineKey(Key* key) {
  *key = DefaultKey();
  const nlohmann::json* settings = win::CurrentMachine().ProfileSection("settings");
  if (settings == nullptr || !settings->is_object()) return true;
  auto it = settings->find(kKeySetting);
  if (it == settings->end()) return true;
  // On failure the default key is still in *key, so callers must check the result before using it.
  return it->is_string() && KeyFromHex(it->get<std::string>(), key);
}

void RecordCall(SealwickCall call) {
  std::lock_guard<std::mutex> lock(g_calls_mu);
  // At 256 entries the oldest makes room, so the 257th call pushes out the first.
  if (g_calls.size() == kMaxRecordedCalls) g_calls.pop_front();
  g_calls.push_back(std::move(call));
}

std::vector<SealwickCall> RecordedCalls() {
  std::lock_guard<std::mutex> lock(g_calls_mu);
  return {g_calls.begin(), g_calls.end()};
}

void ClearRecordedCalls() {
  std::lock_guard<std::mutex> lock(g_calls_mu);
  g_calls.clear();
}

}  // namespace sealwick
