// CSyncIpcClient against a small tray on the machine's endpoint: the frame it sends, the reply
// it parses, and every way the tray can fail it (absent, silent, closing, garbage).
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/libs/tidelink/ipc_stream.h"
#include "platform/libs/tidelink/sync_ipc_client.h"
#include "platform/libs/tidelink/tray_settings.h"
#include "platform/win/machine.h"
#include "proto/orvtrayIpcmsg.pb.h"

namespace {

using IPC::OrvTrayMsg::TrayTipRtpProtection_Notify;
using tidelink::IoStatus;
using tidelink::IpcStatus;
using tidelink::IpcStream;

// A tray that serves each connection with `serve` on its own thread until destroyed.
class TestTray {
 public:
  // Listens before the accept thread starts, so a client may connect as soon as the constructor
  // has returned.
  TestTray(win::Machine& machine, std::function<void(IpcStream&, int cancel_fd)> serve) : serve_(std::move(serve)) {
    std::string error;
    listener_ = tidelink::IpcListener::Listen(tidelink::TrayEndpointPath(machine).string(), &error);
    EXPECT_NE(listener_, nullptr) << error;
    accept_ = std::thread([this] {
      // Accept gives null once cancel_ is signalled, which ends the loop and lets the destructor
      // join this thread.
      while (auto stream = listener_->Accept(cancel_.read_fd())) {
        // The connection thread holds a copy of the pointer while serve_ runs. The stream closes
        // when the last copy goes, so a serve function hangs up on its client simply by returning.
        std::shared_ptr<IpcStream> s(std::move(stream));
        connections_.emplace_back([this, s] { serve_(*s, cancel_.read_fd()); });
      }
    });
  }
  ~TestTray() {
    // Wakes Accept and each serve function that waits with the cancel descriptor. Without it the
    // joins below could wait for ever on a tray that uses NoDeadline().
    cancel_.Signal();
    // Joined before the connections, because the accept thread may still be adding to connections_
    // until it ends.
    accept_.join();
    for (auto& t : connections_) t.join();
  }

 private:
  std::function<void(IpcStream&, int)> serve_;
  tidelink::CancelPipe cancel_;
  std::unique_ptr<tidelink::IpcListener> listener_;
  std::vector<std::thread> connections_;  // touched by the accept thread only until it ends
  std::thread accept_;
};

// What the tray read from the client. The tray's thread fills it before it replies, so a test
// looks at it only after sendsync has returned.
struct Received {
  std::uint32_t command = 0;
  std::string body;
};

class SyncIpcClientTest : public ::testing::Test {
 protected:
  // The call log is shared by the whole process, so it is emptied here; otherwise a count such as
  // the one in the first test would include calls of earlier tests.
  void SetUp() override {
    tidelink::ResetCalls();
    SetTimeout(5000);
  }
  // Long enough for any answer on a loaded machine; short only where the tray stays silent.
  void SetTimeout(std::uint32_t ms) {
    // Starts from the present settings, so that only the time-out changes and the endpoint and
    // reply limit stay as they were.
    tidelink::TraySettings s = tidelink::GetTraySettings(*machine_);
    s.timeout_ms = ms;
    tidelink::SetTraySettings(*machine_, s);
  }

  // A reply that a failed call must clear.
  static TrayTipRtpProtection_Notify StaleReply() {
    TrayTipRtpProtection_Notify r;
    r.set_block(1);
    r.set_errorcode(IPC::OrvTrayMsg::eTIPS_ERROR_SUCCESS);
    return r;
  }

  // sendsync takes no machine and finds its tray through win::CurrentMachinePtr(), so the tests
  // depend on this machine being the current one.
  win::ScopedMachine machine_;
};

TEST_F(SyncIpcClientTest, SendsOneFrameAndParsesTheTraysReply) {
  Received got;
  // The lambda refers to `got` from the tray's thread, so `got` is declared before the tray and
  // outlives its threads.
  TestTray tray(*machine_, [&](IpcStream& s, int cancel) {
    ASSERT_EQ(s.ReadFrame(&got.command, &got.body, 1024, tidelink::NoDeadline(), cancel), IoStatus::kOk);
    TrayTipRtpProtection_Notify answer;
    answer.set_block(1);
    answer.set_userreply(IPC::OrvTrayMsg::eUR_BLOCK_ALWAYS);
    answer.set_errorcode(IPC::OrvTrayMsg::eTIPS_ERROR_SUCCESS);
    const std::string bytes = answer.SerializeAsString();
    s.WriteFrame(got.command, bytes.data(), static_cast<std::uint32_t>(bytes.size()), tidelink::NoDeadline(), cancel);
  });
  // The length is given because the payload holds zero bytes: built from the literal alone, the
  // string would end after the first two. The comparison with got.body then shows that zeros
  // travel unchanged.
  const std::string payload("\xd1\x07\x00\x00\x08\x01\x00\x00\x00\x00", 10);
  CSyncIpcClient client;
  TrayTipRtpProtection_Notify reply;
  ASSERT_TRUE(client.sendsync(4, payload.data(), static_cast<std::uint32_t>(payload.size()), &reply));
  EXPECT_EQ(client.last_status(), IpcStatus::kOk);
  EXPECT_EQ(got.command, 4u);
  EXPECT_EQ(got.body, payload);
  EXPECT_EQ(reply.block(), 1u);
  EXPECT_EQ(reply.userreply(), IPC::OrvTrayMsg::eUR_BLOCK_ALWAYS);
  EXPECT_EQ(reply.errorcode(), IPC::OrvTrayMsg::eTIPS_ERROR_SUCCESS);
  const auto calls = tidelink::Calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].command, 4u);
  EXPECT_EQ(calls[0].length, payload.size());
}

// No TestTray is made here, so nothing listens. The reply starts with fields set, to show that a
// failed call wipes what the caller left in it.
TEST_F(SyncIpcClientTest, NoTrayIsAnErrorAtOnce) {
  CSyncIpcClient client;
  TrayTipRtpProtection_Notify reply = StaleReply();
  EXPECT_FALSE(client.sendsync(4, "x", 1, &reply));
  EXPECT_EQ(client.last_status(), IpcStatus::kNoTray);
  EXPECT_FALSE(reply.has_errorcode());
  EXPECT_FALSE(reply.has_block());
}

// A tray is built and destroyed at once, then a plain file takes its path. Connecting to that file
// must count as an absent tray and not as a socket error.
TEST_F(SyncIpcClientTest, StaleSocketFileWithNobodyListeningIsNoTray) {
  { TestTray gone(*machine_, [](IpcStream&, int) {}); }
  // The listener removed its file; a plain file at the endpoint is no listener either.
  std::ofstream(tidelink::TrayEndpointPath(*machine_)) << "not a socket";
  CSyncIpcClient client;
  TrayTipRtpProtection_Notify reply;
  EXPECT_FALSE(client.sendsync(4, "x", 1, &reply));
  EXPECT_EQ(client.last_status(), IpcStatus::kNoTray);
}

// Each way a connected tray can fail the client, and the status it gives.
TEST_F(SyncIpcClientTest, MisbehavingTrayEndsTheCallWithAnError) {
  struct Case {
    const char* name;
    std::function<void(IpcStream&, int)> serve;
    IpcStatus expected;
  };
  // Takes the request off the stream first, so that the failure a case provokes meets the client
  // while it waits for the reply and not while it still writes. False when the read fails, for
  // instance because the tray is being stopped.
  const auto read_request = [](IpcStream& s, int cancel) {
    std::uint32_t command = 0;
    std::string body;
    return s.ReadFrame(&command, &body, 1024, tidelink::NoDeadline(), cancel) == IoStatus::kOk;
  };
  // A hang-up before a whole frame is kClosed, even after 3 of the 8 header bytes; a frame that
  // arrives but cannot be used is kBadReply.
  const std::vector<Case> cases = {
      {"never answers", [&](IpcStream& s, int c) { if (read_request(s, c)) s.WaitForClose(tidelink::NoDeadline(), c); },
       IpcStatus::kTimeout},
      {"closes without a reply", [&](IpcStream& s, int c) { read_request(s, c); }, IpcStatus::kClosed},
      {"sends half a header",
       [&](IpcStream& s, int c) { if (read_request(s, c)) s.WriteRaw("\x04\x00\x00", 3, tidelink::NoDeadline(), c); },
       IpcStatus::kClosed},
      {"sends bytes that do not parse",
       [&](IpcStream& s, int c) { if (read_request(s, c)) s.WriteFrame(4, "\xff\xff\xff\xff", 4, tidelink::NoDeadline(), c); },
       IpcStatus::kBadReply},
      {"answers another command",
       [&](IpcStream& s, int c) { if (read_request(s, c)) s.WriteFrame(5, "", 0, tidelink::NoDeadline(), c); },
       IpcStatus::kBadReply},
      {"announces a huge reply",
       [&](IpcStream& s, int c) {
         std::uint8_t header[tidelink::kFrameHeaderBytes];
         // 0xFFFFFFF0 is far above the default limit of 65536 and no body follows, so the client
         // has to refuse on the header alone.
         tidelink::PutFrameHeader(header, 4, 0xFFFFFFF0u);
         if (read_request(s, c)) s.WriteRaw(header, sizeof(header), tidelink::NoDeadline(), c);
         // Keeps the connection open until the client leaves; returning at once would close it,
         // and the test could no longer tell a refused length from a closed stream.
         s.WaitForClose(tidelink::NoDeadline(), c);
       },
       IpcStatus::kBadReply},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetTimeout(c.expected == IpcStatus::kTimeout ? 200 : 5000);
    // A new tray for each case: the previous one is destroyed at the end of its turn, which frees
    // the endpoint before this one binds it.
    TestTray tray(*machine_, c.serve);
    CSyncIpcClient client;
    TrayTipRtpProtection_Notify reply = StaleReply();
    EXPECT_FALSE(client.sendsync(4, "abc", 3, &reply));
    EXPECT_EQ(client.last_status(), c.expected) << tidelink::IpcStatusName(client.last_status());
    EXPECT_FALSE(reply.has_errorcode());
  }
}

// With no tray running, a call that got as far as connecting would give kNoTray; kBadArgument
// shows that the arguments are checked first.
TEST_F(SyncIpcClientTest, BadArgumentsAreRefusedWithoutConnecting) {
  CSyncIpcClient client;
  TrayTipRtpProtection_Notify reply;
  EXPECT_FALSE(client.sendsync(4, "x", 1, nullptr));
  EXPECT_EQ(client.last_status(), IpcStatus::kBadArgument);
  // Null data is refused only together with a length; null with length 0 is a valid empty request.
  EXPECT_FALSE(client.sendsync(4, nullptr, 5, &reply));
  EXPECT_EQ(client.last_status(), IpcStatus::kBadArgument);
}

TEST_F(SyncIpcClientTest, ClientsOnSeveralThreadsGetTheirOwnReplies) {
  // The tray echoes the request's first byte as `closetype`.
  TestTray tray(*machine_, [](IpcStream& s, int cancel) {
    std::uint32_t command = 0;
    std::string body;
    if (s.ReadFrame(&command, &body, 1024, tidelink::NoDeadline(), cancel) != IoStatus::kOk || body.empty()) return;
    TrayTipRtpProtection_Notify answer;
    // Through uint8_t, so that a byte of 0x80 or more would not be sign-extended where char is
    // signed.
    answer.set_closetype(static_cast<std::uint8_t>(body[0]));
    answer.set_errorcode(IPC::OrvTrayMsg::eTIPS_ERROR_SUCCESS);
    const std::string bytes = answer.SerializeAsString();
    s.WriteFrame(command, bytes.data(), static_cast<std::uint32_t>(bytes.size()), tidelink::NoDeadline(), cancel);
  });
  std::atomic<int> right{0};
  std::vector<std::thread> threads;
  for (int i = 1; i <= 6; ++i) {
    threads.emplace_back([&, i] {
      // Each thread sends a different byte, 1 to 6, so a reply that reached the wrong client would
      // not match and the count would fall short of 6.
      const char byte = static_cast<char>(i);
      CSyncIpcClient client;
      TrayTipRtpProtection_Notify reply;
      if (client.sendsync(4, &byte, 1, &reply) && reply.closetype() == static_cast<std::uint32_t>(i)) ++right;
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(right.load(), 6);
}

TEST(TraySettings, ComeFromTheProfileAndKeepDefaultsForBadValues) {
  // Serves only to provide a folder in which the profile can be written; the settings under test
  // belong to the machine loaded from it.
  win::Machine scratch;
  const auto dir = scratch.root() / "profile";
  std::filesystem::create_directories(dir);
  std::ofstream(dir / "machine.json")
      << R"({"tray": {"endpoint": "/tmp/some-tray.sock", "timeout_ms": 750, "max_reply_bytes": "many"}})";
  std::string error;
  auto machine = win::Machine::Load(dir, &error);
  ASSERT_NE(machine, nullptr) << error;
  const tidelink::TraySettings s = tidelink::GetTraySettings(*machine);
  EXPECT_EQ(s.endpoint, "/tmp/some-tray.sock");
  EXPECT_EQ(s.timeout_ms, 750u);
  // "many" is a string where a number belongs, so this one value keeps its default while its two
  // neighbours are taken from the profile.
  EXPECT_EQ(s.max_reply_bytes, tidelink::TraySettings{}.max_reply_bytes);
  EXPECT_EQ(tidelink::TrayEndpointPath(*machine), "/tmp/some-tray.sock");

  // Without a profile the endpoint is the relative default, which resolves against the machine's
  // own folder.
  win::Machine blank;
  EXPECT_EQ(tidelink::TrayEndpointPath(blank), blank.root() / "tray.sock");
}

TEST(TraySettings, AnEndpointTooLongForASocketIsNoTray) {
  win::ScopedMachine machine;
  tidelink::TraySettings s;
  // 5 + 200 + 5 = 210 characters, more than the 108 bytes that a Unix-domain address holds on
  // Linux.
  s.endpoint = "/tmp/" + std::string(200, 'a') + ".sock";
  tidelink::SetTraySettings(*machine, s);
  CSyncIpcClient client;
  TrayTipRtpProtection_Notify reply;
  EXPECT_FALSE(client.sendsync(4, "x", 1, &reply));
  EXPECT_EQ(client.last_status(), IpcStatus::kNoTray);
}

}  // namespace
