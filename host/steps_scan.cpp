#include "host/steps_scan.h"

#include <chrono>
#include <thread>

#include "platform/libs/com_server/test_file.h"
#include "platform/libs/wexeng/wexeng.h"
#include "platform/win/path_text.h"

namespace host {

bool ParseFileContent(const nlohmann::json& value, std::string* content, std::string* why) {
  if (!value.is_string()) {
    *why = "\"content\" must be a text";
    return false;
  }
  std::optional<std::u16string> wide = win::path_text::FromUtf8(value.get<std::string>());
  if (!wide) {
    *why = "\"content\" is not valid UTF-8";
    return false;
  }
  content->clear();
  for (char16_t c : *wide) {
    if (c > 0xFF) {
      *why = "\"content\" holds a character past \\u00ff; each character is one byte";
      return false;
    }
    content->push_back(static_cast<char>(c));
  }
  return true;
}

bool ParseScannedExpectation(const nlohmann::json& value, ScanExpectation* out, std::string* why) {
  if (!value.is_object()) {
    *why = "\"scanned\" must be an object with \"path\", \"threat\" and \"scene\"";
    return false;
  }
  for (auto it = value.begin(); it != value.end(); ++it) {
    if (it.key() != "path" && it.key() != "threat" && it.key() != "scene") {
      *why = "unknown key \"" + it.key() + "\" in \"scanned\" (known: path, threat, scene)";
      return false;
    }
  }
  auto path = value.find("path");
  auto threat = value.find("threat");
  auto scene = value.find("scene");
  if (path == value.end() || !path->is_string()) {
    *why = "\"scanned\" needs its \"path\" as a text";
    return false;
  }
  if (threat == value.end() || !(threat->is_null() || threat->is_string())) {
    *why = "\"scanned\" needs its \"threat\": a name or null for a clean file";
    return false;
  }
  if (scene == value.end() || !scene->is_number_unsigned() || scene->get<std::uint64_t>() > UINT32_MAX) {
    *why = "\"scanned\" needs its \"scene\" as a number";
    return false;
  }
  std::optional<std::u16string> wide = win::path_text::FromUtf8(path->get<std::string>());
  if (!wide) {
    *why = "\"path\" is not valid UTF-8";
    return false;
  }
  out->path = *wide;
  out->threat = threat->is_null() ? std::nullopt : std::optional<std::string>(threat->get<std::string>());
  out->scene_id = scene->get<std::uint32_t>();
  return true;
}

bool IsScanCounter(const std::string& key) {
  for (const char* k : kScanCounters) {
    if (key == k) return true;
  }
  return false;
}

void ScanWatch::Install(win::Machine& machine) {
  wexeng::Register(machine);
  wexeng::Reset();
  printed_ = 0;
}

bool ScanWatch::PutContent(const std::u16string& path, const std::string& content) {
  return com_server::WriteMachineFile(path, content);
}

std::uint64_t ScanWatch::Counter(const std::string& name) const {
  if (name == "scan_batches") return wexeng::ScanBags().size();
  const std::vector<wexeng::ScanResult> results = wexeng::Results();
  if (name == "scanned_files") return results.size();
  std::uint64_t threats = 0;
  for (const wexeng::ScanResult& r : results) threats += r.threat.empty() ? 0 : 1;
  return threats;
}

bool ScanWatch::CheckScanned(const ScanExpectation& e, std::uint32_t wait_ms, std::string* what,
                             std::string* detail) {
  const std::string path = win::path_text::ProfileUtf8(e.path);
  *what = "scanned " + path + ": " + (e.threat ? *e.threat : "clean") + ", scene " + std::to_string(e.scene_id);
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait_ms);
  for (;;) {
    for (const wexeng::ScanResult& r : wexeng::Results()) {
      if (!win::path_text::EqualFold(r.path, e.path) || r.scene_id != e.scene_id) continue;
      const std::string found = r.threat.empty() ? "clean" : r.threat;
      if (found == (e.threat ? *e.threat : "clean")) return true;
      *detail = found;
      return false;
    }
    if (std::chrono::steady_clock::now() >= until) {
      *detail = "not scanned within " + std::to_string(wait_ms) + " ms";
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

std::vector<std::string> ScanWatch::NewScanLines() {
  std::vector<std::string> lines;
  const std::vector<wexeng::ScanResult> results = wexeng::ResultsFrom(printed_);
  printed_ += results.size();
  for (const wexeng::ScanResult& r : results) {
    const std::string verdict = !r.readable ? "unreadable" : r.threat.empty() ? "clean" : r.threat;
    lines.push_back("        scanned  " + win::path_text::ProfileUtf8(r.path) + "  " + verdict + "  (scene " +
                    std::to_string(r.scene_id) + ", batch " + std::to_string(r.batch) + ")");
  }
  return lines;
}

}  // namespace host
