// CmdLineTargetHandler: the file that a listed program was told to open becomes the event's
// target text.
#include <string>

#include "engine/bulwark.h"
#include "engine/hips_event.h"
#include "foundation/sys/process_hlp.h"
#include "foundation/text/ascii_case.h"
#include "handlers/acting_process.h"
#include "handlers/process_rule_handlers.h"
#include "policy/filter_list_lookups.h"
#include "policy/monitor_item.h"

namespace {
constexpr std::size_t kPathKept = 259;
constexpr std::size_t kMostTargetChars = 258;
constexpr std::uint32_t kCommandLineBytes = 520;
}  // namespace

int CmdLineTargetHandler(HipsRule* rule, MonitorItem* item, void* /*context*/, HipsEvent* event, int* /*verdict*/,
                         MatchContext* /*match*/) {
  if (event == nullptr || item == nullptr || event->target[0] != 0) return 0;
  const ActingProcess acting = FindActingProcess(event, true);
  if (acting.image_path == nullptr) return 0;
  std::u16string path(acting.image_path);
  if (path.size() > kPathKept) path.resize(kPathKept);
  for (char16_t& c : path) c = KVStringUtils::AsciiToUpper(c);
  if (!MatchArgList(rule, static_cast<std::uint32_t>(item->id), path)) return 0;
  char16_t command_line[kCommandLineBytes / 2 + 1] = {};
  if (!CHipsProcessHlp::Instance()->GetProcessCommandLine(kCommandLineBytes, command_line, *acting.process_id)) {
    return 0;
  }
  std::u16string found;
  if (!CBulwark::FindFileInCommandLine(command_line, &found) || found.empty() || found.size() > kMostTargetChars) {
    return 0;
  }
  std::char_traits<char16_t>::copy(event->target, found.data(), found.size());
  event->target[found.size()] = 0;
  return 0;
}
