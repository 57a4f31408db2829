// Load on the kernel-protect road: several threads of the simulated driver report thousands of
// operations at once; every one must come back exactly once with its verdict.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "drivers/check_work_thread.h"
#include "drivers/kernel_protect_ioctl.h"
#include "drivers/kernel_sink_test_support.h"
#include "drivers/rkkplib.h"
#include "engine/hips_event.h"
#include "foundation/codec/rkksp_request.h"
#include "platform/kernel/kernel_protect_driver.h"
#include "platform/win/machine.h"

namespace {

using simkernel::KernelProtectDriver;
using simkernel::Outcome;
using simkernel::RequestField;
using simkernel::Verdict;

// Blocks every file operation whose operation code is odd; counts its calls.
class ParitySink final : public driver_testing::KernelEventsSink {
 public:
  // Process exits are accepted but not counted, so calls holds only the events that need a
  // verdict.
  win::HRESULT OnProcessExit(const std::uint32_t*, std::uint32_t) override { return win::S_OK; }
  win::HRESULT OnKernelProcessEvent(const RkkspRequest* r, std::uint32_t, int* v) override { return Decide(r, v); }
  win::HRESULT OnKernelRegistryEvent(const RkkspRequest* r, int* v) override { return Decide(r, v); }
  win::HRESULT OnKernelFileEvent(const RkkspRequest* r, int* v) override { return Decide(r, v); }
  win::HRESULT OnKernelEventType1(const RkkspRequest* r, int* v) override { return Decide(r, v); }
  win::HRESULT OnKernelProcessAccessEvent(const RkkspRequest* r, int* v) override { return Decide(r, v); }
  // Atomic, so that callbacks on several threads can count without losing one.
  std::atomic<int> calls{0};

 private:
  // The verdict is the lowest bit of the operation: 7 gives 1, 8 gives 0. Neighbouring requests
  // thus differ, and a reply handed to the wrong one can show.
  win::HRESULT Decide(const RkkspRequest* r, int* verdict) {
    ++calls;
    *verdict = static_cast<int>(r->operation() & 1);
    return win::S_OK;
  }
};

TEST(KernelRoadLoad, EveryRequestIsAnsweredExactlyOnce) {
  constexpr int kThreads = 8;
  constexpr int kPerThread = 1000;
  constexpr int kWindow = 64;  // requests each thread keeps in flight

  win::ScopedMachine machine;
  auto driver = KernelProtectDriver::Install(*machine);
  auto s = driver->settings();
  s.record_calls = false;
  driver->set_settings(s);
  CCheckWorkThread watchdog;
  KernelProtectSettings settings;
  // The settings hold only a pointer, so the watchdog is declared before the client and outlives
  // it.
  settings.watchdog = &watchdog;
  ParitySink sink;
  RKKPLIB* client = new RKKPLIB(1, settings);
  client->Init(0);
  int status = 0;
  ASSERT_EQ(client->LoadDriver(&status), win::S_OK);
  client->SetEventSink(&sink, &status);
  // Success here does not yet mean the channel is open, so the loop below waits for that before
  // anything is submitted.
  ASSERT_EQ(client->StartEvents(&status), win::S_OK);
  while (!driver->channel_open()) std::this_thread::yield();

  std::atomic<int> answered{0}, quiet{0}, wrong{0};
  std::vector<std::thread> submitters;
  for (int t = 0; t < kThreads; ++t) {
    submitters.emplace_back([&, t] {
      std::vector<std::pair<simkernel::VerdictFuture, std::uint32_t>> window;
      // get blocks until the verdict is there. Operation 1007 wants a reply and must get 1; 1010
      // is a multiple of 10 and must end with no reply wanted. Anything else counts as wrong.
      auto settle = [&](std::pair<simkernel::VerdictFuture, std::uint32_t>& entry) {
        const Verdict v = entry.first.get();
        const bool wants = entry.second % 10 != 0;
        if (wants && v.outcome == Outcome::kAnswered && v.verdict == (entry.second & 1)) {
          ++answered;
        } else if (!wants && v.outcome == Outcome::kNoReplyWanted) {
          ++quiet;
        } else {
          ++wrong;
        }
      };
      for (int i = 0; i < kPerThread; ++i) {
        // Unique across threads: thread 2 at step 5 submits 2005, and the whole range is 0 to
        // 7999.
        const auto operation = static_cast<std::uint32_t>(t * kPerThread + i);
        std::vector<RequestField> fields = {RequestField::U32(0, 100 + t), RequestField::Text(4, u"C:\\app.exe"),
                                            RequestField::Text(9, u"C:\\data\\file.txt"), RequestField::Text(12, u"")};
        window.emplace_back(driver->Submit(3, operation, fields, operation % 10 != 0, 0x1000 + t, operation),
                            operation);
        // A full window is settled before more is submitted. With 1000 requests that happens 15
        // times, for 960 of them, and the loop after this one settles the last 40.
        if (window.size() == kWindow) {
          for (auto& entry : window) settle(entry);
          window.clear();
        }
      }
      for (auto& entry : window) settle(entry);
    });
  }
  // The totals are final only after every submitter has ended.
  for (auto& th : submitters) th.join();

  constexpr int kTotal = kThreads * kPerThread;
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_EQ(answered.load() + quiet.load(), kTotal);
  // One operation in ten wants no reply: 800 of 8000, which leaves 7200 answered.
  EXPECT_EQ(quiet.load(), kTotal / 10);
  // The sink also sees the requests that want no reply, so it counts 8000 while the driver counts
  // only the 7200 replies.
  EXPECT_EQ(sink.calls.load(), kTotal);
  EXPECT_EQ(driver->CountOf(rkksp::kSendReply), static_cast<std::size_t>(answered.load()));
  EXPECT_EQ(driver->ViolationCount(), 0u);
  EXPECT_EQ(driver->AwaitingCount() + driver->QueuedCount(), 0u);

  // Events are stopped before the client is released, and the channel must be closed afterwards.
  EXPECT_EQ(client->StopEvents(&status), win::S_OK);
  client->Release();
  EXPECT_FALSE(driver->channel_open());
}

}  // namespace
