// CSyncIpcClient: the IPC library's blocking client, through which the engine hands a frame to
// the tray program and waits for the tray's reply message.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace google::protobuf {
class MessageLite;
}

namespace tidelink {

// How a sendsync call ended.
enum class IpcStatus {
  kOk,
  kNoTray,       // no tray listens at the machine's endpoint (or there is no current machine)
  kTimeout,      // the tray took longer than the machine's time-out
  kClosed,       // the tray closed the connection before its reply was whole
  kBadReply,     // a reply with another command, an oversized length, or bytes that do not parse
  kBadArgument,  // a null reply message, or null data with a length
  kSocketError,
};

const char* IpcStatusName(IpcStatus status);

// One sendsync call, as tests see it.
struct IpcCall {
  std::uint32_t command = 0;
  std::uint32_t length = 0;
  IpcStatus status = IpcStatus::kOk;
};

// Every call so far (oldest first), and forgetting them. Thread-safe.
std::vector<IpcCall> Calls();
void ResetCalls();

}  // namespace tidelink

class CSyncIpcClient {
 public:
  CSyncIpcClient() = default;
  ~CSyncIpcClient() = default;
  CSyncIpcClient(const CSyncIpcClient&) = delete;
  CSyncIpcClient& operator=(const CSyncIpcClient&) = delete;

  // Sends `length` bytes at `data` to the current machine's tray as one frame of `command` and
  // blocks until the tray's reply frame (same command) has been parsed into `*reply`, or until
  // the machine's tray time-out. True on success; on any failure false with `*reply` cleared
  // (never partly filled) and the reason in last_status(). Never waits past the time-out.
  // Each client serves one thread; clients on several threads work independently.
  bool sendsync(std::uint32_t command, const void* data, std::uint32_t length,
                google::protobuf::MessageLite* reply);

  tidelink::IpcStatus last_status() const { return last_status_; }

 private:
  tidelink::IpcStatus last_status_ = tidelink::IpcStatus::kOk;
};
