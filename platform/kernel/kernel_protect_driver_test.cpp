/*
 * Drives the simulated driver the way a client would, through file, device-control and semaphore
 * calls on a simulated machine, and checks both the answers and what the driver recorded. The
 * fixture installs and loads the driver and opens its device; tests of the request road then
 * register a semaphore, submit operations, read them in queue order and send replies built from
 * what was read. A request must be read before it can be answered, and a future is asked for its
 * ending only once something has ended it, or from a second thread. Road tests run twice, with
 * call recording on and off.
 */
#include "platform/kernel/kernel_protect_driver.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "drivers/kernel_protect_ioctl.h"
#include "platform/win/devices.h"
#include "platform/win/file_system.h"
#include "platform/win/files.h"
#include "platform/win/handles.h"
#include "platform/win/last_error.h"
#include "platform/win/machine.h"
#include "platform/win/sync_objects.h"
#include "platform/win/waitable.h"

namespace {

using simkernel::KernelProtectDriver;
using simkernel::Outcome;
using simkernel::ProtocolViolation;
using simkernel::RequestField;

// The driver loaded with its device open, as the engine's client holds it.
class KernelProtectDriverTest : public ::testing::Test {
 protected:
  // The order matters: loading creates the device, so the open by name can succeed only after it.
  // A fatal failure here makes the framework skip the test body, but TearDown still runs.
  void SetUp() override {
    driver_ = KernelProtectDriver::Install(*machine_);
    ASSERT_EQ(driver_->Load(u"RKKSP"), win::ERROR_SUCCESS);
    device_ = win::CreateFileW(u"\\\\.\\Global\\RKKSP", win::GENERIC_READ | win::GENERIC_WRITE, win::FILE_SHARE_READ,
                               nullptr, win::OPEN_EXISTING, win::FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(device_, win::INVALID_HANDLE_VALUE);
  }
  // The semaphore exists only in tests that called OpenChannel, hence the null check. The driver
  // keeps a handle of its own, so this close gives up only the test's handle.
  void TearDown() override {
    if (semaphore_) win::CloseHandle(semaphore_);
    win::CloseHandle(device_);
  }
  // Folds the success flag and the last error into one code. `returned` is written only on
  // success, so after a failed call the caller's variable still holds its earlier value.
  win::DWORD Control(std::uint32_t code, const void* in, win::DWORD in_size, void* out = nullptr,
                     win::DWORD out_size = 0, win::DWORD* returned = nullptr) {
    win::DWORD done = 0;
    if (win::DeviceIoControl(device_, code, const_cast<void*>(in), in_size, out, out_size, &done, nullptr)) {
      if (returned) *returned = done;
      return win::ERROR_SUCCESS;
    }
    return win::GetLastError();
  }
  // The count starts at 0 because nothing is queued yet, and `most_queued` caps how many requests
  // can be announced but unread. The handle travels as a 4-byte value. A failed ASSERT leaves only
  // this helper, not the test that called it.
  void OpenChannel(win::LONG most_queued = 8192) {
    semaphore_ = win::CreateSemaphoreW(nullptr, 0, most_queued, nullptr);
    std::uint8_t value[4];
    rkksp::StoreU32(value, win::HandleValue(semaphore_));
    ASSERT_EQ(Control(rkksp::kRegisterSemaphore, value, 4), win::ERROR_SUCCESS);
  }
  // Reads the oldest request as the event thread does, after the semaphore announced it.
  RkkspRequest Read() {
    // Each submit releases the semaphore once, so taking one count per read keeps the count equal
    // to the queue. EXPECT is used because ASSERT cannot appear in a function that returns a
    // value.
    EXPECT_EQ(win::WaitForSingleObject(semaphore_, 1000), win::WAIT_OBJECT_0);
    RkkspRequest r{};
    win::DWORD returned = 0;
    // One 4096-byte block serves as both input and output; the driver lays the request out into
    // it.
    EXPECT_EQ(Control(rkksp::kReadRequest, r.bytes, 4096, r.bytes, 4096, &returned), win::ERROR_SUCCESS);
    EXPECT_EQ(returned, 4096u);
    return r;
  }
  win::DWORD Reply(const RkkspReply& reply) { return Control(rkksp::kSendReply, reply.bytes, 4096); }

  // Settings are replaced as a whole, so the current ones are fetched first and only the recording
  // flag changes.
  void RecordCalls(bool on) {
    auto s = driver_->settings();
    s.record_calls = on;
    driver_->set_settings(s);
  }

  // Declared first and therefore destroyed last, so the machine outlives the driver pointer below
  // it.
  win::ScopedMachine machine_;
  std::shared_ptr<KernelProtectDriver> driver_;
  win::HANDLE device_ = nullptr;
  win::HANDLE semaphore_ = nullptr;
};

// The request road, run with the calls recorded (through the configuration lock) and without
// (the road's own lane): it must behave alike in both.
class KernelProtectRoadTest : public KernelProtectDriverTest, public ::testing::WithParamInterface<bool> {
 protected:
  // The base must run first: until it has installed the driver, `driver_` is null and RecordCalls
  // would dereference it.
  void SetUp() override {
    KernelProtectDriverTest::SetUp();
    RecordCalls(GetParam());
  }
};

// Bool() yields false and true, so each road test appears twice, for example with the suffixes
// Unrecorded and Recorded. The framework requires these names to be unique.
INSTANTIATE_TEST_SUITE_P(Lanes, KernelProtectRoadTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? "Recorded" : "Unrecorded";
                         });

// The rows run in order against one driver, and the totals at the end depend on all of them:
// adding a row that pushes a rule packet or registry rule changes the expected sizes below.
TEST_F(KernelProtectDriverTest, InputSizesAreCheckedAgainstTheProtocol) {
  const std::uint8_t path[] = {'C', 0, ':', 0, 0, 0};
  const std::uint8_t unterminated[] = {'C', 0, ':', 0};
  const std::uint8_t word[4] = {};
  // 520 bytes hold 260 UTF-16 units; with only the first byte set, this is the text "X" followed
  // by its terminator and padding.
  std::vector<std::uint8_t> buffer(520, 0);
  buffer[0] = 'X';
  const std::uint8_t name[] = {'A', 0, 'B', 0};
  const std::vector<std::uint8_t> rule(1048, 0);
  // A white-list style packet: header {24, 1, kind 0, one record, 0} and one 4-byte record.
  const std::uint8_t packet[24] = {24, 0, 1, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 5, 0, 4, 0, 1, 2, 3, 4};
  // `out_size` comes last with a default of 0, so rows for codes without output can leave it out.
  struct Case {
    std::uint32_t code;
    const void* in;
    win::DWORD size;
    bool accepted;
    win::DWORD out_size = 0;
  };
  // Rows mostly pair an accepted shape with a near miss. The 6-byte path is "C:" with its
  // terminator; cut to 2 bytes it is a lone "C" without one. The packet's first word is 24, its
  // full length, so passing 23 or 16 bytes contradicts its own header.
  const Case cases[] = {
      {rkksp::kAddRulePath, path, sizeof(path), true},
      {rkksp::kAddRulePath, unterminated, sizeof(unterminated), false},
      {rkksp::kAddRulePath, path, 2, false},
      {rkksp::kAddSubjectOnlyPath, buffer.data(), 520, true},
      {rkksp::kAddSubjectOnlyPath, path, sizeof(path), true},
      {rkksp::kAddModulePath, path, sizeof(path), false},
      {rkksp::kAddModulePath, buffer.data(), 520, true},
      {rkksp::kSetMonitorFlags, buffer.data(), 12, true},
      {rkksp::kSetMonitorFlags, buffer.data(), 8, false},
      {rkksp::kSendRoutedDword, word, 4, true},
      {rkksp::kSendRoutedDword, word, 3, false},
      {rkksp::kAddRegistryRule, rule.data(), 1048, true},
      {rkksp::kAddFileMonitorItem, buffer.data(), 520, false},
      {rkksp::kSyncObjectName, name, sizeof(name), true},
      {rkksp::kSyncObjectName, path, sizeof(path), false},  // carries a terminator
      {rkksp::kChannelEnd, word, 4, false},
      {0x22E7FC, word, 4, false},  // no such code
      {rkksp::kReadDriverData, nullptr, 0, true, 16},
      {rkksp::kReadDriverData, nullptr, 0, false, 32},  // 32 bytes are the other code's
      {rkksp::kReadDriverData32, nullptr, 0, true, 32},
      {rkksp::kReadDriverData32, nullptr, 0, false, 16},
      {rkksp::kQueryDriverState, nullptr, 0, false, 2},
      // Pushes are read back: a packet whose header or records do not add up is refused.
      {rkksp::kAddMonitorRules, packet, sizeof(packet), true},
      {rkksp::kAddMonitorRules, packet, sizeof(packet) - 1, false},
      {rkksp::kAddWhiteList, packet, 16, false},
      {rkksp::kSetFilePrivilegeTable, buffer.data(), 20, false},
  };
  std::uint8_t out[64] = {};
  std::size_t rejected = 0;
  for (const Case& c : cases) {
    // A row without output passes a null buffer along with the zero size; the largest output asked
    // for is 32 bytes, within the 64 available.
    const win::DWORD e = Control(c.code, c.in, c.size, c.out_size ? out : nullptr, c.out_size);
    EXPECT_EQ(e == win::ERROR_SUCCESS, c.accepted) << std::hex << c.code << " size " << std::dec << c.size;
    rejected += c.accepted ? 0 : 1;
  }
  // A refused call must log exactly one violation and an accepted one none: 15 of the 26 rows are
  // refused, so 15 are expected.
  EXPECT_EQ(driver_->ViolationCount(), rejected);
  EXPECT_EQ(driver_->pushes().RulePackets().size(), 1u);
  EXPECT_EQ(driver_->pushes().RegistryRules().size(), 1u);
  EXPECT_TRUE(driver_->pushes().WhiteLists().empty());
  // Recording is on by default, and refused calls are recorded too, so every row leaves an entry.
  EXPECT_EQ(driver_->Calls().size(), std::size(cases));
}

TEST_F(KernelProtectDriverTest, FaultsFailOrShortenTheChosenCode) {
  std::uint8_t word[4] = {};
  std::uint8_t out[4] = {};
  win::DWORD returned = 0;
  // The count is used up by matching calls: with 2, the first two calls fail and the third
  // succeeds without ClearFaults.
  driver_->FailCode(rkksp::kSendDword80B, win::ERROR_GEN_FAILURE, 2);
  EXPECT_EQ(Control(rkksp::kSendDword80B, word, 4), win::ERROR_GEN_FAILURE);
  EXPECT_EQ(Control(rkksp::kSendDword80B, word, 4), win::ERROR_GEN_FAILURE);
  EXPECT_EQ(Control(rkksp::kSendDword80B, word, 4), win::ERROR_SUCCESS);
  // A short output is not an error: the call still succeeds and only the returned byte count
  // drops, here from 4 to 2. It has no call limit, so it stays until ClearFaults.
  driver_->ShortOutput(rkksp::kExchangeVersion, 2);
  EXPECT_EQ(Control(rkksp::kExchangeVersion, word, 4, out, 4, &returned), win::ERROR_SUCCESS);
  EXPECT_EQ(returned, 2u);
  driver_->ClearFaults();
  EXPECT_EQ(Control(rkksp::kExchangeVersion, word, 4, out, 4, &returned), win::ERROR_SUCCESS);
  EXPECT_EQ(returned, 4u);
  // 5 is the default `driver_version`, since SetUp installs the driver with default settings.
  EXPECT_EQ(rkksp::LoadU32(out), 5u);
}

TEST_P(KernelProtectRoadTest, RequestsAreLaidOutAndAnsweredInOrder) {
  OpenChannel();
  auto first = driver_->Submit(3, 2, {RequestField::U32(0, 99)}, true, 0x10, 0x20);
  auto second = driver_->Submit(2, 7, {}, true, 0x11, 0x21);
  const RkkspRequest a = Read();
  const RkkspRequest b = Read();
  EXPECT_EQ(a.kind(), 3u);
  EXPECT_EQ(a.operation(), 2u);
  EXPECT_EQ(a.thread_id(), 0x10u);
  EXPECT_EQ(a.echo(), 0x20u);
  EXPECT_TRUE(a.wants_reply());
  // One U32 field takes 4 bytes of type, 4 of length and 4 of value, 12 in all. The list starts at
  // offset 56, so the three words sit at 56, 60 and 64.
  EXPECT_EQ(a.list_length(), 12u);
  EXPECT_EQ(a.Word(56), 0u);   // field type 0
  EXPECT_EQ(a.Word(60), 4u);   // its length
  EXPECT_EQ(a.Word(64), 99u);  // its value
  EXPECT_EQ(b.kind(), 2u);
  EXPECT_NE(a.id1(), b.id1());

  // The replies go out in the opposite order to the reads, which shows that they are matched by
  // the ids they carry and not by queue position.
  RkkspReply reply;
  BuildRkkspReply(b, 1, &reply);
  EXPECT_EQ(Reply(reply), win::ERROR_SUCCESS);
  BuildRkkspReply(a, 0, &reply);
  EXPECT_EQ(Reply(reply), win::ERROR_SUCCESS);
  const auto va = first.get(), vb = second.get();
  EXPECT_EQ(va.outcome, Outcome::kAnswered);
  EXPECT_EQ(va.verdict, 0u);
  EXPECT_EQ(vb.verdict, 1u);
  EXPECT_EQ(driver_->ViolationCount(), 0u);
  // Counts are kept in both lanes, while full call entries exist only when recording is on; hence
  // the second check depends on the parameter.
  EXPECT_EQ(driver_->CountOf(rkksp::kReadRequest), 2u);
  EXPECT_EQ(driver_->CountOf(rkksp::kSendReply), 2u);
  EXPECT_EQ(driver_->CallsOf(rkksp::kSendReply).size(), GetParam() ? 2u : 0u);
}

TEST_P(KernelProtectRoadTest, WrongRepliesAreProtocolViolations) {
  OpenChannel();
  auto pending = driver_->Submit(3, 1, {}, true, 0x10, 0x20);
  auto quiet = driver_->Submit(3, 1, {}, false, 0x10, 0x20);
  const RkkspRequest r = Read();
  const RkkspRequest q = Read();
  // A request that wants no reply ends when it is read, so this get() must come after the second
  // Read or it would wait for an ending that has not happened.
  EXPECT_EQ(quiet.get().outcome, Outcome::kNoReplyWanted);

  struct Case {
    const char* name;
    std::uint32_t offset;
    std::uint32_t value;
    ProtocolViolation::Kind kind;
  };
  // Each row spoils one word of an otherwise correct reply. The request was submitted with thread
  // 0x10 and echo 0x20, so 0x11 and 0x21 mismatch; offset 4092 is the last word of the 4096-byte
  // block. A wrong second id differs in outcome because requests are looked up by both ids, so no
  // waiting request is found at all.
  const Case cases[] = {
      {"length", rkksp::kReplyOffLength, 4095, ProtocolViolation::kMalformedReply},
      {"tag", rkksp::kReplyOffTag, 0x00580052, ProtocolViolation::kMalformedReply},  // "RX"
      {"echo", rkksp::kReplyOffEcho, 0x21, ProtocolViolation::kMalformedReply},
      {"thread", rkksp::kReplyOffThreadId, 0x11, ProtocolViolation::kMalformedReply},
      {"zero word", rkksp::kReplyOffZero, 1, ProtocolViolation::kMalformedReply},
      {"tail", 4092, 1, ProtocolViolation::kMalformedReply},
      {"second id", rkksp::kReplyOffId2, 12345, ProtocolViolation::kUnknownReply},
  };
  for (const Case& c : cases) {
    RkkspReply reply;
    BuildRkkspReply(r, 0, &reply);
    reply.SetWord(c.offset, c.value);
    EXPECT_EQ(Reply(reply), win::ERROR_INVALID_PARAMETER) << c.name;
    EXPECT_EQ(driver_->Violations().back().kind, c.kind) << c.name;
  }
  RkkspReply reply;
  // This request was read and has a valid id, but it never entered the set awaiting replies, so
  // the answer is an unknown reply and not a duplicate.
  BuildRkkspReply(q, 0, &reply);
  EXPECT_EQ(Reply(reply), win::ERROR_INVALID_PARAMETER);  // nobody waits for it
  EXPECT_EQ(driver_->Violations().back().kind, ProtocolViolation::kUnknownReply);

  // A malformed reply left the request waiting: the right one still answers it, once.
  BuildRkkspReply(r, 1, &reply);
  EXPECT_EQ(Reply(reply), win::ERROR_SUCCESS);
  EXPECT_EQ(pending.get().verdict, 1u);
  // The same bytes are sent again. The request no longer waits, but the driver remembers that it
  // was answered and so reports a duplicate.
  EXPECT_EQ(Reply(reply), win::ERROR_INVALID_PARAMETER);
  EXPECT_EQ(driver_->Violations().back().kind, ProtocolViolation::kDuplicateReply);
}

TEST_P(KernelProtectRoadTest, ChannelEndLeavesPendingRequestsUnanswered) {
  // Submitted before any semaphore is registered, so it ends at once and get() returns without a
  // reader.
  EXPECT_EQ(driver_->Submit(3, 1, {}, true, 1, 1).get().outcome, Outcome::kNoChannel);
  OpenChannel();
  auto read = driver_->Submit(3, 1, {}, true, 1, 1);
  auto unread = driver_->Submit(3, 1, {}, true, 1, 1);
  // Takes only the older request, leaving one awaiting its reply and one still queued, so that
  // ending the channel has to clear both places.
  Read();
  EXPECT_EQ(Control(rkksp::kChannelEnd, nullptr, 0), win::ERROR_SUCCESS);
  EXPECT_EQ(read.get().outcome, Outcome::kUnanswered);
  EXPECT_EQ(unread.get().outcome, Outcome::kUnanswered);
  EXPECT_FALSE(driver_->channel_open());
  EXPECT_EQ(driver_->QueuedCount() + driver_->AwaitingCount(), 0u);
}

// The submitter waits before the reply comes (asleep, past its spin); the reply wakes it, and a
// copy of the future reads the same ending.
TEST_P(KernelProtectRoadTest, AGetterAsleepIsWokenByTheReply) {
  OpenChannel();
  auto future = driver_->Submit(3, 1, {}, true, 0x10, 0x20);
  simkernel::Verdict seen;
  std::thread getter([&] { seen = future.get(); });
  // Gives the getter time to finish polling and block. If it is scheduled late the test still
  // passes, but the wake-up path is then not exercised.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  RkkspReply reply;
  BuildRkkspReply(Read(), 1, &reply);
  EXPECT_EQ(Reply(reply), win::ERROR_SUCCESS);
  // `seen` is a plain variable written by the other thread, so it may be read only after the join.
  getter.join();
  EXPECT_EQ(seen.outcome, Outcome::kAnswered);
  EXPECT_EQ(seen.verdict, 1u);
  // Copies share one state, and get() does not consume it, so the ending can be read again from
  // either.
  const simkernel::VerdictFuture copy = future;
  EXPECT_TRUE(copy.ready());
  EXPECT_EQ(copy.get().verdict, 1u);
}

// A fault on a road code sends the road through the configuration lock only while it lasts: the
// failed read leaves the request queued, and the next read, past the fault, takes it.
TEST_F(KernelProtectDriverTest, AFaultOnTheReadCodeHoldsOnlyWhileItLasts) {
  // With recording on, road calls would go through the configuration lock anyway, and the return
  // to the road's own lane after the fault would not be covered.
  RecordCalls(false);
  OpenChannel();
  auto future = driver_->Submit(3, 1, {}, true, 0x10, 0x20);
  driver_->FailCode(rkksp::kReadRequest, win::ERROR_GEN_FAILURE, 1);
  // The wait is done by hand because Read() expects success. The failed read below does not give
  // the count back, so the second read must follow without another wait.
  ASSERT_EQ(win::WaitForSingleObject(semaphore_, 1000), win::WAIT_OBJECT_0);
  RkkspRequest r{};
  EXPECT_EQ(Control(rkksp::kReadRequest, r.bytes, 4096, r.bytes, 4096), win::ERROR_GEN_FAILURE);
  EXPECT_EQ(driver_->QueuedCount(), 1u);
  win::DWORD returned = 0;
  EXPECT_EQ(Control(rkksp::kReadRequest, r.bytes, 4096, r.bytes, 4096, &returned), win::ERROR_SUCCESS);
  EXPECT_EQ(returned, 4096u);
  EXPECT_EQ(r.thread_id(), 0x10u);
  RkkspReply reply;
  BuildRkkspReply(r, 0, &reply);
  EXPECT_EQ(Reply(reply), win::ERROR_SUCCESS);
  EXPECT_EQ(future.get().outcome, Outcome::kAnswered);
  // The failed read counts as well as the successful one.
  EXPECT_EQ(driver_->CountOf(rkksp::kReadRequest), 2u);
}

// The semaphore counts what is queued: a request it cannot announce is taken back, and only that
// one, so the count and the queue stay equal.
TEST_F(KernelProtectDriverTest, ARequestThatCannotBeAnnouncedIsTakenBack) {
  // With a maximum of 1, the first submit fills the semaphore and the second cannot release it.
  OpenChannel(1);
  auto announced = driver_->Submit(3, 1, {}, true, 0x10, 0x20);
  auto refused = driver_->Submit(3, 1, {}, true, 0x11, 0x21);
  EXPECT_EQ(refused.get().outcome, Outcome::kNotDelivered);
  EXPECT_EQ(driver_->QueuedCount(), 1u);
  const RkkspRequest r = Read();
  // Thread 0x10 belongs to the first submit, so this shows that the refused request was removed
  // and not the oldest one.
  EXPECT_EQ(r.thread_id(), 0x10u);
  RkkspReply reply;
  BuildRkkspReply(r, 0, &reply);
  EXPECT_EQ(Reply(reply), win::ERROR_SUCCESS);
  EXPECT_EQ(announced.get().outcome, Outcome::kAnswered);
}

TEST_F(KernelProtectDriverTest, UnloadRemovesTheDevice) {
  OpenChannel();
  auto f = driver_->Submit(3, 1, {}, true, 1, 1);
  // Unloading ends pending requests without a channel-end call, which keeps the get() below from
  // blocking.
  ASSERT_EQ(driver_->Unload(), win::ERROR_SUCCESS);
  EXPECT_EQ(f.get().outcome, Outcome::kUnanswered);
  std::uint8_t word[4] = {};
  // The handle opened in SetUp stays open across the unload, so calls on it answer that the device
  // is gone, while a new open fails because the name no longer exists.
  EXPECT_EQ(Control(rkksp::kSendDword80B, word, 4), win::ERROR_DEVICE_REMOVED);
  EXPECT_EQ(win::CreateFileW(u"\\\\.\\RKKSP", win::GENERIC_READ, 0, nullptr, win::OPEN_EXISTING, 0, nullptr),
            win::INVALID_HANDLE_VALUE);
  EXPECT_EQ(win::GetLastError(), win::ERROR_FILE_NOT_FOUND);
}

}  // namespace

namespace {

TEST_F(KernelProtectDriverTest, WmiAttributionAnswersFromTheProviderTable) {
  simkernel::DriverSettings settings = driver_->settings();
  settings.wmi_clients = {{2200, 3120}};
  driver_->set_settings(settings);
  // 2200 is in the table and maps to 3120; 2300 is not, and the call still succeeds, answering 0.
  for (const auto& [provider, client] : {std::pair<std::uint32_t, std::uint32_t>{2200, 3120}, {2300, 0}}) {
    std::uint8_t in[8] = {};
    rkksp::StoreU32(in, provider);
    // Filled with 0xFF so that the zeros expected below can only have been written by the driver.
    std::uint8_t out[8] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    win::DWORD returned = 0;
    ASSERT_EQ(Control(rkksp::kWmiAttribution, in, 8, out, 8, &returned), win::ERROR_SUCCESS);
    EXPECT_EQ(returned, 8u);
    EXPECT_EQ(rkksp::LoadU32(out), client) << provider;
    EXPECT_EQ(rkksp::LoadU32(out + 4), 0u);
  }
}

}  // namespace
