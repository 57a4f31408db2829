// ORVFileFlt, the maker's system-monitor filter library (stand-in): the thirteen ZEL exports,
// the three "ZELChange..." feature switches and the DUZA object, registered with the machine's
// module loader as "ORVFileFlt.dll". It installs and controls the
// system-monitor driver through the driver's filter port and plays the driver's messages to the
// engine's callback on threads of its own, each watched by the engine's watchdog.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace win {
class Machine;
}

namespace orvfileflt {

// The message callback (message, context, out: the library's result record) → verdict (0 allow,
// 1 block), and the status callback (three arguments; its result is not used).
using MessageCallback = std::uint32_t (*)(const void* message, void* context, void** out);
using StatusCallback = std::uint32_t (*)(std::uint32_t, std::uint32_t, void*);

// The result record of a file message, behind the callback's out parameter: {u32 rule id, u32
// size value, u32 attribute value, two zero words, u32 file kind at byte 20}. The first three
// come from the module-load record the driver sends with a module load; zero otherwise.
struct ResultRecord {
  std::uint32_t rule_id = 0;
  std::uint32_t size_value = 0;
  std::uint32_t attribute_value = 0;
  std::uint32_t zero[2] = {};
  std::uint32_t file_kind = 0;
};
static_assert(sizeof(ResultRecord) == 24);

struct Settings {
  int message_threads = 2;
  bool refuse_init = false;     // ZELInit answers no handle
  bool install_fails = false;   // ZELInstallDrv answers 0
  bool install_throws = false;  // ZELInstallDrv throws
  bool duza_create_fails = false;  // DUZACreateInstance answers E_FAIL and makes nothing
  bool duza_enable_fails = false;  // the DUZA object's operation 5 answers E_FAIL
  int change_result = 1;           // what the three "ZELChange..." exports answer
};

// Registers "ORVFileFlt.dll" with the module loader of `machine`, with its eighteen exports. The
// feature switches and the DUZA object record their calls on the machine's stand-in call log
// ("ZELChangeShareAccessFixer" "1", "DUZACreateInstance", "DUZA.SetEnabled" "1",
// "DUZADeleteInstance").
void Register(win::Machine& machine);
void SetSettings(const Settings& settings);

// What the library was told, for tests: one line per export call ("ZELInit", "ZELSetFltState 7
// 7", ...), oldest first; and the messages its threads handed to the callback and replied to
// (replies they left to the watchdog are not counted).
std::vector<std::string> Calls();
std::uint64_t MessagesDelivered();
std::uint64_t MessagesReplied();
// Messages whose reply the library left out because the watchdog had answered (state 4).
std::uint64_t RepliesLeftToWatchdog();
// DUZA objects made and not yet deleted.
int LiveDuzaObjects();
// Clears the calls, the counters and the settings.
void Reset();

}  // namespace orvfileflt
