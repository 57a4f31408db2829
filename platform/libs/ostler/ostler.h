// Ostler, the maker's decision-log and user-choice library (stand-in): the decision log and the
// user's permanent choices in SQLite ("Varnholt\RtpLogData.db" under the program-data folder),
// registered with the machine's module loader as "Ostler.dll" (the engine loads it from the
// "antivirus" folder of the program folder; the loader finds stand-ins by file name).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace win {
class Machine;
}

namespace ostler {

// The exports, by name.
inline constexpr const char* kExportNames[] = {
    "CreateLogDataBaseInterface", "DeleteLogDataBaseInterface", "CreateHipsUserChoosePolicy",
    "DeleteHipsUserChoosePolicy"};

// Registers the library with its four exports on `machine`.
void Register(win::Machine& machine);

// One row of the decision log, for tests.
struct LoggedDecision {
  std::int32_t event_type = 0;
  std::uint32_t access_mask = 0;
  std::uint32_t thread_id = 0;
  std::u16string target;
  std::u16string group;
  std::int32_t kind = 0;  // 1 allowed, 2 blocked
};

// Reads back the decision log of the current machine (empty when there is none), once the rows
// queued so far are written.
std::vector<LoggedDecision> ReadDecisionLog();

// Decision-log rows of this process that were not written (the database was locked past its
// busy time-out, full or unwritable, or the queue was full). Thread-safe.
std::uint64_t DroppedDecisionRows();

// The calls made so far ("CreateHipsUserChoosePolicy", "Open", "LogDecision", "Reload",
// "FindChoice", "FindGroupChoice", "AddChoice", ...), oldest first; Reset forgets them.
std::vector<std::string> Calls();
void Reset();

// Objects that the Create exports made and the Delete exports have not deleted yet, across
// machines (Reset leaves it alone): what a caller that forgets to delete them leaks.
int LiveObjects();

}  // namespace ostler
