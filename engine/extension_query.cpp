// The query interface that an extension function is given: the three accessors (the event's
// objects, its fields, the decision in progress), every value written into the caller's buffer
// with its needed size, every answer a status code of extension_abi.h.
#include <cstring>
#include <string>
#include <string_view>

#include "drivers/check_work_thread.h"
#include "engine/bulwark.h"
#include "engine/hips_event.h"
#include "engine/match_context.h"
#include "engine/object_info.h"
#include "engine/sibling_interfaces.h"
#include "engine/tray_protocol.h"
#include "engine/user_plugin_mgr.h"
#include "foundation/codec/driver_events.h"
#include "foundation/text/utf8.h"
#include "policy/monitor_item.h"

namespace {

// The watchdog state of a request that it has already answered.
constexpr std::uint32_t kAnsweredByWatchdog = 4;
constexpr std::size_t kChoiceTextBytes = 259;

ExtensionQueryContext* ContextOf(void* context) { return static_cast<ExtensionQueryContext*>(context); }
bool BadTag(const ExtensionQueryContext* c) { return c == nullptr || c->tag != EXT_CONTEXT_TAG; }

int Put(const void* value, std::uint32_t length, void* buffer, std::uint32_t size, std::uint32_t* written,
        std::uint32_t* needed) {
  if (needed != nullptr) *needed = length;
  if (buffer == nullptr || size < length) return EXT_BUFFER_TOO_SMALL;
  if (length != 0) std::memcpy(buffer, value, length);
  *written = length;
  return EXT_OK;
}

int PutU32(std::uint32_t value, void* buffer, std::uint32_t size, std::uint32_t* written, std::uint32_t* needed) {
  return Put(&value, 4, buffer, size, written, needed);
}

int PutText(const std::u16string& text, void* buffer, std::uint32_t size, std::uint32_t* written,
            std::uint32_t* needed) {
  return Put(text.c_str(), static_cast<std::uint32_t>(2 * (text.size() + 1)), buffer, size, written, needed);
}

int PutDigest(const std::array<std::uint8_t, 16>& digest, void* buffer, std::uint32_t size, std::uint32_t* written,
              std::uint32_t* needed) {
  return Put(digest.data(), 16, buffer, size, written, needed);
}

std::u16string RecordText(const char16_t (&units)[kDriverTextUnits]) {
  std::size_t n = 0;
  while (n < kDriverTextUnits && units[n] != 0) ++n;
  return std::u16string(units, n);
}

ObjectInfo* Subject(const ExtensionQueryContext* c) {
  return c->match != nullptr && c->match->objects != nullptr ? c->match->objects->objects[1] : nullptr;
}

// The decoded record's operation code and acting process id, by event type.
bool OperationOf(const HipsEvent& e, std::uint32_t* operation) {
  switch (e.type) {
    case kEventProcess: *operation = static_cast<const DriverEventType0*>(e.record)->operation; return true;
    case kEventRegistry: *operation = static_cast<const DriverEventType2*>(e.record)->operation; return true;
    case kEventFile: *operation = static_cast<const DriverEventType3*>(e.record)->operation; return true;
    case kEventProcessAccess: *operation = static_cast<const DriverEventType5*>(e.record)->operation; return true;
    default: return false;
  }
}

// The operation class of code 1; false for an operation or event type without one.
bool OperationClass(const HipsEvent& e, std::uint32_t* out) {
  std::uint32_t op = 0;
  if (!OperationOf(e, &op)) return false;
  switch (e.type) {
    case kEventProcess:
      if (op > 10) return false;
      *out = 64 + op;
      return true;
    case kEventRegistry: {
      constexpr std::uint32_t classes[] = {50, 51, 52, 49, 48};
      if (op > 4) return false;
      *out = classes[op];
      return true;
    }
    case kEventFile: {
      constexpr std::uint32_t classes[] = {3, 4, 0, 2, 1};
      if (op > 4 || op == 2) return false;
      *out = classes[op];
      return true;
    }
    case kEventProcessAccess:
      if (op < 1 || op > 3) return false;
      *out = 79 + op;
      return true;
    default:
      return false;
  }
}

// The event type that a field code belongs to, or -1 for a code of every type.
int TypeOfCode(std::int32_t code) {
  if (code >= 16 && code <= 19) return kEventRegistry;
  if (code >= 64 && code <= 67) return kEventFile;
  if (code >= 80 && code <= 83) return kEventProcess;
  if (code >= 97 && code <= 100) return kEventProcessAccess;
  return -1;
}

// The source and target paths of a user choice, by event type.
void ChoicePaths(const HipsEvent& e, std::u16string* source, std::u16string* target) {
  if (e.record == nullptr) return;
  switch (e.type) {
    case kEventProcess: {
      const auto* r = static_cast<const DriverEventType0*>(e.record);
      *source = RecordText(r->image_path);
      *target = RecordText(r->target_image_path);
      break;
    }
    case kEventKernelKind1: {
      const auto* r = static_cast<const DriverEventType1*>(e.record);
      *source = RecordText(r->image_path);
      *target = RecordText(r->path);
      break;
    }
    case kEventRegistry: {
      const auto* r = static_cast<const DriverEventType2*>(e.record);
      *source = RecordText(r->image_path);
      *target = RecordText(r->value_data);
      break;
    }
    case kEventFile: {
      const auto* r = static_cast<const DriverEventType3*>(e.record);
      *source = RecordText(r->image_path);
      *target = RecordText(r->file_path);
      break;
    }
    case kEventProcessAccess: {
      const auto* r = static_cast<const DriverEventType5*>(e.record);
      *source = RecordText(r->image_path);
      *target = RecordText(r->target_image_path);
      break;
    }
    default:
      break;
  }
}

// The text's UTF-8 form in at most 259 bytes, cut where a character ends (as the tray prompt's
// choices are), so that the stored record stays UTF-8 that the store and any reader take.
void PutChoiceText(std::uint8_t* record, std::uint32_t offset, const std::u16string& text) {
  const std::string utf8 = KVStringUtils::WStringToUtf8(text);
  const std::string_view cut = KVStringUtils::Utf8CutAtCharacter(utf8, kChoiceTextBytes);
  std::memcpy(record + offset, cut.data(), cut.size());
}

void PutChoiceInt(std::uint8_t* record, std::uint32_t offset, std::int32_t value) {
  const auto v = static_cast<std::uint32_t>(value);
  for (int i = 0; i < 4; ++i) record[offset + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// The tip text an extension hands in: up to its NUL, and never past the `size` bytes of its
// buffer when it gives one (an unterminated text in a buffer of its own size is taken whole).
// A size of 0 is the documented form of a NUL-terminated text whose size is not given.
std::u16string TipText(const char16_t* text, std::uint32_t size) {
  if (size == 0) return text;
  std::size_t n = 0;
  while (n < size / 2 && text[n] != 0) ++n;
  return std::u16string(text, n);
}

bool ReadU32(const void* value, std::uint32_t size, std::int32_t* out, int* status) {
  if (size != 4) {
    *status = EXT_BAD_SIZE;
    return false;
  }
  if (value != nullptr) std::memcpy(out, value, 4);
  return true;
}

}  // namespace

int CUserPluginMgr::QueryInfo(void* context, std::int32_t selector, void** accessor) {
  ExtensionQueryContext* c = ContextOf(context);
  if (BadTag(c)) return EXT_BAD_TAG;
  if (accessor == nullptr || *accessor != nullptr) return EXT_BAD_POINTER;
  switch (selector) {
    case EXT_SELECT_PROCESS: *accessor = c->process; return EXT_OK;
    case EXT_SELECT_EVENT: *accessor = c->event_fields; return EXT_OK;
    case EXT_SELECT_RESULT: *accessor = c->result; return EXT_OK;
    default: return EXT_UNSUPPORTED;
  }
}

int CUserPluginMgr::GetProcessInfo(void* context, std::int32_t index, std::int32_t property, void* buffer,
                                   std::uint32_t size, std::uint32_t* written, std::uint32_t* needed) {
  if (written == nullptr) return EXT_BAD_POINTER;
  ExtensionQueryContext* c = ContextOf(context);
  if (BadTag(c)) return EXT_BAD_TAG;
  // Indexes 0 and 1 both name the object; 2 the subject; 3 to 5 its ancestors.
  constexpr int kSlots[] = {0, 0, 1, 2, 3, 4};
  if (index < 0 || index > 5) return EXT_BAD_INDEX;
  ObjectInfo* o = c->match != nullptr && c->match->objects != nullptr ? c->match->objects->objects[kSlots[index]]
                                                                       : nullptr;
  if (o == nullptr) return EXT_EMPTY_SLOT;
  switch (property) {
    case 0: return PutU32(static_cast<std::uint32_t>(o->file_kind), buffer, size, written, needed);
    case 1: return PutDigest(o->GetMD5(), buffer, size, written, needed);
    case 2: return PutText(o->GetCatalogSigner(c->match->signer_cache), buffer, size, written, needed);
    case 3: return PutText(o->path, buffer, size, written, needed);
    case 4: return PutText(o->GetSigner(), buffer, size, written, needed);
    case 5: return PutText(o->GetFileDescription(), buffer, size, written, needed);
    case 6: return PutU32(o->GetFileSize(), buffer, size, written, needed);
    case 7: return PutU32(o->driver_process_key, buffer, size, written, needed);
    case 8: return PutText(std::u16string(), buffer, size, written, needed);
    case 9:
    case 12: return PutText(o->command_text, buffer, size, written, needed);
    case 10: return PutText(o->GetCompanyName(), buffer, size, written, needed);
    case 11: return PutText(o->GetProductVersion(), buffer, size, written, needed);
    case 13: return PutText(o->file_name, buffer, size, written, needed);
    case 14: return PutText(ObjectInfo::GetAttribute(o, u"ProductName"), buffer, size, written, needed);
    case 15: return PutText(ObjectInfo::GetAttribute(o, u"ProductVersion"), buffer, size, written, needed);
    case 17:
    case 18: {
      const ObjectInfo* ancestor = FirstMarkedAncestor(o);
      if (ancestor == nullptr) return EXT_NO_MARKED_ANCESTOR;
      if (property == 17) return PutText(ancestor->path, buffer, size, written, needed);
      return PutU32(static_cast<std::uint32_t>(ancestor->file_kind), buffer, size, written, needed);
    }
    default: return EXT_UNSUPPORTED;
  }
}

int CUserPluginMgr::GetEventInfo(void* context, std::int32_t code, void* buffer, std::uint32_t size,
                                 std::uint32_t* written, std::uint32_t* needed) {
  if (written == nullptr) return EXT_BAD_POINTER;
  ExtensionQueryContext* c = ContextOf(context);
  if (BadTag(c)) return EXT_BAD_TAG;
  if (c->event == nullptr) return EXT_UNSUPPORTED;
  const HipsEvent& e = *c->event;
  const int type = TypeOfCode(code);
  if (type >= 0 && e.type != type) return EXT_WRONG_EVENT_TYPE;
  const bool known_type = e.type == kEventProcess || e.type == kEventRegistry || e.type == kEventFile ||
                          e.type == kEventProcessAccess;
  if (code == 2 || code == 3) {
    if (!known_type) return EXT_UNSUPPORTED;
    constexpr std::uint32_t kFirstForm[] = {1, 0, 2, 3, 0, 4};
    const auto value = code == 2 ? kFirstForm[e.type] : static_cast<std::uint32_t>(e.type);
    return PutU32(value, buffer, size, written, needed);
  }
  if (e.record == nullptr) return EXT_UNSUPPORTED;
  if (code == 1) {
    std::uint32_t value = 0;
    if (!OperationClass(e, &value)) return EXT_UNSUPPORTED;
    return PutU32(value, buffer, size, written, needed);
  }
  switch (type) {
    case kEventRegistry: {
      const auto* r = static_cast<const DriverEventType2*>(e.record);
      if (code == 16) return PutText(RecordText(r->key_path), buffer, size, written, needed);
      if (code == 17) return PutText(RecordText(r->value_data), buffer, size, written, needed);
      if (code == 18) return PutText(RecordText(r->value_name), buffer, size, written, needed);
      return PutU32(r->process_id, buffer, size, written, needed);
    }
    case kEventFile: {
      const auto* r = static_cast<const DriverEventType3*>(e.record);
      if (code == 64) return PutText(RecordText(r->file_path), buffer, size, written, needed);
      if (code == 65) return PutU32(r->process_id, buffer, size, written, needed);
      return PutText(RecordText(r->second_path), buffer, size, written, needed);
    }
    case kEventProcess: {
      const auto* r = static_cast<const DriverEventType0*>(e.record);
      if (code == 80) return PutText(RecordText(r->target_image_path), buffer, size, written, needed);
      if (code == 81) return PutU32(r->process_id, buffer, size, written, needed);
      if (code == 82) return PutText(RecordText(r->image_path), buffer, size, written, needed);
      return PutU32(r->target_process_id, buffer, size, written, needed);
    }
    case kEventProcessAccess: {
      const auto* r = static_cast<const DriverEventType5*>(e.record);
      if (code == 97) return PutText(RecordText(r->image_path), buffer, size, written, needed);
      if (code == 98) return PutU32(r->process_id, buffer, size, written, needed);
      if (code == 99) return PutText(RecordText(r->target_image_path), buffer, size, written, needed);
      return PutText(RecordText(r->second_path), buffer, size, written, needed);
    }
    default:
      return EXT_UNSUPPORTED;
  }
}

int CUserPluginMgr::GetResultInfo(void* context, std::int32_t code, void* buffer, std::uint32_t size,
                                  std::uint32_t* written, std::uint32_t* needed) {
  if (written == nullptr) return EXT_BAD_POINTER;
  ExtensionQueryContext* c = ContextOf(context);
  if (BadTag(c)) return EXT_BAD_TAG;
  MatchContext* m = c->match;
  MonitorItem* item = c->item;
  if (m == nullptr || item == nullptr) return EXT_UNSUPPORTED;
  switch (code) {
    case 0: return PutU32(static_cast<std::uint32_t>(m->level), buffer, size, written, needed);
    case 1: return PutU32(static_cast<std::uint32_t>(m->kind), buffer, size, written, needed);
    case 2: return PutU32((m->cloud_flags & 0x20000000u) ? 1 : 0, buffer, size, written, needed);
    case 3: return PutU32(static_cast<std::uint32_t>(item->id), buffer, size, written, needed);
    case 4: return EXT_NOT_READABLE;
    case 5: return PutU32((m->cloud_flags & 0x10000000u) ? 1 : 0, buffer, size, written, needed);
    case 6: return PutText(item->group, buffer, size, written, needed);
    case 8: {
      int answer = 2;
      const int status = c->host->GetUserChoice(&answer, c->engine, c->event, item);
      if (status != EXT_OK) return status;
      return PutU32(static_cast<std::uint32_t>(answer), buffer, size, written, needed);
    }
    case 9: {
      const std::int32_t flag = c->host->firewall_flag != nullptr ? *c->host->firewall_flag : 0;
      return PutU32(static_cast<std::uint32_t>(flag), buffer, size, written, needed);
    }
    case 16: return PutText(m->tip_text.empty() ? item->notifyType : m->tip_text, buffer, size, written, needed);
    case 17: return PutU32(static_cast<std::uint32_t>(m->prompted), buffer, size, written, needed);
    case 18: return PutU32(static_cast<std::uint32_t>(m->post_pass_verdict), buffer, size, written, needed);
    case 19: {
      const ObjectInfo* subject = Subject(c);
      if (subject == nullptr || subject->path.empty()) return EXT_NOT_AVAILABLE;
      int value = ReplyStreak::kNoStreak;
      const int status = c->host->GetReplyStreak(subject->path.c_str(), &value);
      if (status != EXT_OK) return status;
      return PutU32(static_cast<std::uint32_t>(value), buffer, size, written, needed);
    }
    case 20: return PutU32(static_cast<std::uint32_t>(m->cloud_result_kind), buffer, size, written, needed);
    case 21:
      if (m->objects == nullptr) return EXT_UNSUPPORTED;
      return PutU32(m->objects->cloud_value, buffer, size, written, needed);
    default: return EXT_UNSUPPORTED;
  }
}

int CUserPluginMgr::SetResultInfo(void* context, std::int32_t code, const void* value, std::uint32_t size) {
  ExtensionQueryContext* c = ContextOf(context);
  if (BadTag(c)) return EXT_BAD_TAG;
  MatchContext* m = c->match;
  if (m == nullptr) return EXT_UNSUPPORTED;
  int status = EXT_OK;
  std::int32_t v = 0;
  switch (code) {
    case 0:
    case 1:
      if (!ReadU32(value, size, &v, &status)) return status;
      if (value != nullptr) (code == 0 ? m->level : m->kind) = v;
      return EXT_OK;
    case 4:
      if (!ReadU32(value, size, &v, &status)) return status;
      if (value == nullptr || v == 0) return EXT_ZERO_VALUE;
      return EndRequest();
    case 8:
      if (!ReadU32(value, size, &v, &status)) return status;
      return c->host->SetUserChoice(c->item, c->event, c->engine, v);
    case 16:
      if (value == nullptr) return EXT_BAD_POINTER;
      m->tip_text = TipText(static_cast<const char16_t*>(value), size);
      return EXT_OK;
    case 19: {
      if (!ReadU32(value, size, &v, &status)) return status;
      if (value == nullptr) return EXT_BAD_POINTER;
      const ObjectInfo* subject = Subject(c);
      if (subject == nullptr || subject->path.empty()) return EXT_NOT_AVAILABLE;
      if (v == 0 || v == 1) return c->host->RecordReplyStreak(subject->path.c_str(), v);
      if (v == -1) return c->host->ForgetReplyStreak(subject->path.c_str());
      return EXT_NOT_AVAILABLE;
    }
    default:
      return EXT_UNSUPPORTED;
  }
}

int CUserPluginMgr::GetUserChoice(int* answer, CBulwark* /*engine*/, HipsEvent* event, MonitorItem* item) {
  *answer = 2;
  if (user_choices == nullptr) return EXT_NO_CHOICE_STORE;
  if (event == nullptr || item == nullptr) return EXT_NO_USER_CHOICE;
  std::u16string source;
  std::u16string target;
  ChoicePaths(*event, &source, &target);
  const int found = user_choices->FindChoice(source.c_str(), item->group.c_str(), target.c_str(),
                                             item->PolicyValidType, answer);
  return found != 0 ? EXT_OK : EXT_NO_USER_CHOICE;
}

int CUserPluginMgr::SetUserChoice(MonitorItem* item, HipsEvent* event, CBulwark* /*engine*/, int value) {
  if (user_choices == nullptr) return EXT_NO_CHOICE_STORE;
  if (value != 2 && value != 3) return EXT_BAD_CHOICE;
  if (event == nullptr || item == nullptr) return EXT_NO_USER_CHOICE;
  std::u16string source;
  std::u16string target;
  ChoicePaths(*event, &source, &target);
  std::uint8_t record[user_choice::kSize] = {};
  PutChoiceText(record, user_choice::kOffSubject, source);
  PutChoiceText(record, user_choice::kOffGroup, item->group);
  PutChoiceText(record, user_choice::kOffObject, target);
  PutChoiceInt(record, user_choice::kOffPolicyValidType, item->PolicyValidType);
  PutChoiceInt(record, user_choice::kOffAllow, value == 2 ? 1 : 0);
  return user_choices->AddChoice(record) != 0 ? EXT_OK : EXT_NO_USER_CHOICE;
}

void CUserPluginMgr::BuildQueryContext(ExtensionQueryContext* context, MonitorItem* item, HipsEvent* event,
                                       MatchContext* match, CBulwark* engine) {
  context->tag = EXT_CONTEXT_TAG;
  context->item = item;
  context->event = event;
  context->match = match;
  context->host = this;
  context->engine = engine;
  context->process = new ExtensionProcessAccessor{context, &CUserPluginMgr::GetProcessInfo};
  context->event_fields = new ExtensionEventAccessor{context, &CUserPluginMgr::GetEventInfo};
  context->result = new ExtensionResultAccessor{context, &CUserPluginMgr::GetResultInfo, &CUserPluginMgr::SetResultInfo};
}

void CUserPluginMgr::FreeQueryContext(ExtensionQueryContext* context) {
  delete context->process;
  delete context->event_fields;
  delete context->result;
  context->process = nullptr;
  context->event_fields = nullptr;
  context->result = nullptr;
}

int CUserPluginMgr::EndRequest() {
  // Preset: the watchdog leaves the state untouched for a thread it does not know.
  std::uint32_t old_state = 0;
  CCheckWorkThread::Instance()->EndRequest(&old_state);
  return old_state == kAnsweredByWatchdog ? EXT_ALREADY_ANSWERED : EXT_OK;
}
