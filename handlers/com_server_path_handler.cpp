// ComServerPathHandler: for a registry event that registers a COM class, the class's in-process
// server file (the default value of CLSID\{class}\InprocServer32) becomes the event's object, so
// that later rules judge the file being registered rather than the registry key.
#include <string>

#include "engine/hips_event.h"
#include "engine/match_context.h"
#include "engine/object_info.h"
#include "foundation/codec/driver_events.h"
#include "handlers/acting_process.h"
#include "handlers/other_rule_handlers.h"
#include "platform/win/environment.h"
#include "platform/win/registry.h"

namespace {

constexpr std::size_t kPathChars = 260;
constexpr std::size_t kClassIdChars = 38;  // "{xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}"
// The default value is read into 520 bytes and terminated after them (522 bytes in all): a
// value that fills them without a terminator is still a bounded text.
constexpr win::DWORD kValueBytes = 520;
constexpr std::uint32_t kRecordCreateKey = 0;
constexpr std::uint32_t kVerifyMaskObject = 0x1;
constexpr std::int32_t kNoProcess = -1;

std::u16string BoundedText(const char16_t* text, std::size_t units) {
  std::size_t n = 0;
  while (n < units && text[n] != 0) ++n;
  return std::u16string(text, n);
}

// The class id text of the record: the last part of a created key's path, or the value data of
// a value that is set (operations 1 and 2). Empty for other operations.
std::u16string ClassIdText(const DriverEventType2& record) {
  if (record.operation == kRecordCreateKey) {
    const std::u16string key = BoundedText(record.key_path, kDriverTextUnits);
    const std::size_t slash = key.rfind(u'\\');
    return slash == std::u16string::npos ? key : key.substr(slash + 1);
  }
  if (record.operation == 1 || record.operation == 2) return BoundedText(record.value_data, kDriverTextUnits);
  return {};
}

// The server path of the class, or empty when the key or its default value cannot be read, the
// value is of another type than REG_SZ and REG_EXPAND_SZ, or the path would not fit in 260
// characters with its terminator (a cut path would name another file).
std::u16string InprocServerPath(const std::u16string& class_id) {
  std::u16string key = u"CLSID\\" + class_id.substr(0, kClassIdChars);
  if (key.back() != u'\\') key += u'\\';
  key += u"InprocServer32";
  if (key.size() >= kPathChars) return {};
  win::HKEY handle = nullptr;
  if (win::RegOpenKeyExW(win::HKEY_CLASSES_ROOT, key.c_str(), 0, win::KEY_READ, &handle) != win::ERROR_SUCCESS) {
    return {};
  }
  char16_t value[kValueBytes / 2 + 1] = {};
  win::DWORD type = 0;
  win::DWORD size = kValueBytes;
  const win::LSTATUS read =
      win::RegQueryValueExW(handle, nullptr, nullptr, &type, reinterpret_cast<win::BYTE*>(value), &size);
  win::RegCloseKey(handle);
  if (read != win::ERROR_SUCCESS) return {};
  value[kValueBytes / 2] = 0;
  std::u16string path;
  if (type == win::REG_EXPAND_SZ) {
    char16_t expanded[kPathChars] = {};
    const win::DWORD units = win::ExpandEnvironmentStringsW(value, expanded, kPathChars);
    if (units == 0 || units > kPathChars) return {};
    path = expanded;
  } else if (type == win::REG_SZ) {
    path = value;
    if (path.size() >= kPathChars) return {};
  }
  return path;
}

}  // namespace

int ComServerPathHandler(HipsRule* /*rule*/, MonitorItem* /*item*/, void* /*context*/, HipsEvent* event,
                         int* /*verdict*/, MatchContext* match) {
  if (event == nullptr || event->type != kEventRegistry || event->record == nullptr) return 0;
  const std::u16string class_id = ClassIdText(*static_cast<const DriverEventType2*>(event->record));
  if (class_id.empty()) return 0;
  const std::u16string path = InprocServerPath(class_id);
  if (path.empty()) return 0;
  CopyRecordPath(event->target, path);
  if (match == nullptr || match->objects == nullptr) return 0;
  EventObjectSet* set = match->objects;
  auto* object = new ObjectInfo(kRoleObject, path, kNoProcess);
  if (set->verify_mask == 0 || (set->verify_mask & kVerifyMaskObject) != 0) object->flags |= object_flags::kVerify;
  delete set->objects[0];
  set->objects[0] = object;
  return 0;
}
