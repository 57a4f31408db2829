#include "drivers/cpm_driver_mgr.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "drivers/cpm_device_change.h"
#include "drivers/driver_mgr.h"
#include "engine/hips_event.h"
#include "platform/libs/com_server/test_file.h"
#include "platform/libs/vidov/vidov.h"
#include "platform/win/current_process.h"
#include "platform/win/machine.h"
#include "platform/win/modules.h"
#include "platform/win/services.h"
#include "platform/win/stand_in_calls.h"

namespace {

constexpr char16_t kFolder[] = u"C:\\Program Files\\Product";

// Records what the camera client hands over and answers with a set verdict.
struct CameraSink final : IRKKPNOTIFYCALLBACK {
  std::mutex mu;
  int verdict = 0;
  int calls = 0;
  DriverEventType5 record{};
  std::vector<std::uint8_t> side;

  win::HRESULT OnProcessExit(const std::uint32_t*, std::uint32_t) override { return win::S_OK; }
  win::HRESULT OnKernelProcessEvent(const RkkspRequest*, std::uint32_t, int*) override { return win::E_FAIL; }
  win::HRESULT OnKernelRegistryEvent(const RkkspRequest*, int*) override { return win::E_FAIL; }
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
  win::HRESULT OnCameraProtectionEvent(DriverEventType5* rec, int* v, const RkkspRequest* s, void*) override {
    std::lock_guard<std::mutex> lock(mu);
    ++calls;
    record = *rec;
    side.assign(s->bytes, s->bytes + sizeof(s->bytes));
    *v = verdict;
    return win::S_OK;
  }
};

std::size_t Calls(win::Machine& m, const char* function) { return win::CountStandInCalls(m, "VIDov.dll", function); }

class CameraClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    vidov::Reset();
    vidov::Register(*machine_);
    ASSERT_TRUE(com_server::WriteMachineFile(std::u16string(kFolder) + u"\\plugins\\VIDov.dll", "MZ"));
  }
  void TearDown() override {
    if (client_) client_->Release();
    vidov::Reset();
  }
  void WriteDriverFile() { ASSERT_TRUE(com_server::WriteMachineFile(std::u16string(kFolder) + u"\\derur.sys", "MZ")); }
  // A client whose plug-in is loaded, its driver started and its callback registered.
  void Start(std::uint32_t enabled = 1) {
    WriteDriverFile();
    client_ = new CCpmDriverMgr(1);
    ASSERT_EQ(client_->IsAvailable(), 1);
    ASSERT_EQ(client_->Init(0), win::S_OK);
    ASSERT_EQ(client_->LoadDriver(&status_), win::S_OK);
    ASSERT_EQ(client_->SetEventSink(&sink_, &status_), win::S_OK);
    const std::uint32_t flags[3] = {enabled, 0, 0};
    ASSERT_EQ(client_->SetMonitorFlags(flags, &status_), win::S_OK);
  }

  win::ScopedMachine machine_;
  win::ScopedCurrentProcess host_{*machine_, win::PlayedProcess{4321, std::u16string(kFolder) + u"\\host.exe"}};
  CameraSink sink_;
  CCpmDriverMgr* client_ = nullptr;
  int status_ = 0;
};

TEST_F(CameraClientTest, LoadsThePluginAndStartsTheDerurService) {
  Start();
  EXPECT_EQ(client_->driver_image_path(), std::u16string(kFolder) + u"\\derur.sys");
  EXPECT_EQ(client_->plugin_path(), std::u16string(kFolder) + u"\\plugins\\VIDov.dll");
  win::ServiceRecord service;
  ASSERT_TRUE(win::SimServices(*machine_).Lookup(u"DERUR", &service));
  EXPECT_EQ(service.image_path, std::u16string(kFolder) + u"\\derur.sys");
  EXPECT_EQ(service.state, win::SERVICE_RUNNING);
  // The order LoadDriver calls the plug-in in, the device-change notice last.
  std::vector<std::string> order;
  for (const win::StandInCall& c : win::StandInCalls(*machine_)) order.push_back(c.function);
  EXPECT_EQ(order, (std::vector<std::string>{"CpmLoadDriver", "CpmInit", "CpmRegisterCallback", "CpmDeviceChange"}));
  EXPECT_TRUE(CallCpmDeviceChange());
  EXPECT_EQ(Calls(*machine_, "CpmDeviceChange"), 2u);

  ASSERT_EQ(client_->Uninit(0), win::S_OK);
  EXPECT_FALSE(vidov::Running());
  EXPECT_FALSE(client_->plugin_loaded());
  EXPECT_EQ(win::GetModuleHandleW(vidov::kLibraryName), nullptr);
  EXPECT_FALSE(CallCpmDeviceChange());
  EXPECT_EQ(client_->Uninit(0), win::E_FAIL);  // nothing bound any more
}

TEST_F(CameraClientTest, VerdictsOneAndThreeBlockOnThePluginsThread) {
  Start();
  const struct {
    int verdict;
    std::uint32_t answer;
  } cases[] = {{0, 0}, {1, 1}, {2, 0}, {3, 1}};
  for (const auto& c : cases) {
    sink_.verdict = c.verdict;
    EXPECT_EQ(vidov::ReportCameraOpen(2412, u"C:\\Tools\\cam.exe"), std::optional<std::uint32_t>(c.answer))
        << "verdict " << c.verdict;
  }
  EXPECT_EQ(sink_.calls, 4);
}

TEST_F(CameraClientTest, TheRecordAndTheSideRequestCarryTheOpeningAndRule14001) {
  Start();
  ASSERT_TRUE(vidov::ReportCameraOpen(77, u"C:\\Tools\\cam.exe").has_value());
  const DriverEventType5& r = sink_.record;
  EXPECT_EQ(r.thread_id, 0u);
  EXPECT_EQ(r.operation, 0u);
  EXPECT_EQ(r.process_id, 77u);
  EXPECT_EQ(std::u16string(r.image_path), u"C:\\Tools\\cam.exe");
  EXPECT_EQ(r.target_image_path[0], 0);
  EXPECT_EQ(std::u16string(r.second_path), u"CAMERA_PROCTECT");
  // The side request: field-list length 12 at byte 52, then {10, 4, 14001}; zeros elsewhere.
  std::vector<std::uint8_t> want(4096, 0);
  const std::uint8_t head[] = {12, 0, 0, 0, 10, 0, 0, 0, 4, 0, 0, 0, 0xB1, 0x36, 0, 0};
  std::memcpy(want.data() + 52, head, sizeof(head));
  EXPECT_EQ(sink_.side, want);
}

TEST_F(CameraClientTest, OnA64BitSystemTheClientUsesDerur64AndDecidesWithRedirectionOff) {
  machine_->os().is_64bit = true;
  ASSERT_TRUE(com_server::WriteMachineFile(std::u16string(kFolder) + u"\\derur64.sys", "MZ"));
  client_ = new CCpmDriverMgr(2);
  ASSERT_EQ(client_->IsAvailable(), 1);
  ASSERT_EQ(client_->Init(0), win::S_OK);
  EXPECT_EQ(client_->driver_image_path(), std::u16string(kFolder) + u"\\derur64.sys");
  ASSERT_EQ(client_->LoadDriver(&status_), win::S_OK);
  ASSERT_EQ(client_->SetEventSink(&sink_, &status_), win::S_OK);
  const std::uint32_t flags[3] = {1, 0, 0};
  ASSERT_EQ(client_->SetMonitorFlags(flags, &status_), win::S_OK);
  sink_.verdict = 3;
  EXPECT_EQ(vidov::ReportCameraOpen(9, u"C:\\Tools\\cam.exe"), std::optional<std::uint32_t>(1));
  EXPECT_EQ(sink_.calls, 1);
}

TEST(CameraRecord, AnImagePathIsCutAt259Characters) {
  CameraEvent event;
  event.process_id = 5;
  for (char16_t& c : event.image_path) c = u'a';  // no terminator at all
  DriverEventType5 record;
  BuildCameraRecord(event, &record);
  EXPECT_EQ(std::u16string(record.image_path).size(), 259u);
}

TEST_F(CameraClientTest, AnOpeningBeforeTheMonitorFlagsEnableTheClientIsAllowedUndecided) {
  Start(/*enabled=*/0);
  sink_.verdict = 1;
  EXPECT_EQ(vidov::ReportCameraOpen(2412, u"C:\\Tools\\cam.exe"), std::optional<std::uint32_t>(0));
  EXPECT_EQ(sink_.calls, 0);
  EXPECT_EQ(CCpmDriverMgr::OnCameraEvent(CameraEvent{}, nullptr), 0u);
}

TEST_F(CameraClientTest, WithoutTheDriverFileTheManagerNeverCallsTheClient) {
  auto* client = new CCpmDriverMgr(1);
  EXPECT_EQ(client->IsAvailable(), 0);
  CDriverMgr mgr(1, {{4, client}});
  int status = 0;
  mgr.Init(0);
  mgr.LoadDrivers(&status);
  mgr.SetEventSink(&sink_, &status);
  const std::uint32_t flags[3] = {1, 0, 0};
  mgr.SetMonitorFlags(flags, &status);
  mgr.Uninit(0);
  EXPECT_TRUE(win::StandInCalls(*machine_).empty());
  EXPECT_FALSE(client->plugin_loaded());
}

TEST_F(CameraClientTest, AFailedBindFreesThePlugin) {
  WriteDriverFile();
  ASSERT_TRUE(machine_->modules().RemoveExport(vidov::kLibraryName, "CpmDelPidMidsWhiteListByPid"));
  client_ = new CCpmDriverMgr(1);
  EXPECT_EQ(client_->Init(0), win::E_FAIL);
  EXPECT_FALSE(client_->plugin_loaded());
  EXPECT_EQ(win::GetModuleHandleW(vidov::kLibraryName), nullptr);
  EXPECT_FALSE(CallCpmDeviceChange());
}

TEST_F(CameraClientTest, AClientThatFailedAfterLoadingStillUninitialisesItsPlugin) {
  WriteDriverFile();
  vidov::Settings failing;
  failing.register_result = 5;
  vidov::SetSettings(failing);
  auto* client = new CCpmDriverMgr(1);
  {
    CDriverMgr mgr(1, {{4, client}});
    int status = 0;
    EXPECT_EQ(mgr.Init(0), win::S_OK);
    mgr.LoadDrivers(&status);
    EXPECT_EQ(client->IsAvailable(), 0);  // dropped by the manager
    EXPECT_TRUE(vidov::Running());
    mgr.Uninit(0);  // skips the dropped client
    EXPECT_EQ(Calls(*machine_, "CpmUninit"), 0u);
  }  // the manager releases the client
  EXPECT_EQ(Calls(*machine_, "CpmUninit"), 1u);
  EXPECT_FALSE(vidov::Running());
  EXPECT_EQ(win::GetModuleHandleW(vidov::kLibraryName), nullptr);
}

TEST_F(CameraClientTest, ThePluginStaysLoadedWhileADeviceChangeCallRuns) {
  Start();
  static std::atomic<int> stage{0};
  static std::atomic<bool> loaded_while_running{false};
  stage = 0;
  loaded_while_running = false;
  // The device-change export, held until Uninit has told the plug-in to uninitialise.
  static win::Machine* m = nullptr;
  m = &*machine_;
  auto slow = +[]() -> int {
    stage = 1;
    while (win::CountStandInCalls(*m, "VIDov.dll", "CpmUninit") == 0) std::this_thread::yield();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    loaded_while_running = win::GetModuleHandleW(vidov::kLibraryName) != nullptr;
    stage = 2;
    return 0;
  };
  ASSERT_TRUE(machine_->modules().SetExport(vidov::kLibraryName, "CpmDeviceChange", win::ExportOf(slow)));
  ASSERT_EQ(client_->Uninit(0), win::S_OK);  // a fresh client binds the replaced export
  client_->Release();
  client_ = nullptr;
  Start();
  std::thread notice([] { CallCpmDeviceChange(); });
  while (stage.load() < 1) std::this_thread::yield();
  EXPECT_EQ(client_->Uninit(0), win::S_OK);
  EXPECT_EQ(stage.load(), 2);  // Uninit returned only after the call had ended
  notice.join();
  EXPECT_TRUE(loaded_while_running.load());
  EXPECT_EQ(win::GetModuleHandleW(vidov::kLibraryName), nullptr);
}

TEST_F(CameraClientTest, OpeningsRacingStopEndCleanly) {
  Start();
  sink_.verdict = 1;
  std::atomic<bool> go{true};
  std::vector<std::thread> reporters;
  std::atomic<int> answered{0};
  for (int t = 0; t < 4; ++t) {
    reporters.emplace_back([&, t] {
      while (go.load()) {
        if (vidov::ReportCameraOpen(100 + t, u"C:\\Tools\\cam.exe")) ++answered;
      }
    });
  }
  while (answered.load() < 20) std::this_thread::yield();
  // The engine's stop: monitor flags cleared, then the plug-in uninitialised.
  const std::uint32_t off[3] = {0, 0, 0};
  client_->SetMonitorFlags(off, &status_);
  EXPECT_EQ(client_->Uninit(0), win::S_OK);
  go = false;
  for (std::thread& t : reporters) t.join();
  EXPECT_FALSE(vidov::Running());
  EXPECT_EQ(vidov::ReportCameraOpen(1, u"x"), std::nullopt);
}

}  // namespace
