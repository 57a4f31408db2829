// The scenario steps of the post-scan: a file event's `content` (the bytes put into the file
// before the driver reports it), the expectation `scanned` (a path the engine stand-in scanned,
// with its threat or none and the scene id, within a bounded wait), the counters
// `scan_batches`, `scanned_files` and `threats`, and one printed line per scanned file.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace win {
class Machine;
}

namespace host {

struct ScanExpectation {
  std::u16string path;
  std::optional<std::string> threat;  // none: clean
  std::uint32_t scene_id = 0;
};

// A file event's "content": a JSON text whose characters up to U+00FF are the file's bytes.
bool ParseFileContent(const nlohmann::json& value, std::string* content, std::string* why);
// {"path": TEXT, "threat": TEXT or null, "scene": N}.
bool ParseScannedExpectation(const nlohmann::json& value, ScanExpectation* out, std::string* why);
bool IsScanCounter(const std::string& key);
// The names, for the host's list of known expectations.
inline constexpr const char* kScanCounters[] = {"scan_batches", "scanned_files", "threats"};

// The run's view of the engine stand-in.
class ScanWatch {
 public:
  // Registers the engine stand-in on the machine and forgets earlier runs' records.
  void Install(win::Machine& machine);
  // Writes the file's bytes on the machine; false when it cannot.
  static bool PutContent(const std::u16string& path, const std::string& content);
  std::uint64_t Counter(const std::string& name) const;
  // Waits (at most `wait_ms`) for a scan of the path; `what` names the expectation, `detail`
  // what was found instead.
  bool CheckScanned(const ScanExpectation& e, std::uint32_t wait_ms, std::string* what, std::string* detail);
  // One line for each file scanned since the last call.
  std::vector<std::string> NewScanLines();

 private:
  std::size_t printed_ = 0;
};

}  // namespace host
