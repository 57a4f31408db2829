// InitiatorModuleHandler: the module whose code started the acting thread (a plug-in or an
// injected library rather than the program itself) joins the subject's ancestors, so that the
// trust and list checks of later rules also judge it.
#include <string>

#include "engine/bulwark.h"
#include "engine/feature_switches.h"
#include "engine/hips_event.h"
#include "engine/match_context.h"
#include "engine/object_info.h"
#include "foundation/sys/process_hlp.h"
#include "foundation/text/ascii_case.h"
#include "handlers/acting_process.h"
#include "handlers/other_rule_handlers.h"

namespace {

// Second feature-switch word: the handler works only while this bit is set.
constexpr int kInitiatorSwitchWord = 1;
constexpr std::uint32_t kInitiatorSwitchBit = 0x2;

bool AskProcessHelper(std::uint32_t process_id, std::uint32_t thread_id, std::u16string* path) {
  return CHipsProcessHlp::Instance()->GetInitiatingModule(path, process_id, thread_id) == win::S_OK;
}

}  // namespace

int AddInitiatingModule(ObjectInfo* subject, std::uint32_t process_id, std::uint32_t thread_id,
                        InitiatingModuleLookup lookup) {
  if (subject == nullptr || lookup == nullptr) return -1;
  std::u16string path;
  if (!lookup(process_id, thread_id, &path)) return -1;
  if (KVStringUtils::AsciiEqualNoCase(path, subject->path)) return -1;
  return subject->AddAncestor(path, object_flags::kVerify | object_flags::kAncestorMark);
}

int InitiatorModuleHandler(HipsRule* /*rule*/, MonitorItem* /*item*/, void* context, HipsEvent* event,
                           int* /*verdict*/, MatchContext* match) {
  if (!FeatureSwitchSet(kInitiatorSwitchWord, kInitiatorSwitchBit)) return 0;
  if (event == nullptr || event->record == nullptr) return 0;
  // Types 0, 2, 3 and 5 name the acting process in field 0, type 1 in field 1.
  const ActingProcess acting = FindActingProcess(event, true);
  if (acting.process_id == nullptr || *acting.process_id == 0) return 0;
  // Every record's first word is the acting thread's id.
  const std::uint32_t thread_id = *static_cast<const std::uint32_t*>(event->record);
  if (thread_id == 0) return 0;
  const std::uint32_t process_id = *acting.process_id;
  auto* engine = static_cast<CBulwark*>(context);
  // On 64-bit Windows the walk reads a 32-bit process's stack only.
  if (engine != nullptr && engine->is_64bit_system_ != 0 &&
      CHipsProcessHlp::Instance()->IsWow64ProcessById(process_id) == 0) {
    return 0;
  }
  if (match == nullptr || match->objects == nullptr) return 0;
  AddInitiatingModule(match->objects->objects[1], process_id, thread_id, &AskProcessHelper);
  return 0;
}
