// The Filter Manager's communication ports of the simulated machine: a minifilter stand-in
// creates a named server port; a user-mode library connects to it, sends it control messages,
// takes the messages the driver delivers and replies to them.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "platform/win/devices.h"
#include "platform/win/types.h"

namespace win {

class Machine;

// FILTER_MESSAGE_HEADER, in front of every message FilterGetMessage returns: {u32 reply length,
// 4 bytes padding, u64 message id}.
constexpr DWORD kFilterMessageHeaderBytes = 16;
// FILTER_REPLY_HEADER, in front of every reply: {i32 status, 4 bytes padding, u64 message id}.
constexpr DWORD kFilterReplyHeaderBytes = 16;

// The driver's side of a server port. Calls arrive on the user's threads, concurrently; an
// implementation guards its own state, and must not call into the machine from its destructor.
class FilterPortServer {
 public:
  FilterPortServer() = default;
  FilterPortServer(const FilterPortServer&) = delete;
  FilterPortServer& operator=(const FilterPortServer&) = delete;
  virtual ~FilterPortServer() = default;

  // A user connects: S_OK lets it, a failure refuses it with that result.
  virtual HRESULT OnConnect(std::uint64_t connection) {
    (void)connection;
    return S_OK;
  }
  // The connection's last handle was closed.
  virtual void OnDisconnect(std::uint64_t connection) { (void)connection; }
  // FilterSendMessage: S_OK with `*returned` bytes written to `out`, or a failure.
  virtual HRESULT OnUserMessage(std::uint64_t connection, const void* in, DWORD in_size, void* out,
                                DWORD out_size, DWORD* returned) = 0;
  // FilterReplyMessage: the whole reply, header included. S_OK or a failure.
  virtual HRESULT OnReply(std::uint64_t connection, const void* reply, DWORD size) = 0;
};

// The server ports of one machine and their connections. Thread-safe.
class FilterPorts {
 public:
  explicit FilterPorts(Machine& m);
  ~FilterPorts();
  FilterPorts(const FilterPorts&) = delete;
  FilterPorts& operator=(const FilterPorts&) = delete;

  // FltCreateCommunicationPort: false when a port of that name (ASCII case folded) exists.
  bool CreatePort(const std::u16string& name, std::shared_ptr<FilterPortServer> server);
  // FltCloseCommunicationPort with the clients' ports: every connection of the port ends, and
  // threads waiting in FilterGetMessage on it return. False when there is none.
  bool ClosePort(const std::u16string& name);
  // FltSendMessage: queues `body` under `message_id` on the connection (the header is written
  // for the getter). False when the connection has ended.
  bool Deliver(std::uint64_t connection, std::uint64_t message_id, const void* body, DWORD size);
  // The first open connection of the port (0 when none): where the driver delivers.
  std::uint64_t FirstConnection(const std::u16string& name) const;

  // The user side (the functions below).
  HRESULT Connect(const std::u16string& name, HANDLE* port);

  // The ports and connections, shared with the connections' handle objects (which may outlive
  // this object in a handle).
  struct Shared;

 private:
  Machine& machine_;
  std::shared_ptr<Shared> shared_;
};

// The filter ports of machine `m` (of the current machine without an argument): a part of the
// machine, built on first use.
FilterPorts& FilterPortsOf(Machine& m);
FilterPorts& FilterPortsOf();

// fltuser: connects to the server port `name`. S_OK with a new handle in `*port`;
// HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND) when no such port, the server's result when it
// refuses, E_INVALIDARG for a null `port`. Context and security attributes are not looked at.
HRESULT FilterConnectCommunicationPort(LPCWSTR name, DWORD options, const void* context, WORD context_size,
                                       void* security_attributes, HANDLE* port);
// Waits for the next message on the connection and copies header and body into `buffer` (at most
// `size` bytes). S_OK; HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER) when the header does not fit;
// HRESULT_FROM_WIN32(ERROR_OPERATION_ABORTED) once the connection has ended (the port was closed
// by either side); E_HANDLE for a handle that is no filter port. `overlapped` must be null.
// Safe from several threads on one handle: each message goes to one of them.
HRESULT FilterGetMessage(HANDLE port, void* buffer, DWORD size, OVERLAPPED* overlapped);
// Sends a control message to the driver and takes its answer. E_HANDLE for a handle that is no
// filter port, HRESULT_FROM_WIN32(ERROR_OPERATION_ABORTED) after the connection ended.
HRESULT FilterSendMessage(HANDLE port, const void* in, DWORD in_size, void* out, DWORD out_size, DWORD* returned);

}  // namespace win
