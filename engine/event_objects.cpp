// The object records of one event: the object (file, key value or process that the operation
// targets), the subject (the acting process) and up to four of its ancestors, with the verify
// flags that decide which of them take part in trust and list checks.
#include <new>
#include <string>
#include <vector>

#include "engine/bulwark.h"
#include "engine/match_context.h"
#include "engine/object_info.h"
#include "foundation/codec/driver_events.h"
#include "foundation/text/ascii_case.h"
#include "foundation/text/fixed_text.h"
#include "foundation/sys/path_utils.h"
#include "foundation/sys/process_hlp.h"
#include "foundation/sys/system_folders.h"

namespace {

// Monitor items whose registry value data is a command line: the object is its program.
bool IsCommandLineValueItem(std::int32_t id) {
  return id == 4107 || id == 4101 || id == 9700 || id == 9701 || id == 9703 || id == 9704;
}
// The monitor item whose empty value data makes the key itself the object.
constexpr std::int32_t kKeyObjectItem = 4105;

// Items decided even for programs in the other antivirus product's folder.
bool ExemptFromOtherAntivirusTest(std::int32_t id) {
  return (id >= 1001 && id <= 1300) || (id >= 2101 && id <= 2199) || (id >= 2401 && id <= 2599) ||
         (id >= 2901 && id <= 3008) || id == 2801 || id == 4104;
}

std::u16string Text(const char16_t (&field)[kDriverTextUnits]) {
  return std::u16string(KVStringUtils::FixedToView(field));
}

// "\??\X:..." (the NT form of a DOS path) becomes "\\?\X:..." before a path is sought in it.
void FixNtDosPrefix(std::u16string* data) {
  if (data->size() >= 6 && (*data)[0] == u'\\' && (*data)[1] == u'?' && (*data)[2] == u'?' &&
      (*data)[3] == u'\\' && KVStringUtils::AsciiToUpper((*data)[4]) >= u'A' &&
      KVStringUtils::AsciiToUpper((*data)[4]) <= u'Z' && (*data)[5] == u':') {
    (*data)[1] = u'\\';
  }
}

struct EventTexts {
  std::u16string subject;
  std::u16string object;
  std::int32_t subject_id = 0;
  std::int32_t object_id = -1;
};

EventTexts TextsOf(const HipsEvent& event, std::int32_t item_id) {
  EventTexts t;
  if (event.record == nullptr) return t;
  switch (event.type) {
    case kEventProcess: {
      const auto* r = static_cast<const DriverEventType0*>(event.record);
      t.subject = Text(r->image_path);
      t.object = Text(r->target_image_path);
      TrimRight(&t.object);
      t.subject_id = static_cast<std::int32_t>(r->process_id);
      t.object_id = static_cast<std::int32_t>(r->target_process_id);
      break;
    }
    case kEventKernelKind1: {
      const auto* r = static_cast<const DriverEventType1*>(event.record);
      t.subject = Text(r->image_path);
      t.object = Text(r->path);
      t.subject_id = static_cast<std::int32_t>(r->target_process_id);
      break;
    }
    case kEventRegistry: {
      const auto* r = static_cast<const DriverEventType2*>(event.record);
      t.subject = Text(r->image_path);
      t.subject_id = static_cast<std::int32_t>(r->process_id);
      const std::u16string data = Text(r->value_data);
      if (!data.empty()) {
        if (IsCommandLineValueItem(item_id)) {
          std::vector<std::u16string> parts;
          SplitProgramAndArguments(data, &parts, u' ');
          if (!parts.empty()) t.object = parts.front();
        }
        if (t.object.empty()) {
          t.object = data;
          FixNtDosPrefix(&t.object);
        }
      } else if (item_id == kKeyObjectItem) {
        t.object = Text(r->key_path);
      }
      break;
    }
    case kEventFile: {
      const auto* r = static_cast<const DriverEventType3*>(event.record);
      t.subject = Text(r->image_path);
      t.object = Text(r->file_path);
      t.subject_id = static_cast<std::int32_t>(r->process_id);
      break;
    }
    case kEventProcessAccess: {
      const auto* r = static_cast<const DriverEventType5*>(event.record);
      t.subject = Text(r->image_path);
      t.object = Text(r->target_image_path);
      t.subject_id = static_cast<std::int32_t>(r->process_id);
      break;
    }
    default:
      break;
  }
  return t;
}

}  // namespace

int CBulwark::CollectEventObjects(MatchContext* match, HipsEvent* event, const EngineRule* engine_rule) {
  if (match == nullptr || match->objects == nullptr || event == nullptr || engine_rule == nullptr) return 0;
  EventObjectSet* set = match->objects;
  const MonitorItem& item = engine_rule->item;
  set->verify_mask = static_cast<std::uint32_t>(item.CloudValidItem);
  // ProcChain is a signed policy number: a negative depth walks no ancestor (like any depth
  // below 3) rather than reading as a huge unsigned one cut to the deepest chain.
  set->chain_depth = item.ProcChain < 0 ? 0 : static_cast<std::uint32_t>(item.ProcChain > 6 ? 6 : item.ProcChain);

  const EventTexts texts = TextsOf(*event, item.id);

  if (!ExemptFromOtherAntivirusTest(item.id) && !texts.subject.empty() &&
      IsInOtherAntivirusFolder(texts.subject)) {
    return 0;
  }

  if (!texts.object.empty() && set->objects[0] == nullptr) {
    std::u16string path;
    ExtractExistingPath(&path, texts.object);
    ObjectInfo* object = new (std::nothrow) ObjectInfo(kRoleObject, path, texts.object_id);
    if (object != nullptr) {
      if (set->verify_mask & 1u) object->flags |= object_flags::kVerify;
      object->command_text = texts.object;
      set->objects[0] = object;
    }
  }

  bool ancestor_verified = false;
  if (texts.subject_id != 0 && set->chain_depth >= 3) {
    std::uint32_t pid = static_cast<std::uint32_t>(texts.subject_id);
    bool parent_level_set = false;
    for (std::uint32_t level = 3; level <= set->chain_depth; ++level) {
      char16_t parent_path[win::MAX_PATH] = {};
      std::uint32_t parent_id = 0;
      if (!GetParentProcessPath(parent_path, pid, &parent_id)) break;
      ObjectInfo* ancestor =
          new (std::nothrow) ObjectInfo(static_cast<std::int32_t>(level), parent_path, static_cast<std::int32_t>(parent_id));
      if (ancestor == nullptr) break;
      delete set->objects[level - 1];
      set->objects[level - 1] = ancestor;
      const std::u16string upper = KVStringUtils::AsciiUpper(ancestor->path);
      if ((set->verify_mask & (1u << (level - 1))) != 0 && ancestor->Exists() && ignore_list_.count(upper) == 0) {
        ancestor->flags |= object_flags::kVerify;
        ancestor_verified = true;
      }
      if (!parent_level_set && parent_processes_.count(upper) != 0) {
        set->parent_level = level - 1;
        parent_level_set = true;
      }
      pid = parent_id;
    }
  }

  if (!texts.subject.empty() && set->objects[1] == nullptr) {
    std::u16string path;
    ExtractExistingPath(&path, texts.subject);
    ObjectInfo* subject = new (std::nothrow) ObjectInfo(kRoleSubject, path, texts.subject_id);
    if (subject != nullptr) {
      const std::uint32_t mask = set->verify_mask;
      if (mask == 2 || mask == 3) {
        subject->flags |= object_flags::kVerify;
      } else if (mask & 2u) {
        subject->flags |= object_flags::kVerify;
        if (ancestor_verified && ignore_list_.count(KVStringUtils::AsciiUpper(subject->path)) != 0) {
          subject->flags &= ~object_flags::kVerify;
        }
      }
      set->objects[1] = subject;
    }
  }
  return 1;
}
