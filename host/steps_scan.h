// The post-scan's family of scenario steps: a file event's "content" (the bytes put into the
// file before the driver reports it), the check {"expect": {"scanned": {"path": ..., "threat":
// NAME or null, "scene": N}}} (a file the engine stand-in scanned, within a bounded wait), the
// counters "scan_batches", "scanned_files" and "threats", and one printed line per scanned file.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace win {
class Machine;
}

namespace host {

class LineContext;
class RunPrinter;
struct RunState;

// Reads a file event's "content": a JSON text whose characters up to U+00FF are the file's
// bytes (so a test file is kept escaped). Fails through `c` for another event kind.
void ReadFileContent(const LineContext& c, const nlohmann::json& value, bool file_event,
                     std::optional<std::string>* out);
// Writes the bytes into the file on the run's machine before the event is reported.
void PutFileContent(RunState& run, const std::u16string& path, const std::string& content);

// The run's view of the engine stand-in: what it scanned, and which of that was printed.
class ScanWatch {
 public:
  // Registers the engine stand-in on the machine, forgets earlier runs' records, and prints
  // through `printer`.
  void Install(win::Machine& machine, RunPrinter* printer);
  // Prints one line for each file scanned since the last call.
  void PrintNew() const;

 private:
  RunPrinter* printer_ = nullptr;
  mutable std::size_t printed_ = 0;
};

}  // namespace host
