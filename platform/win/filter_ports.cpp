/*
 * Carries messages between a port's server object and the user threads that hold a handle to one
 * of its connections. Deliver puts a header before the body and queues the result on one
 * connection, where a thread blocked in FilterGetMessage picks it up; user messages and replies go
 * the other way, straight into the server on the caller's thread. The table of ports and
 * connections has one mutex and each connection has its own for its queue. Server callbacks run
 * with neither held, so a server can call back into the ports. A connection ends through its
 * handle, its port or the machine's ports going away, and ending it twice is harmless.
 */
#include "platform/win/filter_ports.h"

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <vector>

#include "platform/win/handles.h"
#include "platform/win/machine.h"
#include "platform/win/path_text.h"
#include "platform/win/spin_wait.h"

namespace win {
namespace {

// Writes byte by byte, lowest first, whatever the host's byte order or the pointer's alignment:
// 0x01020304 becomes 04 03 02 01.
void Put32(std::uint8_t* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}
void Put64(std::uint8_t* p, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

const HRESULT kAborted = HRESULT_FROM_WIN32(ERROR_OPERATION_ABORTED);

}  // namespace

// One user connection, behind the handle of FilterConnectCommunicationPort.
class FilterConnection final {
 public:
  // The table is held weakly because a handle can keep the connection alive after the FilterPorts
  // object is gone.
  FilterConnection(std::uint64_t id, std::shared_ptr<FilterPortServer> server, std::weak_ptr<FilterPorts::Shared> shared)
      : id_(id), server_(std::move(server)), shared_(std::move(shared)) {}

  std::uint64_t id() const { return id_; }

  HRESULT Reply(const void* buffer, DWORD size) {
    // The check releases the mutex before the server is called, so the connection may still end
    // while the server is working on the reply.
    if (ended()) return kAborted;
    return server_->OnReply(id_, buffer, size);
  }
  HRESULT Send(const void* in, DWORD in_size, void* out, DWORD out_size, DWORD* returned) {
    if (ended()) return kAborted;
    return server_->OnUserMessage(id_, in, in_size, out, out_size, returned);
  }
  bool Queue(std::vector<std::uint8_t> message) {
    {
      std::lock_guard<std::mutex> lock(mu_);
      // Checked under the same lock that End takes, so nothing can enter the queue after End has
      // cleared it.
      if (ended_) return false;
      queue_.push_back(std::move(message));
      queued_.fetch_add(1, std::memory_order_release);
    }
    cv_.notify_one();
    return true;
  }
  HRESULT Get(void* buffer, DWORD size) {
    // A message thread that has just answered mostly finds the next message within microseconds:
    // a short spin spares both sides the sleep and the wake-up.
    spin_wait::SpinUntil(spin_wait::Clock::time_point::max(),
                         [&] { return queued_.load(std::memory_order_acquire) != 0 || ended_flag_.load(); });
    std::unique_lock<std::mutex> lock(mu_);
    // The spin's outcome is not relied on: another getter may have taken the message meanwhile, so
    // the condition is tested again under the lock.
    cv_.wait(lock, [&] { return ended_ || !queue_.empty(); });
    // Past the wait, an empty queue can only mean that the connection has ended.
    if (queue_.empty()) return kAborted;
    std::vector<std::uint8_t>& m = queue_.front();
    // Returns before the pop, so the message stays at the front and a later call with a larger
    // buffer can still take it.
    if (size < kFilterMessageHeaderBytes) return HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER);
    // A message longer than the buffer is cut and its rest is lost with the pop: of a 116-byte
    // message, a 64-byte buffer gets the header and the first 48 body bytes.
    const std::size_t n = m.size() < size ? m.size() : size;
    std::memcpy(buffer, m.data(), n);
    queue_.pop_front();
    queued_.fetch_sub(1, std::memory_order_relaxed);
    return S_OK;
  }
  // Ends the connection: waiting getters return, queued messages are dropped.
  void End() {
    {
      std::lock_guard<std::mutex> lock(mu_);
      // ClosePort may have ended the connection before its handle is closed, which brings a second
      // call here.
      if (ended_) return;
      ended_ = true;
      ended_flag_.store(true);
      queued_.store(0);
      queue_.clear();
    }
    cv_.notify_all();
  }
  // The handle is gone: the connection ends and leaves its port.
  void Close();

 private:
  bool ended() {
    std::lock_guard<std::mutex> lock(mu_);
    return ended_;
  }

  const std::uint64_t id_;
  std::shared_ptr<FilterPortServer> server_;
  std::weak_ptr<FilterPorts::Shared> shared_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::vector<std::uint8_t>> queue_;
  bool ended_ = false;
  // Mirrors of the queue's size and the end for the spin, read without the lock.
  std::atomic<std::size_t> queued_{0};
  std::atomic<bool> ended_flag_{false};
};

// The three maps describe the same connections and change together under `mu`. Connections are
// held weakly, so the table does not keep one alive once its handle and any running calls let go.
struct FilterPorts::Shared {
  struct Port {
    std::shared_ptr<FilterPortServer> server;
    std::vector<std::uint64_t> connections;  // in connection order
  };
  std::mutex mu;
  std::map<std::u16string, Port> ports;  // by folded name
  std::map<std::uint64_t, std::weak_ptr<FilterConnection>> connections;
  std::map<std::uint64_t, std::u16string> port_of;
  // Incremented before use, so the first connection gets 1 and 0 stays free to mean none.
  std::uint64_t next_id = 0;

  // Forgets the connection (lock not held); the server hears of it when it still had it.
  void Drop(std::uint64_t id, const std::shared_ptr<FilterPortServer>& server) {
    bool known = false;
    {
      std::lock_guard<std::mutex> lock(mu);
      connections.erase(id);
      if (auto n = port_of.find(id); n != port_of.end()) {
        if (auto p = ports.find(n->second); p != ports.end()) {
          auto& list = p->second.connections;
          for (auto it = list.begin(); it != list.end(); ++it) {
            if (*it == id) {
              list.erase(it);
              known = true;
              break;
            }
          }
        }
        port_of.erase(n);
      }
    }
    // After ClosePort the id is no longer listed, so `known` stays false and the server does not
    // hear of the same disconnect twice.
    if (known) server->OnDisconnect(id);
  }
};

void FilterConnection::Close() {
  End();
  if (auto shared = shared_.lock()) shared->Drop(id_, server_);
}

namespace {

// The handle-table object of a connection. Calls hold it only while they look the connection up,
// so it goes when its last handle is closed even while threads wait in FilterGetMessage; its end
// ends the connection and wakes them.
class FilterPortHandle final : public FilterPort {
 public:
  explicit FilterPortHandle(std::shared_ptr<FilterConnection> c) : connection_(std::move(c)) {}
  ~FilterPortHandle() override { connection_->Close(); }
  HRESULT Reply(const void* buffer, DWORD size) override { return connection_->Reply(buffer, size); }
  const std::shared_ptr<FilterConnection>& connection() const { return connection_; }

 private:
  std::shared_ptr<FilterConnection> connection_;
};

// Returns a shared reference of its own, which keeps the connection alive through a blocking call
// after the handle object is gone. Null when the handle is not a filter port.
std::shared_ptr<FilterConnection> ConnectionOf(HANDLE port) {
  auto h = CurrentMachine().handles().GetAs<FilterPortHandle>(port);
  return h ? h->connection() : nullptr;
}

}  // namespace

namespace {

class FilterPortState final : public MachinePart {
 public:
  explicit FilterPortState(Machine& m) : ports(m) {}
  FilterPorts ports;
};

}  // namespace

FilterPorts::FilterPorts(Machine& m) : machine_(m), shared_(std::make_shared<Shared>()) {}

// Wakes the waiting getters but does not call OnDisconnect. Strong references are gathered first
// so that End runs without the table's lock.
FilterPorts::~FilterPorts() {
  std::vector<std::shared_ptr<FilterConnection>> open;
  {
    std::lock_guard<std::mutex> lock(shared_->mu);
    for (auto& [id, weak] : shared_->connections) {
      if (auto c = weak.lock()) open.push_back(std::move(c));
    }
  }
  for (auto& c : open) c->End();
}

bool FilterPorts::CreatePort(const std::u16string& name, std::shared_ptr<FilterPortServer> server) {
  if (name.empty() || !server) return false;
  std::lock_guard<std::mutex> lock(shared_->mu);
  // An existing port is left untouched and the result is false; names differing only in ASCII case
  // collide.
  return shared_->ports.emplace(path_text::Upper(name), Shared::Port{std::move(server), {}}).second;
}

bool FilterPorts::ClosePort(const std::u16string& name) {
  std::vector<std::shared_ptr<FilterConnection>> ending;
  std::shared_ptr<FilterPortServer> server;
  {
    std::lock_guard<std::mutex> lock(shared_->mu);
    auto p = shared_->ports.find(path_text::Upper(name));
    if (p == shared_->ports.end()) return false;
    server = p->second.server;
    // Unlisting the ids here, before the handles close, is what makes a later Drop find nothing to
    // report.
    for (std::uint64_t id : p->second.connections) {
      if (auto c = shared_->connections[id].lock()) ending.push_back(std::move(c));
      shared_->connections.erase(id);
      shared_->port_of.erase(id);
    }
    shared_->ports.erase(p);
  }
  for (auto& c : ending) {
    c->End();
    server->OnDisconnect(c->id());
  }
  return true;
}

bool FilterPorts::Deliver(std::uint64_t connection, std::uint64_t message_id, const void* body, DWORD size) {
  std::shared_ptr<FilterConnection> c;
  {
    std::lock_guard<std::mutex> lock(shared_->mu);
    auto it = shared_->connections.find(connection);
    if (it != shared_->connections.end()) c = it->second.lock();
  }
  if (!c) return false;
  // Zero-filled, so the padding at bytes 4 to 7 needs no write. A 10-byte body gives 26 bytes,
  // with the id at 8 to 15 and the body from 16.
  std::vector<std::uint8_t> message(kFilterMessageHeaderBytes + std::size_t{size}, 0);
  Put32(message.data(), 0);  // reply length: the library knows its own
  Put64(message.data() + 8, message_id);
  // An empty message may come with a null body.
  if (size) std::memcpy(message.data() + kFilterMessageHeaderBytes, body, size);
  return c->Queue(std::move(message));
}

std::uint64_t FilterPorts::FirstConnection(const std::u16string& name) const {
  std::lock_guard<std::mutex> lock(shared_->mu);
  auto p = shared_->ports.find(path_text::Upper(name));
  if (p == shared_->ports.end() || p->second.connections.empty()) return 0;
  return p->second.connections.front();
}

HRESULT FilterPorts::Connect(const std::u16string& name, HANDLE* port) {
  std::shared_ptr<FilterPortServer> server;
  std::uint64_t id = 0;
  {
    std::lock_guard<std::mutex> lock(shared_->mu);
    auto p = shared_->ports.find(path_text::Upper(name));
    if (p == shared_->ports.end()) return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
    server = p->second.server;
    id = ++shared_->next_id;
  }
  // Called before the connection is registered, so a Deliver to this id from inside OnConnect
  // returns false.
  const HRESULT accepted = server->OnConnect(id);
  // Failure results are negative; S_OK and other non-negative results let the user in.
  if (accepted < 0) return accepted;
  auto connection = std::make_shared<FilterConnection>(id, server, shared_);
  {
    std::lock_guard<std::mutex> lock(shared_->mu);
    // The lock was released for OnConnect, so the earlier iterator may be stale and the port is
    // looked up again.
    auto p = shared_->ports.find(path_text::Upper(name));
    if (p == shared_->ports.end()) return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);  // closed meanwhile
    p->second.connections.push_back(id);
    shared_->connections[id] = connection;
    shared_->port_of[id] = path_text::Upper(name);
  }
  *port = machine_.handles().Insert(std::make_shared<FilterPortHandle>(connection));
  return S_OK;
}

FilterPorts& FilterPortsOf(Machine& m) { return m.Part<FilterPortState>("filter_ports").ports; }
FilterPorts& FilterPortsOf() { return FilterPortsOf(CurrentMachine()); }

HRESULT FilterConnectCommunicationPort(LPCWSTR name, DWORD, const void*, WORD, void*, HANDLE* port) {
  if (!port || !name) return E_INVALIDARG;
  *port = nullptr;
  return FilterPortsOf().Connect(name, port);
}

HRESULT FilterGetMessage(HANDLE port, void* buffer, DWORD size, OVERLAPPED* overlapped) {
  if (overlapped || !buffer) return E_INVALIDARG;
  auto c = ConnectionOf(port);
  if (!c) return E_HANDLE;
  return c->Get(buffer, size);
}

HRESULT FilterSendMessage(HANDLE port, const void* in, DWORD in_size, void* out, DWORD out_size, DWORD* returned) {
  if (returned) *returned = 0;
  auto c = ConnectionOf(port);
  if (!c) return E_HANDLE;
  // A local count gives the server a valid pointer even when the caller passed null for
  // `returned`.
  DWORD written = 0;
  const HRESULT hr = c->Send(in, in_size, out, out_size, &written);
  // Caps the reported count at the buffer's size: a server claiming 200 bytes for a 64-byte buffer
  // is reported as 64.
  if (returned) *returned = written > out_size ? out_size : written;
  return hr;
}

}  // namespace win
