// Prompt requests from events, their frame, and the send through the IPC library.
#include "engine/tray_protocol.h"

#include <cstdio>

#include "engine/hips_event.h"
#include "engine/match_context.h"
#include "engine/object_info.h"
#include "foundation/codec/driver_events.h"
#include "foundation/sys/sys_redirect.h"
#include "platform/libs/tidelink/sync_ipc_client.h"

namespace {

using IPC::OrvTrayMsg::TrayTipRtpProtection_Invoke;

// Operation code of a file event whose second path (the rename target) the tray shows.
constexpr std::uint32_t kFileOperationWithSecondPath = 5;

// A record's text: its units up to the first NUL, never past the end of the array (a value
// that filled its place arrives without a terminator).
std::u16string RecordText(const char16_t (&units)[kDriverTextUnits]) {
  std::size_t n = 0;
  while (n < kDriverTextUnits && units[n] != 0) ++n;
  return std::u16string(units, n);
}

// File kinds 1 and 5 count as signed and every other value, 0 included, as unsigned.
// FillPromptProcessFields applies this to both the subject and its ancestor, so a change here
// shifts both halves of that test.
bool IsSignedKind(std::int32_t file_kind) { return file_kind == 1 || file_kind == 5; }

}  // namespace

std::string PromptTextBytes(std::u16string_view text) {
  std::string bytes;
  bytes.reserve(text.size() * 2 + 2);
  for (char16_t unit : text) {
    // Splitting by mask and shift gives low byte first whatever the host's byte order: U+4E2D
    // becomes 2D 4E.
    bytes.push_back(static_cast<char>(unit & 0xFF));
    bytes.push_back(static_cast<char>(unit >> 8));
  }
  // Two zero bytes make the one NUL unit. They count towards the string's size, so "A" gives 4
  // bytes.
  bytes.push_back('\0');
  bytes.push_back('\0');
  return bytes;
}

std::vector<std::uint8_t> TrayIpcFrame(const TrayTipRtpProtection_Invoke& request) {
  const std::size_t n = request.ByteSizeLong();
  // The zero fill supplies the 4 trailing bytes, which nothing writes later. With n = 10 the frame
  // has 18 bytes: the tag at 0 to 3, the request at 4 to 13, zeros at 14 to 17.
  std::vector<std::uint8_t> frame(4 + (n > 0 ? n + 4 : 0), 0);
  frame[0] = static_cast<std::uint8_t>(kTrayFrameTag & 0xFF);
  frame[1] = static_cast<std::uint8_t>((kTrayFrameTag >> 8) & 0xFF);
  frame[2] = static_cast<std::uint8_t>((kTrayFrameTag >> 16) & 0xFF);
  frame[3] = static_cast<std::uint8_t>(kTrayFrameTag >> 24);
  // Every field of the request is optional, so the partial form is the whole message.
  if (n > 0) request.SerializePartialToArray(frame.data() + 4, static_cast<int>(n));
  return frame;
}

int SendTrayRequest(const TrayTipRtpProtection_Invoke& request, IPC::OrvTrayMsg::TrayTipRtpProtection_Notify* reply) {
  const std::vector<std::uint8_t> frame = TrayIpcFrame(request);
  {
    // The inner block destroys the client before the reply is examined, so no client outlives its
    // one exchange.
    CSyncIpcClient client;
    // The result is not needed: a failed exchange leaves the reply without an error code.
    client.sendsync(kTrayPromptCommand, frame.data(), static_cast<std::uint32_t>(frame.size()), reply);
  }
  // This covers both a failed exchange and a reply that arrived without a code. A code that the
  // tray did send is kept.
  if (!reply->has_errorcode()) reply->set_errorcode(IPC::OrvTrayMsg::eTIPS_ERROR_IPC_ERR);
  return 1;
}

int FillPromptHeader(const PromptHeaderValues& values, std::uint32_t monitorid, std::uint32_t notifyonly,
                     TrayTipRtpProtection_Invoke* request) {
  // The setters run for zeros and empty texts too, so all eight fields are marked present in the
  // request.
  request->set_monitorid(monitorid);
  request->set_notifyonly(notifyonly);
  request->set_verifytype(values.verifytype);
  request->set_tipstype(PromptTextBytes(values.tips_type));
  request->set_seclevel(values.seclevel);
  request->set_defaultaction(values.defaultaction);
  request->set_groupname(PromptTextBytes(values.group_name));
  request->set_localtime(PromptTextBytes(values.local_time));
  return 1;
}

int FillPromptEventFields(const HipsEvent& event, TrayTipRtpProtection_Invoke* request) {
  // Set before the null check, so an event without a record still reports its type. The result is
  // 0 on both paths and tells the caller nothing about which one ran.
  request->set_datatype(static_cast<std::uint32_t>(event.type));
  if (event.record == nullptr) return 0;
  // The event type alone selects the struct that the untyped record pointer is cast to, so type
  // and record have to be set as a matching pair.
  switch (event.type) {
    case kEventProcess:
      request->set_verbstype(static_cast<const DriverEventType0*>(event.record)->operation);
      break;
    case kEventProcessAccess:
      request->set_verbstype(static_cast<const DriverEventType5*>(event.record)->operation);
      break;
    case kEventRegistry: {
      const auto* r = static_cast<const DriverEventType2*>(event.record);
      request->set_verbstype(r->operation);
      request->set_regpathname(PromptTextBytes(RecordText(r->key_path)));
      request->set_regvaluename(PromptTextBytes(RecordText(r->value_name)));
      // The decoder forces a terminator into the other texts but not into value_data, so this is
      // the field that relies on RecordText stopping at the array's end.
      request->set_regvalue(PromptTextBytes(RecordText(r->value_data)));
      break;
    }
    case kEventFile: {
      const auto* r = static_cast<const DriverEventType3*>(event.record);
      request->set_verbstype(r->operation);
      // For other operation codes the field stays absent, which the receiver can tell from an
      // empty path.
      if (r->operation == kFileOperationWithSecondPath) request->set_filepath(PromptTextBytes(RecordText(r->second_path)));
      break;
    }
    default:
      break;
  }
  return 0;
}

const ObjectInfo* FirstMarkedAncestor(const ObjectInfo* record) {
  if (record == nullptr) return nullptr;
  // Starting at the parent means that a mark on the record itself does not count. The nearest
  // marked record wins.
  for (const ObjectInfo* a = record->parent; a != nullptr; a = a->parent) {
    if (a->flags & object_flags::kAncestorMark) return a;
  }
  return nullptr;
}

int FillPromptProcessFields(TrayTipRtpProtection_Invoke* request, const EventObjectSet* objects) {
  if (objects == nullptr) return 1;
  // Object and subject are independent: without an object its two fields stay absent and the
  // subject is still filled in.
  if (const ObjectInfo* object = objects->objects[0]) {
    request->set_objectprocpath(PromptTextBytes(object->path));
    request->set_objectprocproperty(static_cast<std::uint32_t>(object->file_kind));
  }
  const ObjectInfo* subject = objects->objects[1];
  if (subject == nullptr) return 1;
  request->set_subjectprocpath(PromptTextBytes(ChoicePathForm(subject->path)));
  request->set_subjectprocproperty(static_cast<std::uint32_t>(subject->file_kind));
  request->set_subjectprocid(static_cast<std::uint32_t>(subject->cache_key));
  // A signed subject started by an unsigned marked ancestor: the tray names the ancestor too.
  if (IsSignedKind(subject->file_kind)) {
    const ObjectInfo* ancestor = FirstMarkedAncestor(subject);
    // Only the nearest marked ancestor is considered. If that one is signed, the search does not
    // go on to a more distant unsigned one.
    if (ancestor != nullptr && !IsSignedKind(ancestor->file_kind)) {
      request->set_subjectmodpath(PromptTextBytes(ChoicePathForm(ancestor->path)));
      request->set_subjectmodproperty(static_cast<std::uint32_t>(ancestor->file_kind));
    }
  }
  return 1;
}

std::u16string FormatPromptLocalTime(const win::SYSTEMTIME& t) {
  char text[260];
  // Seven 16-bit numbers of at most 5 digits and 6 separators make 41 characters at most, well
  // within the buffer.
  const int n = std::snprintf(text, sizeof(text), "%d-%d-%d %d:%d:%d:%d", t.wYear, t.wMonth, t.wDay, t.wHour,
                              t.wMinute, t.wSecond, t.wMilliseconds);
  std::u16string out;
  // snprintf returns the length it wanted to write, hence the second bound; a negative result
  // gives an empty text.
  for (int i = 0; i < n && i < 259; ++i) out.push_back(static_cast<char16_t>(static_cast<unsigned char>(text[i])));
  return out;
}

std::u16string ChoicePathForm(const std::u16string& path) {
  // The rewrite works in place and only shortens ("Sysnative" -> "System32").
  std::u16string buffer = path;
  buffer.push_back(u'\0');
  CSysRedirect::Instance()->SysnativeToSystem32(buffer.data(), buffer.size());
  buffer.resize(std::char_traits<char16_t>::length(buffer.c_str()));
  return buffer;
}
