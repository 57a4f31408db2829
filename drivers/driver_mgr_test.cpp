#include "drivers/driver_mgr.h"
#include "drivers/file_filter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "drivers/rkkplib.h"
#include "engine/hips_event.h"
#include "foundation/sync/com_unknown.h"
#include "platform/win/machine.h"
#include "platform/win/modules.h"

namespace {

// A client that records the operations it is called with and answers each with `result`
// (per operation name when set), writing `fail_status` into the status of a failing call. It
// marks routed records as handled when the record's selector bit `route_bit` is set.
class FakeClient final : public TCOMIUnknown<IDriverInterface> {
 public:
  // `log` is shared by all fakes of a test, which makes the order between clients visible; `key`
  // becomes the prefix of each entry.
  FakeClient(std::vector<std::string>* log, int key, std::uint32_t route_bit)
      : log_(log), key_(key), route_bit_(route_bit) {}

  // An entry here overrides `result` for the operation of that name, so one call can fail while
  // the others succeed.
  std::map<std::string, win::HRESULT> results;
  win::HRESULT result = win::S_OK;
  int fail_status = 0;
  int available = 1;
  // Counts destructor runs, which shows that the manager gave up the last reference.
  int* released = nullptr;

// Builds an override that logs its own name: #name turns LoadDriver into "LoadDriver", and key 1
// logs "1:LoadDriver". The last argument is the status to fill, or nullptr for operations without
// one.
#define FAKE_OP(name, params, ...)    \
  win::HRESULT name params override { \
    return Call(#name, __VA_ARGS__);  \
  }
  FAKE_OP(Init, (std::uint32_t), nullptr)
  FAKE_OP(Uninit, (std::uint32_t), nullptr)
  FAKE_OP(LoadDriver, (int* status), status)
  FAKE_OP(UnloadDriver, (int* status), status)
  FAKE_OP(SetEventSink, (IRKKPNOTIFYCALLBACK*, int* status), status)
  FAKE_OP(StartEvents, (int* status), status)
  FAKE_OP(StopEvents, (int* status), status)
  FAKE_OP(SetMonitorFlags, (const std::uint32_t[3], int* status), status)
  FAKE_OP(SendDword80B, (std::uint32_t, int* status), status)
  FAKE_OP(SendPath805, (const char16_t*, int* status), status)
  FAKE_OP(AddSubjectOnlyRulePath, (const char16_t*, int* status), status)
  FAKE_OP(SendPath812, (const char16_t*, int* status), status)
  FAKE_OP(SendPath813, (const char16_t*, int* status), status)
  FAKE_OP(SendPath814, (const char16_t*, int* status), status)
  FAKE_OP(SendPathPair816, (const char16_t*, const char16_t*, int* status), status)
  FAKE_OP(SetDriverState, (std::uint32_t, int* status), status)
  FAKE_OP(QueryDriverState, (std::uint32_t*, int* status), status)
  FAKE_OP(AddProcessEntry, (const std::uint8_t[8], int* status), status)
  FAKE_OP(SetFilePrivilegeTable, (const void*, std::uint32_t, int* status), status)
  FAKE_OP(AddFileMonitorItem, (const std::uint8_t[530], int* status), status)
  FAKE_OP(ReadDriverData, (std::uint32_t, void*, int* status), status)
  FAKE_OP(SendBlock839, (const void*, std::uint32_t, int* status), status)
  FAKE_OP(SendTriple840, (const std::uint32_t[3], int* status), status)
  FAKE_OP(AddMonitorRules, (std::uint32_t, const void*, std::uint32_t, int* status), status)
  FAKE_OP(AddWhiteList, (const void*, std::uint32_t, int* status), status)
  FAKE_OP(RemoveWhiteListByPid, (std::uint32_t, std::uint32_t), nullptr)
  FAKE_OP(SetFeatureSwitch, (std::uint32_t, int), nullptr)
  FAKE_OP(SetModuleProtect, (const void*, std::uint32_t, std::uint32_t), nullptr)
#undef FAKE_OP

  win::HRESULT SendRoutedDword(std::uint32_t, DriverCallRecord* r, int* status) override {
    return Routed("SendRoutedDword", r, status);
  }
  win::HRESULT AddRulePath(const char16_t*, DriverCallRecord* r, int* status) override {
    return Routed("AddRulePath", r, status);
  }
  win::HRESULT SendRoutedPath811(const char16_t*, DriverCallRecord* r, int* status) override {
    return Routed("SendRoutedPath811", r, status);
  }
  win::HRESULT AddRegistryRule(const char16_t*, const char16_t*, const std::uint32_t[2], DriverCallRecord* r,
                               int* status) override {
    return Routed("AddRegistryRule", r, status);
  }
  int IsAvailable() override { return available; }
  // Logged like an operation, so a dropped client leaves an extra entry such as "1:SetAvailable0"
  // that a test comparing the whole log has to expect or clear.
  void SetAvailable(int flag) override {
    log_->push_back(std::to_string(key_) + ":SetAvailable" + std::to_string(flag));
    available = flag;
  }

 private:
  // Private, so a fake can end only through its reference count and not by a delete in a test.
  ~FakeClient() override {
    if (released) ++*released;
  }
  win::HRESULT Call(const std::string& name, int* status) {
    log_->push_back(std::to_string(key_) + ":" + name);
    auto it = results.find(name);
    const win::HRESULT hr = it == results.end() ? result : it->second;
    // A successful call leaves the status alone, as the test of a surviving failure status
    // requires.
    if (hr < 0 && status) *status = fail_status;
    return hr;
  }
  win::HRESULT Routed(const std::string& name, DriverCallRecord* r, int* status) {
    // A client not meant by the record passes without marking it.
    if (!r || !(r->selector & route_bit_)) return win::S_OK;
    // Marked before the answer is looked up, so a call that then fails still counts as handled.
    r->handled = 1;
    return Call(name, status);
  }

  std::vector<std::string>* log_;
  int key_;
  std::uint32_t route_bit_;
};

// The manager owns the fakes. The raw pointers here are for changing and inspecting them and are
// dangling once mgr_ has been reset.
class DriverMgrTest : public ::testing::Test {
 protected:
  DriverMgrTest() {
    // The last argument is the selector bit: 1 for kernel protect and 2 for the filter. The
    // camera's 0 matches no selector, so it would not mark a record.
    kp_ = new FakeClient(&log_, 1, 1);
    filter_ = new FakeClient(&log_, 2, 2);
    camera_ = new FakeClient(&log_, 4, 0);
    for (FakeClient* c : {kp_, filter_, camera_}) c->released = &released_;
    mgr_ = std::make_unique<CDriverMgr>(1, std::map<int, IDriverInterface*>{{1, kp_}, {2, filter_}, {4, camera_}});
  }

  std::vector<std::string> log_;
  int released_ = 0;
  FakeClient* kp_;
  FakeClient* filter_;
  FakeClient* camera_;
  // Declared last so that it is destroyed first: the fakes' destructors write to released_, which
  // must still exist then.
  std::unique_ptr<CDriverMgr> mgr_;
};

TEST_F(DriverMgrTest, ForwardsInKeyOrderAndKeepsTheLastGoodResult) {
  filter_->result = 7;
  camera_->result = win::S_OK;
  int status = 99;
  // The filter's 7 is replaced by the camera's S_OK, because the last success wins and not the
  // largest value.
  EXPECT_EQ(mgr_->LoadDrivers(&status), win::S_OK);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(log_, (std::vector<std::string>{"1:LoadDriver", "2:LoadDriver", "4:LoadDriver"}));
  // Destroying the manager must end all three fakes, which shows that it held their last
  // references.
  mgr_.reset();
  EXPECT_EQ(released_, 3);
}

// Kernel protect fails with reason 16, the filter then answers 5 and the camera is unavailable:
// the result is 5 while the status still says 16.
TEST_F(DriverMgrTest, FailingClientIsDroppedAndItsStatusStays) {
  kp_->results["LoadDriver"] = win::E_FAIL;
  kp_->fail_status = 16;
  camera_->available = 0;
  filter_->result = 5;
  int status = 0;
  EXPECT_EQ(mgr_->LoadDrivers(&status), 5);
  EXPECT_EQ(status, 16);
  // Removes the "1:SetAvailable0" entry of the first call, so that the log shows only who is asked
  // next.
  log_.clear();
  EXPECT_EQ(mgr_->StartEvents(&status), 5);
  // The second call clears the old 16, and the dropped client is no longer there to write it
  // again.
  EXPECT_EQ(status, 0);
  EXPECT_EQ(log_, (std::vector<std::string>{"2:StartEvents"}));
}

// With nobody to ask, each operation gives its own starting value, which differs between groups:
// 1, 0 or E_FAIL.
TEST_F(DriverMgrTest, NoAvailableClientGivesTheFirstResult) {
  for (FakeClient* c : {kp_, filter_, camera_}) c->available = 0;
  int status = 3;
  struct Case {
    const char* name;
    win::HRESULT got;
    win::HRESULT first;
  };
  std::uint32_t out = 0;
  const std::uint32_t flags[3] = {};
  // The calls run while the table is being filled, in the order of its rows; the loop below only
  // compares what they returned.
  const Case cases[] = {
      {"LoadDrivers", mgr_->LoadDrivers(&status), 1},
      {"Init", mgr_->Init(0), 1},
      {"SetMonitorFlags", mgr_->SetMonitorFlags(flags, &status), 1},
      {"QueryDriverState", mgr_->QueryDriverState(&out, &status), win::E_FAIL},
      {"SendBlock839", mgr_->SendBlock839("x", 1, &status), 0},
      {"AddMonitorRules", mgr_->AddMonitorRules(0, "x", 1, &status), 1},
      {"AddWhiteList", mgr_->AddWhiteList("x", 1, &status), 0},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.first) << c.name;
  EXPECT_EQ(status, 0);
  EXPECT_TRUE(log_.empty());
}

// Kernel protect fails all its calls here. It survives the two driver state calls, and the
// ordinary SendDword80B then drops it, while the others' S_OK stays the result throughout.
TEST_F(DriverMgrTest, DriverStateCallsKeepFailingClients) {
  kp_->result = win::E_FAIL;
  int status = 0;
  std::uint32_t out = 0;
  EXPECT_EQ(mgr_->SetDriverState(1, &status), win::S_OK);
  EXPECT_EQ(mgr_->QueryDriverState(&out, &status), win::S_OK);
  EXPECT_EQ(kp_->available, 1);
  EXPECT_EQ(mgr_->SendDword80B(1, &status), win::S_OK);
  EXPECT_EQ(kp_->available, 0);
}

// The empty log is the real check: a 0 alone could also have come from clients that were asked and
// succeeded.
TEST_F(DriverMgrTest, OperationsThatNeedAStatusReturnAtOnceWithoutOne) {
  const std::uint8_t entry[8] = {};
  const std::uint8_t item[530] = {};
  const std::uint32_t triple[3] = {};
  char buffer[32];
  EXPECT_EQ(mgr_->AddProcessEntry(entry, nullptr), 0);
  EXPECT_EQ(mgr_->SetFilePrivilegeTable(buffer, 1, nullptr), 0);
  EXPECT_EQ(mgr_->AddFileMonitorItem(item, nullptr), 0);
  EXPECT_EQ(mgr_->ReadDriverData(32, buffer, nullptr), 0);
  EXPECT_EQ(mgr_->SendBlock839(buffer, 1, nullptr), 0);
  EXPECT_EQ(mgr_->SendTriple840(triple, nullptr), 0);
  EXPECT_TRUE(log_.empty());
}

TEST_F(DriverMgrTest, IgnoringOperationsReachEveryClientAndDropNone) {
  for (FakeClient* c : {kp_, filter_, camera_}) c->result = win::E_FAIL;
  int status = 0;
  EXPECT_EQ(mgr_->AddWhiteList("x", 1, &status), 0);
  EXPECT_EQ(mgr_->RemoveWhiteListByPid(12, 0), 0);
  EXPECT_EQ(mgr_->SetFeatureSwitch(8700, 1), 0);
  EXPECT_EQ(mgr_->SetModuleProtect("x", 1, 0), 0);
  // Four operations times three clients make 12 entries. A dropped client would have added a
  // SetAvailable entry, so the count also shows that none was dropped.
  EXPECT_EQ(log_.size(), 12u);
  for (FakeClient* c : {kp_, filter_, camera_}) EXPECT_EQ(c->available, 1);
}

TEST_F(DriverMgrTest, RoutedCallsAskTheFilterFirstAndStopOnceHandled) {
  int status = 0;
  const std::uint32_t pair[2] = {1, 2};
  DriverCallRecord both;
  // Selector 3 sets bits 1 and 2, so either client would accept the record; the log shows that the
  // filter alone got it.
  both.selector = 3;
  EXPECT_EQ(mgr_->AddRegistryRule(u"a", u"b", pair, &both, &status), win::S_OK);
  EXPECT_EQ(log_, (std::vector<std::string>{"2:AddRegistryRule"}));

  log_.clear();
  DriverCallRecord kernel_only;
  // The filter is asked first here as well, but bit 2 is not set, so it returns without marking or
  // logging, and the walk goes on to kernel protect.
  kernel_only.selector = 1;
  EXPECT_EQ(mgr_->AddRulePath(u"a", &kernel_only, &status), win::S_OK);
  EXPECT_EQ(log_, (std::vector<std::string>{"1:AddRulePath"}));

  // The routed value always reaches both.
  log_.clear();
  // A new record is needed because the first call left `both` marked as handled.
  DriverCallRecord both_again;
  both_again.selector = 3;
  EXPECT_EQ(mgr_->SendRoutedDword(5, &both_again, &status), win::S_OK);
  EXPECT_EQ(log_, (std::vector<std::string>{"2:SendRoutedDword", "1:SendRoutedDword"}));

  // The handled word stops the walk even when the client that set it is unavailable now.
  log_.clear();
  filter_->available = 0;
  DriverCallRecord pre_handled;
  pre_handled.selector = 3;
  pre_handled.handled = 1;
  // The 1 is the starting value of the routed walk. Kernel protect is available and its bit is
  // set, yet it is not asked.
  EXPECT_EQ(mgr_->SendRoutedPath811(u"a", &pre_handled, &status), 1);
  EXPECT_TRUE(log_.empty());
}

TEST_F(DriverMgrTest, KindsAndRegistryPathConversions) {
  EXPECT_EQ(mgr_->IsKnownDriverKind(1), 1);
  EXPECT_EQ(mgr_->IsKnownDriverKind(2), 1);
  EXPECT_EQ(mgr_->IsKnownDriverKind(4), 0);
  // Fills in the prefix lengths, so the conversions below use the stored ones.
  mgr_->Init(0);
  const std::pair<std::u16string, std::u16string> cases[] = {
      {u"\\REGISTRY\\USER\\S-1-5-21-1-2-3-1001\\Software\\Run", u"HKEY_CURRENT_USER\\Software\\Run"},
      {u"\\REGISTRY\\USER\\.DEFAULT\\Control", u"HKEY_USERS\\.DEFAULT\\Control"},
      {u"\\REGISTRY\\MACHINE\\SOFTWARE\\CLASSES\\exefile", u"HKEY_CLASSES_ROOT\\exefile"},
      {u"\\REGISTRY\\MACHINE\\SOFTWARE\\Run", u"HKEY_LOCAL_MACHINE\\SOFTWARE\\Run"},
      {u"HKU\\S-1-5-18\\Software", u"HKEY_CURRENT_USER\\Software"},
      {u"\\registry\\machine\\system\\currentcontrolset\\hardware profiles\\current\\Software",
       u"HKEY_CURRENT_CONFIG\\Software"},
      {u"\\REGISTRY\\USER\\S-1-5-18", u"HKEY_CURRENT_USER"},
      {u"C:\\Windows\\notepad.exe", u"C:\\Windows\\notepad.exe"},
  };
  for (const auto& [in, want] : cases) {
    // Zeroed on each pass, so the copied input is terminated and nothing remains of the case
    // before.
    char16_t buffer[260] = {};
    std::copy(in.begin(), in.end(), buffer);
    EXPECT_EQ(mgr_->KernelRegistryPathToUser(buffer), 0);
    EXPECT_EQ(std::u16string(buffer), want);
  }
  EXPECT_EQ(mgr_->KernelRegistryPathToUser(nullptr), win::E_FAIL);

  // A result longer than the buffer is cut to 259 characters and terminated.
  char16_t longest[260] = {};
  const std::u16string prefix = u"\\REGISTRY\\MACHINE\\";
  std::copy(prefix.begin(), prefix.end(), longest);
  // Fills the input to 259 units. The prefix of 17 becomes a root of 18, so the full result would
  // take 260 and its last 'k' is cut off.
  for (std::size_t i = prefix.size(); i < 259; ++i) longest[i] = u'k';
  mgr_->KernelRegistryPathToUser(longest);
  EXPECT_EQ(std::u16string(longest).size(), 259u);
  EXPECT_EQ(std::u16string(longest).substr(0, 19), u"HKEY_LOCAL_MACHINE\\");
}

TEST_F(DriverMgrTest, SplitsPredefinedRootsButNotTheCurrentUser) {
  mgr_->Init(0);
  std::uint32_t key = 0;
  const char16_t* rest = nullptr;
  // In lower case to show that the comparison ignores case. The expected rest starts after the
  // backslash.
  const char16_t path[] = u"hkey_local_machine\\SOFTWARE";
  EXPECT_EQ(mgr_->SplitRegistryRoot(path, &key, &rest), 0);
  EXPECT_EQ(key, 0x80000002u);
  EXPECT_EQ(std::u16string(rest), u"SOFTWARE");
  EXPECT_EQ(mgr_->SplitRegistryRoot(u"HKEY_CURRENT_USER\\Software", &key, &rest), win::E_FAIL);
  // A root name with nothing behind it is accepted and gives an empty rest, not a failure.
  EXPECT_EQ(mgr_->SplitRegistryRoot(u"HKEY_USERS", &key, &rest), 0);
  EXPECT_EQ(key, 0x80000003u);
  EXPECT_EQ(std::u16string(rest), u"");
  EXPECT_EQ(mgr_->SplitRegistryRoot(nullptr, &key, &rest), win::E_FAIL);
}

TEST(DriverMgrClients, DefaultManagerBuildsTheMachinesClients) {
  struct Case {
    bool is_64bit;
    bool wow64_exported;
    int os_bits;
  };
  for (const Case c : {Case{false, true, 1}, Case{true, true, 2}, Case{true, false, 1}}) {
    win::ScopedMachine machine;
    machine->os().is_64bit = c.is_64bit;
    machine->os().is_wow64_exported = c.wow64_exported;
    CDriverMgr mgr;
    EXPECT_EQ(mgr.os_bits(), c.os_bits);
    ASSERT_NE(dynamic_cast<RKKPLIB*>(mgr.client(1)), nullptr);
    EXPECT_EQ(mgr.client(1)->IsAvailable(), c.os_bits == 1 ? 1 : 0);
    // The filter client serves every system; the camera client is not built yet and never
    // available, so nothing reaches it.
    auto* filter = dynamic_cast<CFileFilter*>(mgr.client(2));
    ASSERT_NE(filter, nullptr);
    EXPECT_EQ(filter->IsAvailable(), 1);
    EXPECT_EQ(filter->service_name(), c.os_bits == 2 ? u"ORVSysMonX64" : u"ORVSysMon");
    ASSERT_NE(mgr.client(4), nullptr);
    EXPECT_EQ(mgr.client(3), nullptr);
    EXPECT_EQ(mgr.client(4)->IsAvailable(), 0);
  }
}

}  // namespace
