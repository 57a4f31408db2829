#include "host/decision_recorder.h"

#include <chrono>

#include "platform/win/utf8.h"

namespace host {

void DecisionRecorder::OnDecisionBegun(std::uint32_t thread_id) {
  std::lock_guard<std::mutex> lock(mu_);
  seen_[thread_id].begun = true;
  cv_.notify_all();
}

void DecisionRecorder::OnDecided(const DecisionNote& note) {
  std::lock_guard<std::mutex> lock(mu_);
  Seen& s = seen_[note.thread_id];
  s.begun = true;
  s.decided = true;
  ++s.decisions;
  s.note = note;
  s.note.group_name = nullptr;
  s.group = note.group_name ? KVStringUtils::WStringToUtf8(note.group_name) : std::string();
  cv_.notify_all();
}

DecisionRecorder::Seen DecisionRecorder::Get(std::uint32_t thread_id) {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = seen_.find(thread_id);
  return it == seen_.end() ? Seen{} : it->second;
}

bool DecisionRecorder::WaitDecided(std::uint32_t thread_id, std::uint32_t ms) {
  std::unique_lock<std::mutex> lock(mu_);
  return cv_.wait_for(lock, std::chrono::milliseconds(ms), [&] {
    auto it = seen_.find(thread_id);
    return it != seen_.end() && it->second.decided;
  });
}

bool DecisionRecorder::WaitAllDecided(std::uint32_t ms) {
  std::unique_lock<std::mutex> lock(mu_);
  return cv_.wait_for(lock, std::chrono::milliseconds(ms), [&] {
    for (const auto& [id, s] : seen_) {
      if (s.begun && !s.decided) return false;
    }
    return true;
  });
}

}  // namespace host
