// CustomRuleHandler: registry and file events against the engine's custom rules (filled from the
// policy configuration). The first rule that names the item, the operation, the acting program
// and the target is reported to the report queue as a detailed report; nothing is decided.
#include <algorithm>
#include <array>
#include <list>
#include <string>

#include "drivers/driver_mgr.h"
#include "engine/bulwark.h"
#include "engine/hips_event.h"
#include "engine/match_context.h"
#include "engine/object_info.h"
#include "engine/registries/network_cmd.h"
#include "foundation/codec/driver_events.h"
#include "foundation/match/range_list.h"
#include "foundation/text/wildcard.h"
#include "handlers/other_rule_handlers.h"
#include "policy/monitor_item.h"
#include "scan/asyn_report_mgr.h"

namespace {

constexpr std::size_t kPathChars = 260;
// "Bit 18" of the subject's flags that the report carries: the catalog signer was looked up.
constexpr std::uint32_t kReportedSubjectFlag = object_flags::kCatalogSignerLookedUp;
constexpr std::int32_t kReportEveryMatch = 1;

// The operation-mask bit that a record's operation selects; 0 (nothing matches) for the others.
std::uint32_t RegistryOperationBit(std::uint32_t operation) {
  switch (operation) {
    case 0: return 0x10;
    case 1: return 0x40;
    case 2: return 0x80;
    case 3: return 0x100;
    case 5: return 0x1000000;
    default: return 0;
  }
}
std::uint32_t FileOperationBit(std::uint32_t operation) {
  switch (operation) {
    case 0: return 0x1;
    case 1: return 0x2;
    case 2: return 0x4;
    case 3: return 0x8;
    case 4: return 0x8000;
    default: return 0;
  }
}

std::u16string BoundedText(const char16_t* text) {
  std::size_t n = 0;
  while (n < kDriverTextUnits && text[n] != 0) ++n;
  return std::u16string(text, n);
}

std::u16string FileNamePart(const std::u16string& path) {
  const std::size_t slash = path.rfind(u'\\');
  return slash == std::u16string::npos ? path : path.substr(slash + 1);
}

bool Matches(const std::u16string& pattern, const std::u16string& text) {
  return KVStringUtils::WildcardMatch(pattern.c_str(), text.c_str(), false) != 0;
}

// A rule takes part when one of its ranges names the item; a rule without ranges takes none.
bool NamesItem(const CustomRule& rule, std::uint32_t item_id) {
  for (const IdRange& r : rule.mid) {
    if ((r.low == 0 && r.high == 0) || (r.low <= item_id && item_id <= r.high)) return true;
  }
  return false;
}

// What the walk compares, taken from the record.
struct EventFacts {
  std::uint32_t operation_bit = 0;
  std::u16string process_name;
  std::u16string target;      // the key path (already in the HKEY_ form) or the file path
  std::u16string value_name;  // registry only
};

const CustomRule* FindRule(const std::list<CustomRule>& rules, bool registry, std::uint32_t item_id,
                           const EventFacts& facts, ISpecialPolicyDriverInterface* mgr) {
  for (const CustomRule& rule : rules) {
    if (!NamesItem(rule, item_id)) continue;
    if (facts.operation_bit == 0 || (rule.operation & facts.operation_bit) == 0) continue;
    if (!Matches(rule.process_name, facts.process_name)) continue;
    if (registry) {
      if (!Matches(rule.value_name, facts.value_name)) continue;
      // The rule names its key in the kernel form; the event's key path is in the HKEY_ form.
      std::array<char16_t, kPathChars> pattern{};
      const std::size_t n = std::min(rule.target.size(), kPathChars - 1);
      std::char_traits<char16_t>::copy(pattern.data(), rule.target.data(), n);
      mgr->KernelRegistryPathToUser(pattern.data());
      if (!Matches(pattern.data(), facts.target)) continue;
    } else if (!Matches(rule.target, facts.target)) {
      continue;
    }
    return &rule;
  }
  return nullptr;
}

}  // namespace

int CustomRuleHandler(HipsRule* /*rule*/, MonitorItem* item, void* context, HipsEvent* event, int* /*verdict*/,
                      MatchContext* match) {
  if (CNetworkCmd::Instance()->switch_8500.load(std::memory_order_relaxed) == 0) return 0;
  auto* engine = static_cast<CBulwark*>(context);
  if (engine == nullptr || item == nullptr || event == nullptr || event->record == nullptr || match == nullptr ||
      match->objects == nullptr) {
    return 0;
  }
  const bool registry = event->type == kEventRegistry;
  if (!registry && event->type != kEventFile) return 0;
  DriverMgrHold mgr(engine, std::try_to_lock);
  if (!mgr) return 0;

  EventFacts facts;
  std::u16string image_path;
  std::uint32_t process_id = 0;
  std::u16string value_data;
  if (registry) {
    const auto* r = static_cast<const DriverEventType2*>(event->record);
    facts.operation_bit = RegistryOperationBit(r->operation);
    image_path = BoundedText(r->image_path);
    facts.target = BoundedText(r->key_path);
    facts.value_name = BoundedText(r->value_name);
    value_data = BoundedText(r->value_data);
    process_id = r->process_id;
  } else {
    const auto* r = static_cast<const DriverEventType3*>(event->record);
    facts.operation_bit = FileOperationBit(r->operation);
    image_path = BoundedText(r->image_path);
    facts.target = BoundedText(r->file_path);
    process_id = r->process_id;
  }
  ObjectInfo* object = match->objects->objects[0];
  ObjectInfo* subject = match->objects->objects[1];
  ObjectInfo* parent = match->objects->objects[2];
  facts.process_name = FileNamePart(subject != nullptr ? subject->path : image_path);

  const std::list<CustomRule>& rules = registry ? engine->custom_rules_.registry : engine->custom_rules_.file;
  const CustomRule* found = FindRule(rules, registry, static_cast<std::uint32_t>(item->id), facts, mgr.get());
  if (found == nullptr) return 0;
  const bool unsigned_subject =
      subject != nullptr && object != nullptr && subject->file_kind != 1 && subject->file_kind != 5;
  const bool flagged_object = object != nullptr && object->file_kind == 2;
  if (!unsigned_subject && !flagged_object && found->action != kReportEveryMatch) return 0;
  CAsynReportMgr::Instance()->AddDetailedReport(
      subject != nullptr ? subject->path : image_path, nullptr, process_id, item->id, facts.target,
      static_cast<std::int32_t>(event->access_mask),
      subject != nullptr && (subject->flags & kReportedSubjectFlag) != 0 ? 1 : 0,
      subject != nullptr ? subject->file_kind : 0, registry ? 0 : found->second_value,
      registry ? value_data : std::u16string(), registry ? facts.value_name : std::u16string(),
      parent != nullptr ? parent->path : std::u16string());
  return 0;
}
