// The network client over the plug-in stand-in: Init and Uninit, the control codes and their
// bytes, failures passed on, and events reaching the sink on the plug-in's thread.
#include "drivers/net_driver_mgr.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>

#include "engine/hips_event.h"
#include "foundation/codec/rkksp_request.h"
#include "platform/libs/com_server/test_file.h"
#include "platform/libs/vezodudadozor/vezodudadozor.h"
#include "platform/win/machine.h"
#include "platform/win/modules.h"
#include "platform/win/stand_in_calls.h"

namespace {

// A sink whose registry operation notes the request's first word and the calling thread, and
// writes its verdict.
class NetworkSink final : public IRKKPNOTIFYCALLBACK {
 public:
  std::atomic<int> calls{0};
  std::atomic<std::uint32_t> first_word{0};
  std::thread::id thread;
  int verdict = 1;

  win::HRESULT OnKernelRegistryEvent(const RkkspRequest* request, int* slot) override {
    first_word = request->Word(0);
    thread = std::this_thread::get_id();
    *slot = verdict;
    ++calls;
    return win::S_OK;
  }
  win::HRESULT OnProcessExit(const std::uint32_t*, std::uint32_t) override { return win::E_FAIL; }
  win::HRESULT OnKernelProcessEvent(const RkkspRequest*, std::uint32_t, int*) override { return win::E_FAIL; }
  win::HRESULT OnKernelFileEvent(const RkkspRequest*, int*) override { return win::E_FAIL; }
  win::HRESULT OnKernelEventType1(const RkkspRequest*, int*) override { return win::E_FAIL; }
  win::HRESULT OnKernelProcessAccessEvent(const RkkspRequest*, int*) override { return win::E_FAIL; }
  win::HRESULT OnFilterFileEvent(DriverEventType3*, int*, const RkkspRequest*, void*) override { return win::E_FAIL; }
  win::HRESULT OnFilterRegistryEvent(DriverEventType2*, int*, const RkkspRequest*, void*) override {
    return win::E_FAIL;
  }
  win::HRESULT OnFilterProcessEvent(DriverEventType0*, std::uint32_t, int*, const RkkspRequest*, void*) override {
    return win::E_FAIL;
  }
  win::HRESULT OnCameraProtectionEvent(DriverEventType5*, int*, const RkkspRequest*, void*) override {
    return win::E_FAIL;
  }
};

class NetDriverMgrTest : public ::testing::Test {
 protected:
  void SetUp() override {
    vezodudadozor::Reset();
    vezodudadozor::Register(*machine_);
  }
  void TearDown() override {
    if (client_.initialised()) client_.Uninit(0);
    vezodudadozor::Reset();
  }

  // A request whose first word is `word`.
  static std::array<std::uint8_t, 4096> Request(std::uint32_t word) {
    std::array<std::uint8_t, 4096> r{};
    rkksp::StoreU32(r.data(), word);
    return r;
  }

  win::ScopedMachine machine_;
  CNetDriverMgr client_;
};

TEST_F(NetDriverMgrTest, UninitBeforeInitFails) {
  EXPECT_EQ(client_.Uninit(0), win::E_FAIL);
  EXPECT_TRUE(vezodudadozor::Calls().empty());
}

TEST_F(NetDriverMgrTest, ControlsBeforeInitFailWithoutReachingThePlugin) {
  EXPECT_EQ(client_.AddUrl(u"a"), win::E_FAIL);
  EXPECT_EQ(client_.AddTrustedProcessId(4), win::E_FAIL);
  EXPECT_EQ(client_.LoadDriver(nullptr), win::E_FAIL);
  int status = 0;
  EXPECT_EQ(client_.StartEvents(&status), win::E_FAIL);
  NetworkSink sink;
  EXPECT_EQ(client_.SetEventSink(&sink, nullptr), win::E_FAIL);
  EXPECT_TRUE(vezodudadozor::Calls().empty());
}

TEST_F(NetDriverMgrTest, EachControlSendsItsCodeAndBytes) {
  ASSERT_EQ(client_.Init(0), win::S_OK);
  EXPECT_TRUE(client_.initialised());
  EXPECT_EQ(client_.AddUrl(u""), win::S_OK);
  EXPECT_EQ(client_.AddUrl(u"ab"), win::S_OK);
  EXPECT_EQ(client_.RemoveUrl(u"x"), win::S_OK);
  EXPECT_EQ(client_.SendControl2(), win::S_OK);
  EXPECT_EQ(client_.AddTrustedProcessId(0x01020304), win::S_OK);
  EXPECT_EQ(client_.SendControl4(7), win::S_OK);
  EXPECT_EQ(client_.SendControl5(), win::S_OK);
  EXPECT_EQ(client_.AddUrl(nullptr), win::E_POINTER);

  struct Want {
    std::uint32_t code;
    std::vector<std::uint8_t> bytes;
  };
  const Want want[] = {
      {0, {0, 0}},                     // the empty URL: its terminator alone
      {0, {'a', 0, 'b', 0, 0, 0}},     // UTF-16LE with the terminator
      {1, {'x', 0, 0, 0}},
      {2, {}},
      {3, {4, 3, 2, 1}},               // the pid, little-endian
      {4, {7, 0, 0, 0}},
      {5, {}},
  };
  const auto got = vezodudadozor::Controls();
  ASSERT_EQ(got.size(), std::size(want));
  for (std::size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i].code, want[i].code) << i;
    EXPECT_EQ(got[i].data, want[i].bytes) << i;
  }
  // The machine's log of stand-in calls shows them too.
  const std::string trusted = "3 16909060";
  EXPECT_EQ(win::CountStandInCalls(*machine_, "vezodudadozor.dll", "NmControl", &trusted), 1u);
}

TEST_F(NetDriverMgrTest, PluginFailuresComeBackUnchanged) {
  vezodudadozor::FailExport("NmLoadDriver", 5);
  vezodudadozor::FailExport("NmStart", 9, 42);
  vezodudadozor::FailExport("NmControl", 31);
  ASSERT_EQ(client_.Init(0), win::S_OK);
  EXPECT_EQ(client_.LoadDriver(nullptr), 5);
  int status = 0;
  EXPECT_EQ(client_.StartEvents(&status), 9);
  EXPECT_EQ(status, 42);  // the plug-in's out value
  EXPECT_EQ(client_.AddUrl(u"u"), 31);
  EXPECT_EQ(client_.StopEvents(&status), win::S_OK);
}

TEST_F(NetDriverMgrTest, AFailedNmInitFreesThePluginAndLeavesTheClientUninitialised) {
  vezodudadozor::FailExport("NmInit", 6);
  EXPECT_EQ(client_.Init(0), 6);
  EXPECT_FALSE(client_.initialised());
  EXPECT_EQ(client_.Uninit(0), win::E_FAIL);
  EXPECT_EQ(win::GetModuleHandleW(vezodudadozor::kLibraryName), nullptr);  // freed
  EXPECT_EQ(client_.AddUrl(u"u"), win::E_FAIL);                            // nothing bound
  vezodudadozor::Reset();
  EXPECT_EQ(client_.Init(0), win::S_OK);  // a later Init starts afresh
}

TEST_F(NetDriverMgrTest, AMissingExportFailsInitAndFreesThePlugin) {
  ASSERT_TRUE(machine_->modules().RemoveExport(vezodudadozor::kLibraryName, "NmStop"));
  EXPECT_EQ(client_.Init(0), win::E_FAIL);
  EXPECT_EQ(win::GetModuleHandleW(vezodudadozor::kLibraryName), nullptr);
  EXPECT_TRUE(vezodudadozor::Calls().empty());  // NmInit was never called
}

TEST_F(NetDriverMgrTest, EventsReachTheSinkOnThePluginThreadOnlyWhileEnabled) {
  NetworkSink sink;
  ASSERT_EQ(client_.Init(0), win::S_OK);
  ASSERT_EQ(client_.SetEventSink(&sink, nullptr), win::S_OK);
  ASSERT_EQ(client_.StartEvents(nullptr), win::S_OK);
  auto request = Request(0x7777);
  int verdict = 0;
  EXPECT_EQ(vezodudadozor::ReportNetworkEvent(request.data(), &verdict), 0);  // not enabled yet
  EXPECT_EQ(sink.calls.load(), 0);

  const std::uint32_t on[3] = {1, 0, 0};
  client_.SetMonitorFlags(on, nullptr);
  EXPECT_EQ(vezodudadozor::ReportNetworkEvent(request.data(), &verdict), 1);
  EXPECT_EQ(sink.calls.load(), 1);
  EXPECT_EQ(sink.first_word.load(), 0x7777u);
  EXPECT_NE(sink.thread, std::this_thread::get_id());

  const std::uint32_t off[3] = {0, 0, 0};
  client_.SetMonitorFlags(off, nullptr);
  verdict = 0;
  EXPECT_EQ(vezodudadozor::ReportNetworkEvent(request.data(), &verdict), 0);
  EXPECT_EQ(sink.calls.load(), 1);

  // Uninit joins the plug-in's thread: nothing is delivered afterwards.
  ASSERT_EQ(client_.Uninit(0), win::S_OK);
  EXPECT_EQ(vezodudadozor::ReportNetworkEvent(request.data(), &verdict), -1);
  EXPECT_EQ(win::GetModuleHandleW(vezodudadozor::kLibraryName), nullptr);
}

TEST_F(NetDriverMgrTest, EventsRacingUninitEndDeliveredOrRefused) {
  NetworkSink sink;
  ASSERT_EQ(client_.Init(0), win::S_OK);
  ASSERT_EQ(client_.SetEventSink(&sink, nullptr), win::S_OK);
  ASSERT_EQ(client_.StartEvents(nullptr), win::S_OK);
  const std::uint32_t on[3] = {1, 0, 0};
  client_.SetMonitorFlags(on, nullptr);
  std::atomic<int> answered{0}, refused{0};
  std::vector<std::thread> reporters;
  for (int t = 0; t < 4; ++t) {
    reporters.emplace_back([&] {
      auto request = Request(1);
      for (int i = 0; i < 50; ++i) {
        int verdict = 0;
        (vezodudadozor::ReportNetworkEvent(request.data(), &verdict) == 1 ? answered : refused)++;
      }
    });
  }
  EXPECT_EQ(client_.Uninit(0), win::S_OK);
  for (std::thread& t : reporters) t.join();
  EXPECT_EQ(answered + refused, 200);
  EXPECT_EQ(sink.calls.load(), answered.load());
}

TEST_F(NetDriverMgrTest, ControlsOfOtherThreadsRacingUninitEndInThePluginOrRefused) {
  ASSERT_EQ(client_.Init(0), win::S_OK);
  std::atomic<bool> go{false};
  std::atomic<int> sent{0}, refused{0};
  std::vector<std::thread> handlers;
  for (int t = 0; t < 4; ++t) {
    handlers.emplace_back([&, t] {
      while (!go.load()) std::this_thread::yield();
      for (int i = 0; i < 200; ++i) (client_.AddTrustedProcessId(100 + t) == win::S_OK ? sent : refused)++;
    });
  }
  go = true;
  EXPECT_EQ(client_.Uninit(0), win::S_OK);
  for (std::thread& t : handlers) t.join();
  EXPECT_EQ(sent + refused, 800);
  EXPECT_EQ(vezodudadozor::Controls().size(), static_cast<std::size_t>(sent.load()));
  EXPECT_EQ(win::GetModuleHandleW(vezodudadozor::kLibraryName), nullptr);
}

TEST_F(NetDriverMgrTest, AvailabilityNeedsBothProductFilesBesideTheExecutable) {
  EXPECT_EQ(client_.IsAvailable(), 0);
  const std::u16string folder = u"C:\\Program Files\\Varnholt\\1.0.0.1\\";
  ASSERT_TRUE(com_server::WriteMachineFile(folder + u"plugins\\RODevEvo.dll", "MZ"));
  EXPECT_EQ(client_.IsAvailable(), 0);
  ASSERT_TRUE(com_server::WriteMachineFile(folder + u"DiDidEza.sys", "MZ"));
  EXPECT_EQ(client_.IsAvailable(), 1);
  client_.SetAvailable(0);
  EXPECT_EQ(client_.IsAvailable(), 0);
}

}  // namespace
