// What the Tessel stand-in keeps on the simulated machine: which files bear the maker's or the
// messenger product's signature, the log file, the kept log lines and the debug-privilege count.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace win {
class Machine;
}

namespace tessel {

// The profile section of these settings:
//   "tessel": {"kelmory_signed": ["C:\\...", ...], "chattra_signed": [...], "log_file": "C:\\..."}
// Texts are UTF-8 Windows paths. A key whose value has the wrong type is ignored (its default
// holds) and is written back unchanged on save, so a mistyped profile loses nothing.
inline constexpr const char* kSection = "tessel";

struct TesselSettings {
  // Files that bear the maker's signature (KVVerSign::VerifyKelmoryFileSignT) and the messenger
  // product's (KVVerSign::VerifyChattraFileSignT). Empty by default, so that no signature check
  // passes by accident.
  std::vector<std::u16string> kelmory_signed;
  std::vector<std::u16string> chattra_signed;
  // The machine file that ORVLogV appends its lines to; empty: the lines are only kept.
  std::u16string log_file;
};

// One ORVLogV call: its tag and its formatted text, exactly as produced.
struct LogLine {
  std::u16string tag;
  std::u16string text;
};

// The most recent lines are kept per machine; older ones are dropped so that a long run does
// not grow without end.
inline constexpr std::size_t kMaxKeptLines = 4096;

// All of these are thread-safe.
TesselSettings GetSettings(win::Machine& machine);
void SetSettings(win::Machine& machine, const TesselSettings& settings);

// True when `path` names an existing file listed for that signer. Paths compare as full paths
// with ASCII case folded ("C:/A/./b.exe" is "c:\a\b.exe"); a path the machine refuses is not
// listed.
enum class Signer { kKelmory, kChattra };
bool IsListedSigned(win::Machine& machine, Signer signer, const std::u16string& path);

// Keeps the line and, when a log file is configured, appends it there. The file write's result
// is not reported: logging never fails its caller.
void AppendLogLine(win::Machine& machine, LogLine line);
std::vector<LogLine> KeptLines(win::Machine& machine);
void ClearKeptLines(win::Machine& machine);

// The debug privilege of the engine's process token (the machine's identity concern; off at
// start) and how often KVFileCmdHelper::KVEnableDebugPrivilege switched it. Switching is counted:
// the first switch on remembers what it found, the last switch off restores that.
void SetDebugPrivilege(win::Machine& machine, bool enabled);
bool DebugPrivilegeEnabled(win::Machine& machine);
std::size_t DebugPrivilegeSwitches(win::Machine& machine);

}  // namespace tessel
