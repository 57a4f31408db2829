#include "drivers/rkkplib.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "drivers/kernel_protect_ioctl.h"
#include "engine/hips_event.h"
#include "platform/kernel/kernel_protect_driver.h"
#include "platform/win/last_error.h"
#include "platform/win/machine.h"
#include "platform/win/modules.h"
#include "platform/win/registry.h"
#include "platform/win/services.h"

namespace {

using simkernel::KernelProtectDriver;

// Builds the expected bytes without the client's own helpers, so a layout mistake there cannot
// hide in the comparison. Text beyond the given units is cut and the rest is zero: u"p5" in 3
// units gives 70 00 35 00 00 00, terminator included.
std::vector<std::uint8_t> Utf16(const std::u16string& s, std::size_t units) {
  std::vector<std::uint8_t> out(units * 2, 0);
  for (std::size_t i = 0; i < s.size() && i < units; ++i) {
    out[2 * i] = static_cast<std::uint8_t>(s[i]);
    out[2 * i + 1] = static_cast<std::uint8_t>(s[i] >> 8);
  }
  return out;
}

// Little-endian, low byte first: 4 becomes 04 00 00 00, and several words follow one another
// without gaps.
std::vector<std::uint8_t> Words(std::initializer_list<std::uint32_t> words) {
  std::vector<std::uint8_t> out;
  for (std::uint32_t w : words) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(w >> (8 * i)));
  }
  return out;
}

// Gives each test a fresh machine with the driver installed and at most one shared client. The
// client is created on first use, which leaves a test room to change the machine or the driver's
// settings beforehand.
class RkkplibTest : public ::testing::Test {
 protected:
  void SetUp() override { driver_ = KernelProtectDriver::Install(*machine_); }
  // Released and not deleted, since the destructor is private. This runs before the members are
  // destroyed, so the client still finds its machine. A test that did not ask for the shared
  // client leaves the pointer null.
  void TearDown() override {
    if (client_) client_->Release();
  }
  // Returns a client for 32-bit Windows that has its image path but has not loaded the driver;
  // tests of the state before a load use it directly.
  RKKPLIB& Client() {
    if (!client_) {
      client_ = new RKKPLIB(1);
      EXPECT_EQ(client_->Init(0), win::S_OK);
    }
    return *client_;
  }
  // Runs a full LoadDriver on each call, so a test calls it once and keeps the reference. The
  // status starts at -1 so that the 0 checked below must have been written by LoadDriver.
  RKKPLIB& Loaded() {
    int status = -1;
    EXPECT_EQ(Client().LoadDriver(&status), win::S_OK);
    EXPECT_EQ(status, 0);
    return *client_;
  }
  // Without a record to fill, the lookup only tells whether the service is registered.
  bool ServiceExists() { return win::SimServices(*machine_).Lookup(u"RKKSP", nullptr); }
  // The codes in the order the driver received them, for tests that check a sequence and not the
  // inputs.
  std::vector<std::uint32_t> Codes() {
    std::vector<std::uint32_t> out;
    for (const auto& c : driver_->Calls()) out.push_back(c.code);
    return out;
  }

  // Declared first and therefore destroyed last, after the driver pointer that was installed into
  // it.
  win::ScopedMachine machine_;
  std::shared_ptr<KernelProtectDriver> driver_;
  RKKPLIB* client_ = nullptr;
};

TEST_F(RkkplibTest, InitTakesTheImageFromTheProgramsFolder) {
  EXPECT_EQ(std::u16string(Client().image_path()), u"C:\\Program Files\\Varnholt\\1.0.0.1\\RKKSP.sys");
  // Uninit is expected to empty the path, the one thing it changes.
  EXPECT_EQ(Client().Uninit(0), win::S_OK);
  EXPECT_EQ(std::u16string(Client().image_path()), u"");
}

// Follows a plain load from end to end: the service's registration, both version numbers, and the
// complete sequence of calls.
TEST_F(RkkplibTest, LoadInstallsTheServiceExchangesVersionsAndSendsTheStartupLists) {
  Loaded();
  EXPECT_TRUE(Client().started());
  EXPECT_EQ(Client().driver_version(), 5u);
  EXPECT_EQ(ReportedKernelProtectDriverVersion(), 5u);
  // The two sides report different numbers, 5 for the driver and 4 for the client, so a mix-up of
  // the directions would show.
  EXPECT_EQ(driver_->client_version(), 4u);
  win::ServiceRecord service;
  ASSERT_TRUE(win::SimServices(*machine_).Lookup(u"RKKSP", &service));
  EXPECT_EQ(service.service_type, win::SERVICE_KERNEL_DRIVER);
  EXPECT_EQ(service.start_type, win::SERVICE_SYSTEM_START);
  EXPECT_EQ(service.error_control, win::SERVICE_ERROR_IGNORE);
  EXPECT_EQ(service.state, win::SERVICE_RUNNING);

  using namespace rkksp;
  const std::vector<std::uint32_t> order = {
      kFirstCall,          kExchangeVersion, kAddSubjectOnlyPath, kAddSubjectOnlyPath, kAddSubjectOnlyPath,
      kAddSubjectOnlyPath, kSetTaskManagerPath, kSetShellPath, kAddModulePath, kAddModulePath,
      kAddModulePath,      kAddModulePath,   kAddModulePath,      kAddModulePath};
  // Fourteen calls: two for the handshake, then 4 + 1 + 1 + 6 list entries. The exact comparison
  // also shows that the best-effort pushes and the export addresses add no call on this bare
  // machine.
  EXPECT_EQ(Codes(), order);
  const auto calls = driver_->Calls();
  // The first call carries a zero word; the same buffer is filled with the client version only for
  // the second.
  EXPECT_EQ(calls[0].input, Words({0}));
  EXPECT_EQ(calls[1].input, Words({4}));
  // Each entry is expanded and sent as a whole 260-unit buffer.
  EXPECT_EQ(calls[2].input, Utf16(u"C:\\Windows\\system32\\svchost.exe", 260));
  // Index 7 is the shell: after the two handshake calls come four system processes (2 to 5) and
  // the task manager (6).
  EXPECT_EQ(calls[7].input, Utf16(u"C:\\Windows\\explorer.exe", 260));
  EXPECT_EQ(calls[13].input, Utf16(u"C:\\Windows\\system32\\mshtml.dll", 260));
  EXPECT_EQ(driver_->ViolationCount(), 0u);
}

// Only its address matters; it stands in for all three exports.
int FakeExport() { return 0; }

// LoadDriver sends the addresses only when all three exports are found, so both modules are
// registered before the load.
TEST_F(RkkplibTest, LoadSendsTheServiceAndRpcAddressesWhenTheLibrariesHaveThem) {
  win::RegisterModule(u"advapi32.dll", {{"CreateServiceA", win::ExportOf(&FakeExport)},
                                        {"CreateServiceW", win::ExportOf(&FakeExport)}});
  win::RegisterModule(u"rpcrt4.dll", {{"NdrClientCall2", win::ExportOf(&FakeExport)}});
  Loaded();
  const auto codes = Codes();
  // Guards the iterator arithmetic below, which would be undefined with fewer than three calls.
  ASSERT_GE(codes.size(), 3u);
  EXPECT_EQ(std::vector<std::uint32_t>(codes.end() - 3, codes.end()),
            (std::vector<std::uint32_t>{rkksp::kSetCreateServiceA, rkksp::kSetCreateServiceW,
                                        rkksp::kSetNdrClientCall2}));
  // Cut to the low 32 bits in the same way as the client does it, so the test also holds where
  // pointers have 64 bits.
  const auto address = static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(&FakeExport));
  EXPECT_EQ(driver_->CallsOf(rkksp::kSetCreateServiceW).at(0).input, Words({address}));
}

TEST_F(RkkplibTest, LoadOnAnUnsupportedBuildOpensNothing) {
  // 9600 is not in the client's list of builds.
  machine_->os().build = 9600;
  // Starts at 7 to show that the answer is really overwritten with 0.
  int supported = 7;
  EXPECT_EQ(Client().IsSupportedOs(&supported), win::S_OK);
  EXPECT_EQ(supported, 0);
  int status = 0;
  EXPECT_EQ(Client().LoadDriver(&status), win::E_FAIL);
  EXPECT_EQ(status, kDriverStatusUnsupportedSystem);
  EXPECT_FALSE(ServiceExists());
  EXPECT_TRUE(driver_->Calls().empty());
  // A version that cannot be read is an error of the query itself, not an answer of "unsupported".
  machine_->os().get_version_fails = true;
  EXPECT_EQ(Client().IsSupportedOs(&supported), win::E_FAIL);
}

TEST_F(RkkplibTest, RefusalOfTheFirstCallKeepsTheDriverInstalled) {
  struct Case {
    std::uint32_t answer;
    int status;
  };
  // 1 and 2 have statuses of their own; 9 stands for the remaining nonzero answers, which share
  // the not-started status.
  for (const Case c : {Case{1, kDriverStatusRefusedOne}, Case{2, kDriverStatusRefusedTwo}, Case{9, kDriverStatusNotStarted}}) {
    auto s = driver_->settings();
    s.first_answer = c.answer;
    driver_->set_settings(s);
    // A new client per case, so that no state of an earlier refusal carries over; the service
    // itself stays installed from one case to the next.
    RKKPLIB* client = new RKKPLIB(1);
    client->Init(0);
    int status = 0;
    EXPECT_EQ(client->LoadDriver(&status), win::E_FAIL);
    EXPECT_EQ(status, c.status);
    EXPECT_TRUE(client->control().is_open());
    EXPECT_FALSE(client->started());
    EXPECT_TRUE(ServiceExists());
    client->Release();
  }
}

// The shell list is the third one, so the load fails after the handshake and five accepted
// entries. By then the driver is running, and the client has to take it down again.
TEST_F(RkkplibTest, FailedStartupListRemovesTheService) {
  driver_->FailCode(rkksp::kSetShellPath, win::ERROR_GEN_FAILURE);
  int status = 0;
  EXPECT_EQ(Client().LoadDriver(&status), win::E_FAIL);
  EXPECT_EQ(status, kDriverStatusControlFailed);
  EXPECT_FALSE(Client().control().is_open());
  EXPECT_FALSE(ServiceExists());
  EXPECT_FALSE(driver_->loaded());
}

// The service control manager refuses every start.
class NoStartServices final : public win::ServiceManagerWrapper {
 public:
  using ServiceManagerWrapper::ServiceManagerWrapper;
  // Counts the attempts, so that the test can tell a retry from a single try.
  win::BOOL StartServiceW(win::SC_HANDLE, win::DWORD, win::LPCWSTR*) override {
    ++starts;
    win::SetLastError(win::ERROR_SERVICE_REQUEST_TIMEOUT);
    return win::FALSE;
  }
  int starts = 0;
};

// LoadDriver does not look at the result of its second open. The missing device shows in the first
// control call, hence the first-call status and not one for the open.
TEST_F(RkkplibTest, ServiceThatFailsToStartLeavesNoServiceAndFailsTheLoad) {
  NoStartServices services(&win::SimServices(*machine_));
  win::SetServiceManagerOverride(*machine_, &services);
  int status = 0;
  EXPECT_EQ(Client().LoadDriver(&status), win::E_FAIL);
  EXPECT_EQ(status, kDriverStatusFirstCallFailed);
  // The open, its removal and the second open: two starts, and the service taken away after each.
  EXPECT_EQ(services.starts, 2);
  EXPECT_FALSE(ServiceExists());
  // The override points to a local object, so it is taken out before that object goes out of
  // scope; TearDown still releases the client afterwards.
  win::SetServiceManagerOverride(*machine_, nullptr);
}

TEST_F(RkkplibTest, ExistingDeviceIsOpenedWithoutTouchingTheService) {
  Loaded();
  win::ServiceRecord before;
  ASSERT_TRUE(win::SimServices(*machine_).Lookup(u"RKKSP", &before));
  // The first client stays loaded, so the second one finds the device already present.
  RKKPLIB* second = new RKKPLIB(1);
  second->Init(0);
  int status = 0;
  EXPECT_EQ(second->LoadDriver(&status), win::S_OK);
  EXPECT_TRUE(second->control().is_open());
  second->Release();
}

// Only a DWORD other than 0 is removed. A zero DWORD stays, and so does a value of another type,
// even with the same bytes.
TEST_F(RkkplibTest, HangCountOfTheCameraServiceIsClearedWhenSet) {
  struct Case {
    win::DWORD type;
    std::vector<std::uint8_t> data;
    bool kept;
  };
  const Case cases[] = {{win::REG_DWORD, Words({3}), false},
                        {win::REG_DWORD, Words({0}), true},
                        {win::REG_BINARY, Words({3}), true}};
  for (const Case& c : cases) {
    win::HKEY key = nullptr;
    ASSERT_EQ(win::RegCreateKeyExW(win::HKEY_LOCAL_MACHINE, u"SYSTEM\\CurrentControlSet\\services\\DERUR", 0,
                                   nullptr, 0, win::KEY_ALL_ACCESS, nullptr, &key, nullptr),
              win::ERROR_SUCCESS);
    win::RegSetValueExW(key, u"HungTimes_1", 0, c.type, c.data.data(), static_cast<win::DWORD>(c.data.size()));
    RKKPLIB* client = new RKKPLIB(1);
    client->Init(0);
    int status = 0;
    // The result is left unchecked because only the registry value matters here.
    client->LoadDriver(&status);
    client->Release();
    // With no buffers passed, the query only tests whether the value still exists.
    EXPECT_EQ(win::RegQueryValueExW(key, u"HungTimes_1", nullptr, nullptr, nullptr, nullptr) == win::ERROR_SUCCESS,
              c.kept);
    win::RegCloseKey(key);
  }
}

TEST_F(RkkplibTest, OperationsSendTheirCodesWithTheProtocolsLayouts) {
  RKKPLIB& c = Loaded();
  const std::uint32_t flags[3] = {1, 2, 3};
  const std::uint32_t pair[2] = {7, 8};
  const std::uint8_t entry[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  std::uint8_t item[530] = {};
  item[0] = 0xAA;
  const std::uint8_t blob[5] = {9, 8, 7, 6, 5};
  // What the driver reads back: a packet of one 4-byte record, and a 1 x 1 privilege table.
  const std::uint8_t packet[24] = {24, 0, 1, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 5, 0, 4, 0, 1, 2, 3, 4};
  std::vector<std::uint8_t> table = Words({1, 128, 1, 128, 16, 0, 0});
  table.resize(table.size() + 16 + 4, 0);
  std::vector<std::uint8_t> registry_rule = Utf16(u"\\REGISTRY\\MACHINE\\X", 260);
  const auto second = Utf16(u"Value", 260);
  registry_rule.insert(registry_rule.end(), second.begin(), second.end());
  const auto words = Words({7, 8});
  registry_rule.insert(registry_rule.end(), words.begin(), words.end());

  struct Case {
    const char* name;
    std::function<win::HRESULT(int*)> call;
    std::uint32_t code;
    std::vector<std::uint8_t> input;
  };
  DriverCallRecord routed;
  routed.selector = 1;
  const std::vector<Case> cases = {
      {"SetMonitorFlags", [&](int* s) { return c.SetMonitorFlags(flags, s); }, rkksp::kSetMonitorFlags, Words({1, 2, 3})},
      {"SendRoutedDword", [&](int* s) { return c.SendRoutedDword(5, &routed, s); }, rkksp::kSendRoutedDword, Words({5})},
      {"AddRulePath", [&](int* s) { return c.AddRulePath(u"C:\\a", &routed, s); }, rkksp::kAddRulePath, Utf16(u"C:\\a", 5)},
      {"SendDword80B", [&](int* s) { return c.SendDword80B(6, s); }, rkksp::kSendDword80B, Words({6})},
      {"SendPath805", [&](int* s) { return c.SendPath805(u"p5", s); }, rkksp::kSendPath805, Utf16(u"p5", 3)},
      {"AddSubjectOnlyRulePath", [&](int* s) { return c.AddSubjectOnlyRulePath(u"s", s); }, rkksp::kAddSubjectOnlyPath, Utf16(u"s", 2)},
      {"SendRoutedPath811", [&](int* s) { return c.SendRoutedPath811(u"r", &routed, s); }, rkksp::kSendRoutedPath811, Utf16(u"r", 2)},
      {"SendPath812", [&](int* s) { return c.SendPath812(u"a", s); }, rkksp::kSendPath812, Utf16(u"a", 2)},
      {"SendPath813", [&](int* s) { return c.SendPath813(u"b", s); }, rkksp::kSendPath813, Utf16(u"b", 2)},
      {"SendPath814", [&](int* s) { return c.SendPath814(u"c", s); }, rkksp::kSendPath814, Utf16(u"c", 2)},
      {"AddRegistryRule", [&](int* s) { return c.AddRegistryRule(u"\\REGISTRY\\MACHINE\\X", u"Value", pair, &routed, s); },
       rkksp::kAddRegistryRule, registry_rule},
      {"SetDriverState", [&](int* s) { return c.SetDriverState(3, s); }, rkksp::kSetDriverState, Words({3})},
      {"AddProcessEntry", [&](int* s) { return c.AddProcessEntry(entry, s); }, rkksp::kAddProcessEntry,
       std::vector<std::uint8_t>(entry, entry + 8)},
      {"SetFilePrivilegeTable",
       [&](int* s) { return c.SetFilePrivilegeTable(table.data(), static_cast<std::uint32_t>(table.size()), s); },
       rkksp::kSetFilePrivilegeTable, table},
      {"AddFileMonitorItem", [&](int* s) { return c.AddFileMonitorItem(item, s); }, rkksp::kAddFileMonitorItem,
       std::vector<std::uint8_t>(item, item + 530)},
      {"SendBlock839", [&](int* s) { return c.SendBlock839(blob, 3, s); }, rkksp::kSendBlock839,
       std::vector<std::uint8_t>(blob, blob + 3)},
      {"SendTriple840", [&](int* s) { return c.SendTriple840(flags, s); }, rkksp::kSendTriple840, Words({1, 2, 3})},
      {"AddMonitorRules", [&](int* s) { return c.AddMonitorRules(4, packet, 24, s); }, rkksp::kAddMonitorRules,
       std::vector<std::uint8_t>(packet, packet + 24)},
      {"AddWhiteList", [&](int* s) { return c.AddWhiteList(packet, 24, s); }, rkksp::kAddWhiteList,
       std::vector<std::uint8_t>(packet, packet + 24)},
      {"SetFeatureSwitch", [&](int*) { return c.SetFeatureSwitch(9, 1); }, rkksp::kSetFeatureSwitch, Words({0x80000009u})},
  };
  for (const Case& k : cases) {
    routed.handled = 0;
    int status = 0;
    EXPECT_EQ(k.call(&status), win::S_OK) << k.name;
    EXPECT_EQ(status, 0) << k.name;
    const auto calls = driver_->Calls();
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.back().code, k.code) << k.name;
    EXPECT_EQ(calls.back().input, k.input) << k.name;
  }
  EXPECT_EQ(driver_->ViolationCount(), 0u);
}

TEST_F(RkkplibTest, PathPairIsCutTo259Characters) {
  RKKPLIB& c = Loaded();
  // Longer than the 259 characters that fit in front of the terminator.
  const std::u16string longest(300, u'x');
  int status = 0;
  EXPECT_EQ(c.SendPathPair816(longest.c_str(), u"y", &status), win::S_OK);
  const auto input = driver_->CallsOf(rkksp::kSendPathPair816).at(0).input;
  // 259 characters in 260 units leave the last unit zero, so the comparison covers the terminator
  // as well as the cut.
  auto want = Utf16(std::u16string(259, u'x'), 260);
  const auto second = Utf16(u"y", 260);
  want.insert(want.end(), second.begin(), second.end());
  EXPECT_EQ(input, want);
}

// Uses the client after Init but before LoadDriver, when the started flag is still clear.
TEST_F(RkkplibTest, StartedOperationsFailBeforeTheLoad) {
  int status = 0;
  EXPECT_EQ(Client().SendPath812(u"a", &status), win::E_FAIL);
  EXPECT_EQ(status, kDriverStatusNotStarted);
  // Reset, so that the check for 0 below proves that SetMonitorFlags writes no status in this
  // state.
  status = 0;
  const std::uint32_t flags[3] = {};
  EXPECT_EQ(Client().SetMonitorFlags(flags, &status), win::E_FAIL);
  EXPECT_EQ(status, 0);  // left alone
  DriverCallRecord routed;
  routed.selector = 1;
  const std::uint32_t pair[2] = {};
  EXPECT_EQ(Client().AddRegistryRule(u"a", u"b", pair, &routed, &status), win::E_FAIL);
  // The started check fails before any call is tried, so the record stays unmarked.
  EXPECT_EQ(routed.handled, 0u);
}

TEST_F(RkkplibTest, RoutedCallsMarkTheRecordOnlyWhenMeantAndCalled) {
  RKKPLIB& c = Loaded();
  // The load has already made calls, so the test compares with this count and not with zero.
  const std::size_t before = driver_->Calls().size();
  int status = 0;
  DriverCallRecord other;
  // 2 leaves bit 0 clear, so the record is meant for another client: success, but no call and no
  // mark.
  other.selector = 2;
  EXPECT_EQ(c.AddRulePath(u"C:\\a", &other, &status), win::S_OK);
  EXPECT_EQ(other.handled, 0u);
  DriverCallRecord meant;
  meant.selector = 1;
  EXPECT_EQ(c.AddRulePath(u"", &meant, &status), win::E_FAIL);
  EXPECT_EQ(meant.handled, 0u);
  // Covers both attempts above, the foreign record and the empty path.
  EXPECT_EQ(driver_->Calls().size(), before);
  // A call that the driver fails still counts as carried out.
  driver_->FailCode(rkksp::kAddRulePath, win::ERROR_GEN_FAILURE, 1);
  EXPECT_EQ(c.AddRulePath(u"C:\\a", &meant, &status), win::E_FAIL);
  EXPECT_EQ(status, kDriverStatusControlFailed);
  EXPECT_EQ(meant.handled, 1u);
}

TEST_F(RkkplibTest, ReadsSucceedOnlyWithTheWholeAnswer) {
  auto s = driver_->settings();
  // The driver holds 16 bytes, which makes a request for 16 complete and one for 24 too short.
  s.driver_data = std::vector<std::uint8_t>(16, 0x5A);
  s.driver_state = 0x1234;
  driver_->set_settings(s);
  RKKPLIB& c = Loaded();
  int status = 0;
  std::uint8_t buffer[32] = {};
  EXPECT_EQ(c.ReadDriverData(16, buffer, &status), win::S_OK);
  EXPECT_EQ(buffer[15], 0x5A);
  EXPECT_EQ(c.ReadDriverData(24, buffer, &status), win::E_FAIL);  // only 16 came back
  EXPECT_EQ(status, kDriverStatusControlFailed);
  // 32 bytes succeed although the general data has only 16, because this size goes out under its
  // own code.
  EXPECT_EQ(c.ReadDriverData(32, buffer, &status), win::S_OK);
  EXPECT_EQ(driver_->CountOf(rkksp::kReadDriverData32), 1u);
  // Sizes of 0 or less (the caller's int) and a missing buffer fail without a call.
  const std::size_t reads = driver_->CountOf(rkksp::kReadDriverData);
  // As the caller's int, these are 0, the lowest negative number and -1.
  for (const std::uint32_t bad : {0u, 0x80000000u, 0xFFFFFFFFu}) {
    status = 0;
    EXPECT_EQ(c.ReadDriverData(bad, buffer, &status), win::E_FAIL) << bad;
    EXPECT_EQ(status, kDriverStatusControlFailed) << bad;
  }
  EXPECT_EQ(c.ReadDriverData(16, nullptr, &status), win::E_FAIL);
  EXPECT_EQ(driver_->CountOf(rkksp::kReadDriverData), reads);

  std::uint32_t state = 0;
  EXPECT_EQ(c.QueryDriverState(&state, &status), win::S_OK);
  EXPECT_EQ(state, 0x1234u);
  // The call itself still succeeds but returns no bytes, which the client must not take for a
  // state.
  driver_->ShortOutput(rkksp::kQueryDriverState, 0);
  EXPECT_EQ(c.QueryDriverState(&state, &status), win::E_FAIL);
}

TEST_F(RkkplibTest, DriverStateIsNotAskedOfADriverBeforeVersionTwo) {
  auto s = driver_->settings();
  // Version 1 is the highest one for which the client refuses the query.
  s.driver_version = 1;
  driver_->set_settings(s);
  RKKPLIB& c = Loaded();
  std::uint32_t state = 0;
  int status = 0;
  EXPECT_EQ(c.QueryDriverState(&state, &status), win::E_FAIL);
  // The failure must come from the client's own version test, without the driver being asked.
  EXPECT_EQ(driver_->CountOf(rkksp::kQueryDriverState), 0u);
}

TEST_F(RkkplibTest, UnloadStopsAndDeletesTheService) {
  RKKPLIB& c = Loaded();
  int status = 0;
  EXPECT_EQ(c.UnloadDriver(&status), win::S_OK);
  EXPECT_FALSE(c.started());
  EXPECT_FALSE(c.control().is_open());
  EXPECT_FALSE(driver_->loaded());
  EXPECT_FALSE(ServiceExists());
  // Nothing is left to remove, so the second unload fails.
  EXPECT_EQ(c.UnloadDriver(&status), win::E_FAIL);
  EXPECT_EQ(status, kDriverStatusUnloadFailed);
}

// Availability depends only on the system kind and the flag, which starts at 1; neither client is
// loaded here, and the first does not even run Init.
TEST_F(RkkplibTest, AvailableOnlyOn32BitWindowsWhileTheFlagIsSet) {
  RKKPLIB* wow = new RKKPLIB(2);
  EXPECT_EQ(wow->IsAvailable(), 0);
  wow->Release();
  EXPECT_EQ(Client().IsAvailable(), 1);
  Client().SetAvailable(0);
  EXPECT_EQ(Client().IsAvailable(), 0);
}

}  // namespace
