/*
 * Carries out one request to the tray on a connection of its own: connect, write one frame, read
 * one frame, parse it, and let the stream close as Exchange returns. sendsync wraps Exchange,
 * wipes the reply when the exchange failed, and appends the outcome to a process-wide log. Calls
 * and ResetCalls reach that log under the same mutex. The transport's IoStatus values are folded
 * into the IpcStatus values that callers see.
 */
#include "platform/libs/tidelink/sync_ipc_client.h"

#include <mutex>

#include <google/protobuf/message_lite.h>

#include "platform/libs/tidelink/ipc_stream.h"
#include "platform/libs/tidelink/tray_settings.h"
#include "platform/win/machine.h"

namespace tidelink {
namespace {

// Guards the vector inside CallLog(). CallLog takes no lock itself, so hold this mutex for as long
// as the returned reference is in use.
std::mutex calls_mu;
std::vector<IpcCall>& CallLog() {
  static std::vector<IpcCall> calls;
  return calls;
}

IpcStatus FromIo(IoStatus s) {
  switch (s) {
    case IoStatus::kOk: return IpcStatus::kOk;
    case IoStatus::kNoPeer: return IpcStatus::kNoTray;
    case IoStatus::kClosed: return IpcStatus::kClosed;
    case IoStatus::kTimeout: return IpcStatus::kTimeout;
    case IoStatus::kTooLarge: return IpcStatus::kBadReply;
    // Exchange passes no cancel descriptor, so kCancelled has no status of its own.
    case IoStatus::kCancelled:
    case IoStatus::kError: return IpcStatus::kSocketError;
  }
  return IpcStatus::kSocketError;
}

IpcStatus Exchange(std::uint32_t command, const void* data, std::uint32_t length,
                   google::protobuf::MessageLite* reply) {
  if (reply == nullptr || (data == nullptr && length > 0)) return IpcStatus::kBadArgument;
  win::Machine* machine = win::CurrentMachinePtr();
  if (machine == nullptr) return IpcStatus::kNoTray;
  const TraySettings settings = GetTraySettings(*machine);
  // One deadline spans connect, write and read: with a time-out of 200 ms, a connect that takes
  // 150 leaves 50 for the rest.
  const Deadline deadline = DeadlineIn(settings.timeout_ms);

  std::unique_ptr<IpcStream> stream;
  IoStatus s = ConnectStream(TrayEndpointPath(*machine).string(), deadline, &stream);
  if (s != IoStatus::kOk) return FromIo(s);
  s = stream->WriteFrame(command, data, length, deadline);
  if (s != IoStatus::kOk) return FromIo(s);
  std::uint32_t reply_command = 0;
  std::string body;
  s = stream->ReadFrame(&reply_command, &body, settings.max_reply_bytes, deadline);
  if (s != IoStatus::kOk) return FromIo(s);
  if (reply_command != command) return IpcStatus::kBadReply;
  if (!reply->ParseFromString(body)) return IpcStatus::kBadReply;
  return IpcStatus::kOk;
}

}  // namespace

const char* IpcStatusName(IpcStatus status) {
  switch (status) {
    case IpcStatus::kOk: return "ok";
    case IpcStatus::kNoTray: return "no tray";
    case IpcStatus::kTimeout: return "time-out";
    case IpcStatus::kClosed: return "closed by the tray";
    case IpcStatus::kBadReply: return "bad reply";
    case IpcStatus::kBadArgument: return "bad argument";
    case IpcStatus::kSocketError: return "socket error";
  }
  return "?";
}

std::vector<IpcCall> Calls() {
  std::lock_guard<std::mutex> lock(calls_mu);
  return CallLog();
}

void ResetCalls() {
  std::lock_guard<std::mutex> lock(calls_mu);
  CallLog().clear();
}

}  // namespace tidelink

bool CSyncIpcClient::sendsync(std::uint32_t command, const void* data, std::uint32_t length,
                              google::protobuf::MessageLite* reply) {
  last_status_ = tidelink::Exchange(command, data, length, reply);
  // A failed parse may have set some fields already: the caller must see no reply at all.
  if (last_status_ != tidelink::IpcStatus::kOk && reply != nullptr) reply->Clear();
  {
    // Locked only after the exchange has ended, so clients on other threads do not wait for this
    // one's tray. The log is therefore in order of completion.
    std::lock_guard<std::mutex> lock(tidelink::calls_mu);
    tidelink::CallLog().push_back({command, length, last_status_});
  }
  return last_status_ == tidelink::IpcStatus::kOk;
}
