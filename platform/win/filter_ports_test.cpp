/*
 * Drives the filter port calls against an in-process server object, then checks EnumProcesses
 * against the process table. In the port tests the client side uses the Win32-style Filter
 * functions on a handle, while the server side goes through FilterPortsOf() to create the port,
 * deliver messages and close it. EchoServer records what reaches it, so a test can compare both
 * ends. Each test declares its ScopedMachine before it touches ports, handles or processes.
 */
#include "platform/win/filter_ports.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "platform/win/handles.h"
#include "platform/win/machine.h"
#include "platform/win/processes.h"
#include "platform/win/psapi.h"

namespace win {
namespace {

// A server that echoes control messages, keeps replies and can refuse connections.
class EchoServer final : public FilterPortServer {
 public:
  // Only a negative HRESULT refuses; success codes accept. A refused attempt returns before
  // `connects` is raised.
  HRESULT refuse = S_OK;
  std::atomic<int> connects{0};
  std::atomic<int> disconnects{0};
  std::mutex mu;
  std::vector<std::vector<std::uint8_t>> replies;

  HRESULT OnConnect(std::uint64_t) override {
    if (refuse < 0) return refuse;
    ++connects;
    return S_OK;
  }
  void OnDisconnect(std::uint64_t) override { ++disconnects; }
  HRESULT OnUserMessage(std::uint64_t, const void* in, DWORD in_size, void* out, DWORD out_size,
                        DWORD* returned) override {
    // Copies the smaller of the two sizes, so a short output buffer truncates the echo: 3 bytes
    // into 8 return 3, and 8 bytes into 3 also return 3. With a size of 0 the copy is skipped, as
    // either pointer may then be null.
    const DWORD n = in_size < out_size ? in_size : out_size;
    if (n) std::memcpy(out, in, n);
    *returned = n;
    return S_OK;
  }
  HRESULT OnReply(std::uint64_t, const void* reply, DWORD size) override {
    std::lock_guard<std::mutex> lock(mu);
    auto* b = static_cast<const std::uint8_t*>(reply);
    // The bytes are copied because the stored reply is examined after this call has returned.
    replies.emplace_back(b, b + size);
    return S_OK;
  }
};

TEST(FilterPorts, ConnectSendDeliverReplyAndClose) {
  ScopedMachine machine;
  auto server = std::make_shared<EchoServer>();
  HANDLE port = nullptr;
  // No port has this name yet, so connecting reports a missing file instead of waiting for one to
  // appear.
  EXPECT_EQ(FilterConnectCommunicationPort(u"\\OrvPort", 0, nullptr, 0, nullptr, &port),
            HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
  ASSERT_TRUE(FilterPortsOf().CreatePort(u"\\OrvPort", server));
  EXPECT_FALSE(FilterPortsOf().CreatePort(u"\\ORVPORT", server));  // names fold ASCII case
  // The server's own HRESULT must reach the connecting client unchanged; the same call succeeds
  // once the refusal is lifted.
  server->refuse = E_ACCESSDENIED;
  EXPECT_EQ(FilterConnectCommunicationPort(u"\\orvport", 0, nullptr, 0, nullptr, &port), E_ACCESSDENIED);
  server->refuse = S_OK;
  ASSERT_EQ(FilterConnectCommunicationPort(u"\\orvport", 0, nullptr, 0, nullptr, &port), S_OK);
  const std::uint64_t connection = FilterPortsOf().FirstConnection(u"\\OrvPort");
  ASSERT_NE(connection, 0u);

  std::uint8_t echo[8] = {};
  DWORD returned = 0;
  const std::uint8_t ask[3] = {1, 2, 3};
  ASSERT_EQ(FilterSendMessage(port, ask, 3, echo, sizeof(echo), &returned), S_OK);
  EXPECT_EQ(returned, 3u);
  EXPECT_EQ(echo[2], 3);

  // A message delivered to the connection carries the header with its id.
  const std::uint8_t body[4] = {9, 8, 7, 6};
  ASSERT_TRUE(FilterPortsOf().Deliver(connection, 0x1122334455ull, body, 4));
  std::uint8_t got[64] = {};
  ASSERT_EQ(FilterGetMessage(port, got, sizeof(got), nullptr), S_OK);
  std::uint64_t id = 0;
  // The id sits in bytes 8 to 15, lowest byte first, so the loop starts at got[15] and shifts down
  // to got[8]. For 0x1122334455, got[8] is 0x55 and got[12] is 0x11. The body follows at got[16].
  for (int i = 7; i >= 0; --i) id = id << 8 | got[8 + i];
  EXPECT_EQ(id, 0x1122334455ull);
  EXPECT_EQ(got[16], 9);
  // A buffer without room for the header leaves the message queued for the next getter.
  ASSERT_TRUE(FilterPortsOf().Deliver(connection, 2, body, 4));
  // Eight bytes cannot hold the 16 bytes that precede the body. The next call with a full buffer
  // must still get id 2.
  EXPECT_EQ(FilterGetMessage(port, got, 8, nullptr), HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER));
  EXPECT_EQ(FilterGetMessage(port, got, sizeof(got), nullptr), S_OK);
  EXPECT_EQ(got[8], 2);
  // Replies reach the server whole.
  std::uint8_t reply[24] = {1};
  // All 24 bytes are expected at the server, so nothing is stripped from the front of the reply.
  EXPECT_EQ(FilterReplyMessage(port, reply, sizeof(reply)), S_OK);
  ASSERT_EQ(server->replies.size(), 1u);
  EXPECT_EQ(server->replies[0].size(), 24u);
  EXPECT_EQ(FilterGetMessage(nullptr, got, sizeof(got), nullptr), E_HANDLE);
  EXPECT_TRUE(CloseHandle(port));
  EXPECT_EQ(server->disconnects.load(), 1);
}

TEST(FilterPorts, ClosingThePortOrTheHandleWakesEveryWaitingGetter) {
  // Both ways of ending a connection must release the getters, so the same scenario runs once for
  // each.
  for (bool close_port : {true, false}) {
    SCOPED_TRACE(close_port ? "port closed" : "handle closed");
    ScopedMachine machine;
    auto server = std::make_shared<EchoServer>();
    ASSERT_TRUE(FilterPortsOf().CreatePort(u"\\P", server));
    HANDLE port = nullptr;
    ASSERT_EQ(FilterConnectCommunicationPort(u"\\P", 0, nullptr, 0, nullptr, &port), S_OK);
    std::atomic<int> aborted{0};
    std::vector<std::thread> getters;
    for (int i = 0; i < 3; ++i) {
      // The threads capture locals by reference, which is why they are joined before the pass
      // ends. Nothing makes the close wait until they block, hence the two accepted results.
      getters.emplace_back([&] {
        std::uint8_t buffer[64];
        // A getter that comes after the close finds the handle gone (E_HANDLE) or the
        // connection ended; one that waited is woken: none blocks.
        const HRESULT hr = FilterGetMessage(port, buffer, sizeof(buffer), nullptr);
        if (hr == HRESULT_FROM_WIN32(ERROR_OPERATION_ABORTED) || hr == E_HANDLE) ++aborted;
      });
    }
    if (close_port) {
      ASSERT_TRUE(FilterPortsOf().ClosePort(u"\\P"));
    } else {
      ASSERT_TRUE(CloseHandle(port));
    }
    for (auto& t : getters) t.join();
    EXPECT_EQ(aborted.load(), 3);
    EXPECT_EQ(server->disconnects.load(), 1);
    EXPECT_FALSE(FilterPortsOf().Deliver(1, 1, nullptr, 0));
    // Closing the port leaves the client's handle open: a send on it reports the abort, and the
    // handle still needs its own CloseHandle. In the other pass it is already closed.
    if (close_port) {
      std::uint8_t b[4];
      DWORD r = 0;
      EXPECT_EQ(FilterSendMessage(port, b, 4, b, 4, &r), HRESULT_FROM_WIN32(ERROR_OPERATION_ABORTED));
      CloseHandle(port);
    }
  }
}

TEST(Psapi, EnumProcessesListsTheTableWithinTheRoom) {
  ScopedMachine machine;
  Processes& table = MachineProcesses(CurrentMachine());
  for (DWORD pid : {900u, 100u, 500u}) {
    ProcessRecord r;
    r.process_id = pid;
    table.Add(r);
  }
  std::vector<DWORD> all;
  // The expected list comes from the table itself, so its order and any records besides the three
  // added here are accounted for.
  for (const ProcessRecord& r : table.Snapshot()) all.push_back(r.process_id);
  DWORD ids[1024] = {};
  DWORD returned = 0;
  ASSERT_TRUE(EnumProcesses(ids, sizeof(ids), &returned));
  ASSERT_EQ(returned, all.size() * 4);
  EXPECT_EQ(std::vector<DWORD>(ids, ids + all.size()), all);
  // Sizes are in bytes: room for 8 takes two 4-byte ids, and the call still succeeds although the
  // list is cut short.
  ASSERT_TRUE(EnumProcesses(ids, 8, &returned));
  EXPECT_EQ(returned, 8u);
  EXPECT_FALSE(EnumProcesses(nullptr, 8, &returned));
}

}  // namespace
}  // namespace win
