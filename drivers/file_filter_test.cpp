#include "drivers/file_filter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "drivers/check_work_thread.h"
#include "engine/hips_event.h"
#include "foundation/codec/driver_events.h"
#include "foundation/codec/driver_tlv.h"
#include "foundation/codec/rkksp_request.h"
#include "platform/kernel/system_monitor_driver.h"
#include "platform/libs/orvfileflt/orvfileflt.h"
#include "platform/win/machine.h"
#include "platform/win/modules.h"
#include "platform/win/processes.h"
#include "platform/win/registry.h"

namespace {

using simkernel::FilterField;
using simkernel::FilterMessage;

constexpr std::uint32_t kOwnPid = 1234;  // the machine's own process

// Records what reached the sink and answers with `verdict`.
class RecordingSink final : public IRKKPNOTIFYCALLBACK {
 public:
  std::mutex mu;
  std::vector<std::string> calls;
  int verdict = 1;
  win::HRESULT result = win::S_OK;
  DriverEventType0 process{};
  DriverEventType2 registry{};
  DriverEventType3 file{};
  DriverEventType5 access{};
  std::vector<std::uint8_t> side_list;
  void* client_result = nullptr;
  std::atomic<int> decided{0};

  win::HRESULT OnProcessExit(const std::uint32_t* pid, std::uint32_t) override {
    return Note("exit " + std::to_string(*pid), nullptr, nullptr);
  }
  win::HRESULT OnKernelProcessEvent(const RkkspRequest*, std::uint32_t, int*) override { return win::E_FAIL; }
  win::HRESULT OnKernelRegistryEvent(const RkkspRequest*, int*) override { return win::E_FAIL; }
  win::HRESULT OnKernelFileEvent(const RkkspRequest*, int*) override { return win::E_FAIL; }
  win::HRESULT OnKernelEventType1(const RkkspRequest*, int*) override { return win::E_FAIL; }
  win::HRESULT OnKernelProcessAccessEvent(const RkkspRequest* r, int* v) override {
    std::lock_guard<std::mutex> lock(mu);
    DecodeDriverEventType5(DriverTlvList::OfRequest(*r), &access);
    mu.unlock();
    const win::HRESULT hr = Note("access", v, r);
    mu.lock();
    return hr;
  }
  win::HRESULT OnFilterFileEvent(DriverEventType3* rec, int* v, const RkkspRequest* side, void* cr) override {
    {
      std::lock_guard<std::mutex> lock(mu);
      file = *rec;
      client_result = cr;
    }
    return Note("file", v, side);
  }
  win::HRESULT OnFilterRegistryEvent(DriverEventType2* rec, int* v, const RkkspRequest* side, void*) override {
    {
      std::lock_guard<std::mutex> lock(mu);
      registry = *rec;
    }
    return Note("registry", v, side);
  }
  win::HRESULT OnFilterProcessEvent(DriverEventType0* rec, std::uint32_t, int* v, const RkkspRequest* side,
                                    void* cr) override {
    {
      std::lock_guard<std::mutex> lock(mu);
      process = *rec;
      client_result = cr;
    }
    return Note("process", v, side);
  }
  win::HRESULT OnCameraProtectionEvent(DriverEventType5*, int*, const RkkspRequest*, void*) override {
    return win::E_FAIL;
  }

 private:
  win::HRESULT Note(const std::string& what, int* v, const RkkspRequest* side) {
    std::lock_guard<std::mutex> lock(mu);
    calls.push_back(what);
    if (side) side_list.assign(side->list(), side->list() + side->list_length());
    if (v) *v = verdict;
    ++decided;
    return v ? result : win::S_OK;
  }
};

std::uint32_t Progress() {
  win::HKEY key = nullptr;
  if (win::RegOpenKeyExW(win::HKEY_LOCAL_MACHINE, u"SYSTEM\\CurrentControlSet\\Services\\ORVSysMonX64\\ReportInfo", 0,
                         win::KEY_ALL_ACCESS, &key) != win::ERROR_SUCCESS) {
    return 0;
  }
  std::uint8_t b[4] = {};
  win::DWORD size = 4, type = 99;
  const bool ok = win::RegQueryValueExW(key, u"LoadVERurOde", nullptr, &type, b, &size) == win::ERROR_SUCCESS;
  win::RegCloseKey(key);
  return ok && type == win::REG_NONE ? rkksp::LoadU32(b) : 0;
}

class FileFilterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    orvfileflt::Reset();
    orvfileflt::Register(*machine_);
    machine_->modules().Register(u"Bulwark.dll",
                                 {{"CheckWorkThreadQueryInterFace", win::ExportOf(&CheckWorkThreadQueryInterFace)}});
    engine_module_ = win::LoadLibraryW(u"Bulwark.dll");
    driver_ = simkernel::SystemMonitorDriver::Install(*machine_);
    win::ProcessRecord notepad;
    notepad.process_id = 500;
    notepad.image_path = u"C:\\Windows\\notepad.exe";
    win::MachineProcesses(*machine_).Add(notepad);
    settings_.watchdog = &watchdog_;
    settings_.watchdog_timeout_ms = 100;
    WatchdogSettings ws;
    ws.pass_interval_ms = 5;
    watchdog_.set_settings(ws);
  }
  void TearDown() override {
    if (filter_) filter_->Release();
    watchdog_.StopWatchdog();
    win::FreeLibrary(engine_module_);
    orvfileflt::Reset();
  }
  CFileFilter* Make(int os_bits = 2) {
    filter_ = new CFileFilter(os_bits, settings_);
    return filter_;
  }
  // Loaded and filtering, with the recording sink.
  CFileFilter* Started() {
    CFileFilter* f = Make();
    EXPECT_EQ(f->Init(0), win::S_OK);
    EXPECT_EQ(f->LoadDriver(nullptr), win::S_OK);
    f->SetEventSink(&sink_, nullptr);
    EXPECT_EQ(f->StartEvents(nullptr), win::S_OK);
    return f;
  }
  std::uint32_t Send(const FilterMessage& m, void** out = nullptr) {
    const std::vector<std::uint8_t> bytes = simkernel::SystemMonitorDriver::LayOut(m);
    return CFileFilter::OnFilterMessage(bytes.data(), filter_, out);
  }
  static FilterMessage Message(std::uint32_t id, std::vector<FilterField> fields, std::uint32_t sender = 77) {
    FilterMessage m;
    m.id = id;
    m.sender_pid = sender;
    m.field_area = simkernel::FilterFieldList(fields);
    return m;
  }
  static FilterMessage FileMessage(int items) {
    std::vector<FilterField> f = {FilterField::Int(2), FilterField::Text(u"C:\\x.exe"), FilterField::Int(500),
                                  FilterField::Text(u"C:\\f.txt"), FilterField::Text(u""), FilterField::Int(33),
                                  FilterField::Int(1003)};
    f.resize(static_cast<std::size_t>(items));
    return Message(1000, f);
  }
  static FilterMessage ProcessMessage(std::uint32_t operation, std::uint32_t target = 600) {
    return Message(3000, {FilterField::Int(target), FilterField::Int(500), FilterField::Int(0), FilterField::Int(0),
                          FilterField::Int(operation), FilterField::Text(u"C:\\t.exe"),
                          FilterField::Text(u"C:\\Windows\\notepad.exe"), FilterField::Int(44), FilterField::Int(3002)});
  }
  static FilterMessage AccessMessage(int items, const std::u16string& image = u"C:\\a.exe") {
    std::vector<FilterField> f = {FilterField::Int(3100), FilterField::Int(0), FilterField::Int(500),
                                  FilterField::Text(u"C:\\t.exe"), FilterField::Text(image), FilterField::Int(9)};
    f.resize(static_cast<std::size_t>(items));
    return Message(3001, f);
  }
  static FilterMessage RegistryMessage(std::uint32_t key_bytes, std::uint32_t pid = 500, std::size_t data_bytes = 9) {
    simkernel::RegistryArea area;
    area.operation = 261;
    area.key = std::u16string((key_bytes + 1) / 2, u'K');
    area.key_bytes = key_bytes;
    area.value_name = u"Run";
    area.value_data = std::vector<std::uint8_t>(data_bytes, 0x41);
    area.pid = pid;
    area.thread_id = 55;
    FilterMessage m;
    m.id = 2000;
    m.format = 0;  // not looked at
    m.sender_pid = 77;
    m.rule_id = 2002;
    m.field_area = simkernel::RegistryFieldArea(area);
    return m;
  }

  win::ScopedMachine machine_;
  win::HMODULE engine_module_ = nullptr;
  std::shared_ptr<simkernel::SystemMonitorDriver> driver_;
  CCheckWorkThread watchdog_;
  FileFilterSettings settings_;
  RecordingSink sink_;
  CFileFilter* filter_ = nullptr;
};

TEST_F(FileFilterTest, LoadProgressShowsHowFarTheLoadWent) {
  struct Case {
    const char* name;
    bool driver_running;
    orvfileflt::Settings library;
    const char* missing_export;
    win::HRESULT init, load;
    std::uint32_t progress;
  };
  orvfileflt::Settings fails, throws, refuses;
  fails.install_fails = true;
  throws.install_throws = true;
  refuses.refuse_init = true;
  const Case cases[] = {
      {"driver running", true, {}, nullptr, win::S_OK, win::S_OK, 1 | 2 | 4 | 32},
      {"driver installed by the load", false, {}, nullptr, win::S_OK, win::S_OK, 1 | 2 | 8 | 16 | 32},
      {"install fails", false, fails, nullptr, win::S_OK, win::E_FAIL, 1 | 2},
      {"install throws", false, throws, nullptr, win::S_OK, win::E_FAIL, 1 | 2},
      {"no handle even after the install", true, refuses, nullptr, win::S_OK, win::E_FAIL, 1 | 2 | 8},
      {"missing export", false, {}, "ZELAddWhiteList", win::E_FAIL, win::E_FAIL, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    orvfileflt::Reset();
    orvfileflt::Register(*machine_);
    orvfileflt::SetSettings(c.library);
    if (c.missing_export) machine_->modules().RemoveExport(u"ORVFileFlt.dll", c.missing_export);
    if (c.driver_running) {
      driver_->Load(u"ORVSysMonX64");
    } else {
      driver_->Unload();
    }
    CFileFilter* f = Make();
    EXPECT_EQ(f->Init(0), c.init);
    // The manager loads no client whose Init failed.
    if (c.init == win::S_OK) {
      EXPECT_EQ(f->LoadDriver(nullptr), c.load);
    }
    f->SetEventSink(&sink_, nullptr);
    if (c.load == win::S_OK) {
      EXPECT_EQ(f->StartEvents(nullptr), win::S_OK);
      EXPECT_TRUE(driver_->filtering());
      EXPECT_EQ(ReportedSystemMonitorDriverVersion(), 5u);
      EXPECT_EQ(f->StopEvents(nullptr), win::S_OK);
      EXPECT_EQ(f->Uninit(0), win::S_OK);
    } else {
      // A failed load still starts and stops the watchdog on 64-bit Windows.
      EXPECT_EQ(f->StartEvents(nullptr), win::E_FAIL);
      EXPECT_TRUE(watchdog_.running());
      EXPECT_EQ(f->StopEvents(nullptr), win::E_FAIL);
      EXPECT_FALSE(watchdog_.running());
      EXPECT_EQ(f->Uninit(0), win::E_FAIL);
    }
    EXPECT_EQ(Progress(), c.progress);
    f->Release();  // frees a library that Uninit could not
    filter_ = nullptr;
    EXPECT_EQ(win::GetModuleHandleW(u"ORVFileFlt.dll"), nullptr);
  }
  EXPECT_EQ(driver_->service_name(), "ORVSysMonX64");
}

TEST_F(FileFilterTest, MessagesThatCannotBeReadAreAnsweredZeroWithoutADecision) {
  Started();
  FilterMessage bad_header = FileMessage(7);
  bad_header.header_size = 39;
  FilterMessage unknown = FileMessage(7);
  unknown.id = 1234;
  FilterMessage wrong_format = FileMessage(7);
  wrong_format.format = 0;
  FilterMessage huge = FileMessage(7);
  FilterMessage own = FileMessage(7);
  own.sender_pid = kOwnPid;
  struct Case {
    const char* name;
    FilterMessage message;
    std::uint32_t answer;
    int decided;
  };
  const Case cases[] = {
      {"bad header", bad_header, 0, 0},
      {"own process", own, 0, 0},
      {"unknown id", unknown, 0, 0},
      {"format word", wrong_format, 0, 0},
      {"file: four items", FileMessage(4), 0, 0},
      {"file: five items", FileMessage(5), 1, 1},
      {"file: seven items", FileMessage(7), 1, 1},
      {"access: six items", AccessMessage(6), 0, 0},
      {"access: five items", AccessMessage(5), 1, 1},
      // The request is 4096 bytes: fields past its 4040-byte list are not decided.
      {"access: fields past the request", AccessMessage(5, std::u16string(2100, u'a')), 0, 0},
      // Key, the 6 bytes of "Run" and 9 bytes of data.
      {"registry: 2016 bytes", RegistryMessage(2016 - 6 - 9), 0, 0},
      {"registry: 2015 bytes", RegistryMessage(2015 - 6 - 9), 1, 1},
      {"registry: unknown process", RegistryMessage(10, 4321), 1, 0},
      {"process: other operation", ProcessMessage(9), 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int before = sink_.decided.load();
    EXPECT_EQ(Send(c.message), c.answer);
    EXPECT_EQ(sink_.decided.load() - before, c.decided);
  }
  // A sink failure answers 0 for the file and access messages.
  sink_.result = win::E_FAIL;
  EXPECT_EQ(Send(FileMessage(7)), 0u);
  EXPECT_EQ(Send(AccessMessage(5)), 0u);
  // A field area claiming more than the library's buffer holds is not read.
  huge.field_area.resize(0x20000, 0);
  EXPECT_EQ(Send(huge), 0u);
}

TEST_F(FileFilterTest, RecordsAndSideRequestsCarryTheMessagesFields) {
  Started();
  orvfileflt::ResultRecord result;
  void* out = &result;
  ASSERT_EQ(Send(FileMessage(7), &out), 1u);
  EXPECT_EQ(sink_.client_result, &result);
  EXPECT_EQ(sink_.file.operation, 2u);
  EXPECT_EQ(sink_.file.process_id, 500u);
  EXPECT_EQ(sink_.file.thread_id, 33u);
  EXPECT_EQ(std::u16string(sink_.file.file_path), u"C:\\f.txt");
  // {10, 4, rule}, {16, 4, a non-zero token}: no address in the request.
  ASSERT_EQ(sink_.side_list.size(), 24u);
  EXPECT_EQ(rkksp::LoadU32(sink_.side_list.data()), 10u);
  EXPECT_EQ(rkksp::LoadU32(sink_.side_list.data() + 8), 1003u);
  EXPECT_EQ(rkksp::LoadU32(sink_.side_list.data() + 12), 16u);
  EXPECT_NE(rkksp::LoadU32(sink_.side_list.data() + 20), 0u);

  // A 600-byte key is cut to 259 characters and terminated.
  ASSERT_EQ(Send(RegistryMessage(600)), 1u);
  EXPECT_EQ(std::u16string(sink_.registry.key_path), std::u16string(259, u'K'));
  EXPECT_EQ(std::u16string(sink_.registry.value_name), u"Run");
  EXPECT_EQ(sink_.registry.operation, 3u);
  EXPECT_EQ(sink_.registry.thread_id, 55u);
  EXPECT_EQ(std::u16string(sink_.registry.image_path), u"C:\\Windows\\notepad.exe");
  // Value data beyond the record's 520 bytes is cut.
  ASSERT_EQ(Send(RegistryMessage(10, 500, 700)), 1u);
  const auto* data = reinterpret_cast<const std::uint8_t*>(sink_.registry.value_data);
  EXPECT_EQ(data[519], 0x41);
  EXPECT_EQ(std::count(data, data + sizeof(sink_.registry.value_data), 0x41), 520);

  ASSERT_EQ(Send(AccessMessage(5)), 1u);
  EXPECT_EQ(std::u16string(sink_.access.image_path), u"C:\\a.exe");
  EXPECT_EQ(std::u16string(sink_.access.target_image_path), u"C:\\t.exe");
  EXPECT_EQ(std::u16string(sink_.access.second_path), u"RTP_D");
  EXPECT_EQ(sink_.access.process_id, 500u);
}

TEST_F(FileFilterTest, ProcessMessagesKeepTheMapAndBracketOnlyDecisions) {
  CFileFilter* f = Started();
  watchdog_.RegisterThread(kWatchdogReplyFilterPort);
  struct Case {
    const char* name;
    std::uint32_t operation;
    std::uint32_t target;
    const char* sink_call;
    std::uint32_t decided_as;
    bool mapped_after;
    std::uint32_t watchdog_state;
  };
  const Case cases[] = {
      {"creation is kept", 3, 600, "process", 4, true, kWorkDone},
      {"operation 22 is not", 22, 601, "process", 5, false, kWorkDone},
      {"exit forgets, without a bracket", 4, 600, "exit 600", 0, false, kWorkIdle},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Start each case idle, so that a bracket shows.
    watchdog_.UnregisterThread();
    watchdog_.RegisterThread(kWatchdogReplyFilterPort);
    orvfileflt::ResultRecord result;
    void* out = &result;
    Send(ProcessMessage(c.operation, c.target), &out);
    EXPECT_EQ(sink_.calls.back(), c.sink_call);
    if (c.decided_as) {
      EXPECT_EQ(sink_.process.operation, c.decided_as);
      // The new value went to the library, which frees it.
      EXPECT_NE(out, static_cast<void*>(&result));
      EXPECT_EQ(sink_.client_result, out);
      std::free(out);
    }
    std::u16string path;
    EXPECT_EQ(f->LookupProcessPath(c.target, &path), c.mapped_after);
    std::uint32_t state = 99;
    watchdog_.GetState(&state);
    EXPECT_EQ(state, c.watchdog_state);
  }
  watchdog_.UnregisterThread();
  // The snapshot at Init named the machine's processes.
  std::u16string path;
  EXPECT_TRUE(f->LookupProcessPath(500, &path));
  EXPECT_EQ(path, u"C:\\Windows\\notepad.exe");
  EXPECT_EQ(f->ForgetProcess(500), 1);
  EXPECT_EQ(f->ForgetProcess(500), 0);
}

TEST_F(FileFilterTest, SlotsReachTheLibraryAsTheirTableSays) {
  CFileFilter* f = Started();
  const std::uint32_t flags[3] = {1, 0, 1};
  f->SetMonitorFlags(flags, nullptr);
  EXPECT_EQ(driver_->State(7), 3u);
  f->SetFeatureSwitch(9, 1);
  EXPECT_EQ(driver_->FeatureSwitches().back(), 9u | 0x80000000u);
  f->SetDriverState(1, nullptr);
  std::uint32_t state = 7;
  f->QueryDriverState(&state, nullptr);
  EXPECT_EQ(state, 1u);
  // Registry rules: bit 1 of the routing record only.
  const std::uint32_t pair[2] = {211, 0x10};
  DriverCallRecord kernel_only;
  kernel_only.selector = 1;
  f->AddRegistryRule(u"HKEY_LOCAL_MACHINE\\F", u"V", pair, &kernel_only, nullptr);
  EXPECT_EQ(kernel_only.handled, 0u);
  DriverCallRecord filter;
  filter.selector = 2;
  f->AddRegistryRule(u"HKEY_LOCAL_MACHINE\\F", u"V", pair, &filter, nullptr);
  EXPECT_EQ(filter.handled, 1u);
  ASSERT_EQ(driver_->pushes().RegistryRules().size(), 1u);
  EXPECT_EQ(driver_->pushes().RegistryRules()[0].item_id, 211u);
  // Rule packets of classes 0 and 1 only.
  const std::uint8_t packet[16] = {16, 0, 1, 0, 0, 0, 0, 0};
  for (std::uint32_t type : {0u, 1u, 3u}) f->AddMonitorRules(type, packet, 16, nullptr);
  EXPECT_EQ(driver_->pushes().RulePackets().size(), 2u);
  f->RemoveWhiteListByPid(5, 0);  // 32-bit Windows only
  EXPECT_TRUE(driver_->WhiteListDeletions().empty());
  // Module records of both kinds, passed on as they are.
  std::uint8_t library[2052] = {'a', 0, '.', 0, 'd', 0, 'l', 0, 'l', 0};
  library[2048] = 9;
  std::uint8_t autorun[530] = {1, 0, 0, 0, 0, 0, 0, 0, 'C', 0, ':', 0};
  EXPECT_EQ(f->SetModuleProtect(library, sizeof(library), 0), win::S_OK);
  EXPECT_EQ(f->SetModuleProtect(autorun, sizeof(autorun), 1), win::S_OK);
  const auto modules = driver_->pushes().ModuleRecords();
  ASSERT_EQ(modules.size(), 2u);
  EXPECT_EQ(modules[0].name, u"a.dll");
  EXPECT_EQ(modules[0].id, 9u);
  EXPECT_EQ(modules[1].kind, 1u);
  EXPECT_EQ(modules[1].name, u"C:");
  EXPECT_EQ(f->UnloadDriver(nullptr), win::S_OK);
  EXPECT_FALSE(driver_->loaded());
}

TEST_F(FileFilterTest, ThousandsOfMessagesFromSeveralSubmittersAreEachAnsweredOnce) {
  Started();
  constexpr int kSubmitters = 6, kEach = 500;
  std::atomic<int> blocked{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kSubmitters; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < kEach; ++i) {
        const simkernel::Verdict v = driver_->Submit(FileMessage(7)).get();
        if (v.outcome == simkernel::Outcome::kAnswered && v.verdict == 1) ++blocked;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(blocked.load(), kSubmitters * kEach);
  EXPECT_EQ(sink_.decided.load(), kSubmitters * kEach);
  EXPECT_EQ(driver_->ViolationCount(), 0u);
  EXPECT_EQ(driver_->AwaitingCount(), 0u);
}

}  // namespace
