// The prompt request that the engine sends to the tray program and the reply it waits for:
// filling a request from an event, the byte frame, and the blocking send through Tidelink.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/win/types.h"
#include "proto/orvtrayIpcmsg.pb.h"

class ObjectInfo;
struct EventObjectSet;
struct HipsEvent;

// The value bundle of a prompt's header fields.
struct PromptHeaderValues {
  std::uint32_t verifytype = 0;
  std::u16string tips_type;
  std::uint32_t seclevel = 0;
  std::uint32_t defaultaction = 0;
  std::u16string group_name;
  std::u16string local_time;
};

// The first word of every frame to the tray, and the IPC command that carries a prompt.
constexpr std::uint32_t kTrayFrameTag = 2001;
constexpr std::uint32_t kTrayPromptCommand = 4;

// A text field's bytes: the UTF-16LE units of `text` and one NUL unit (2 * size + 2 bytes), so
// an empty text is two zero bytes, never an absent field.
std::string PromptTextBytes(std::u16string_view text);

// The frame of a request: 2001 (u32 little-endian), the serialised request, 4 zero bytes. A
// request with no field set gives the 4 bytes of 2001 alone.
std::vector<std::uint8_t> TrayIpcFrame(const IPC::OrvTrayMsg::TrayTipRtpProtection_Invoke& request);

// Sends the request's frame as IPC command 4 and blocks until the tray's reply is in `*reply`
// or the IPC library gave up (no tray, time-out, broken or garbled reply). Afterwards the reply
// always has an error code: a reply without one gets eTIPS_ERROR_IPC_ERR (7). Always 1.
// Thread-safe: every call has its own IPC client.
int SendTrayRequest(const IPC::OrvTrayMsg::TrayTipRtpProtection_Invoke& request,
                    IPC::OrvTrayMsg::TrayTipRtpProtection_Notify* reply);

// Fields 1 to 8 from the item id, the notify-only flag and the value bundle. 1.
int FillPromptHeader(const PromptHeaderValues& values, std::uint32_t monitorid, std::uint32_t notifyonly,
                     IPC::OrvTrayMsg::TrayTipRtpProtection_Invoke* request);
// `datatype` and the event fields of the decoded record (operation code; registry texts; a
// file event's second path when its operation code is 5). 0.
int FillPromptEventFields(const HipsEvent& event, IPC::OrvTrayMsg::TrayTipRtpProtection_Invoke* request);
// The object's and the subject's path and file kind, the subject's process id, and for a
// subject of file kind 1 or 5 the nearest marked ancestor of another kind. 1.
int FillPromptProcessFields(IPC::OrvTrayMsg::TrayTipRtpProtection_Invoke* request, const EventObjectSet* objects);

// The first record up `record`'s parent chain (from its parent on) that bears the ancestor
// mark, or null.
const ObjectInfo* FirstMarkedAncestor(const ObjectInfo* record);

// "%d-%d-%d %d:%d:%d:%d" of year, month, day, hour, minute, second and milliseconds, without
// leading zeros, at most 259 characters.
std::u16string FormatPromptLocalTime(const win::SYSTEMTIME& time);

// The form in which a process path is shown to the tray and kept as a permanent choice: a
// Sysnative path turned back into its System32 path. Whoever looks a stored choice up by such a
// path passes it through the same form, so 64-bit machines find what was stored.
std::u16string ChoicePathForm(const std::u16string& path);
