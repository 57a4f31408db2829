// The extension host with the real fixture libraries ExtProbe and ExtMinimal, and the query
// interface's tables.
#include "engine/user_plugin_mgr.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <memory>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "drivers/check_work_thread_test_support.h"
#include "drivers/driver_mgr.h"
#include "engine/bulwark.h"
#include "engine/decision_test_support.h"
#include "engine/match_context.h"
#include "engine/object_info.h"
#include "foundation/codec/driver_events.h"
#include "foundation/codec/rkksp_request.h"
#include "platform/win/files.h"
#include "platform/win/known_folders.h"
#include "platform/win/machine.h"
#include "platform/win/modules.h"
#include "policy/hips_policy.h"
#include "policy/monitor_item.h"
#include "tests/fixtures/ext_probe.h"

namespace {

constexpr std::uint32_t kPid = 4242;

using event_road_testing::RecordingLog;

// A user-choice store of one remembered choice.
class OneChoiceStore final : public IHipsUserChoosePolicy {
 public:
  int Reload() override { return 1; }
  int FindGroupChoice(const char16_t*, const char16_t*, const char16_t*, int, int, int*) override { return 0; }
  int FindChoice(const char16_t* subject, const char16_t* group, const char16_t* object, int type,
                 int* answer) override {
    if (!stored || subject != this->subject || group != this->group || object != this->object || type != this->type) {
      return 0;
    }
    *answer = allow ? 0 : 1;
    return 1;
  }
  int Reserved3() override { return 0; }
  int AddChoice(const std::uint8_t* record) override {
    if (refuse) return 0;
    auto text = [&](std::uint32_t at) {
      const char* p = reinterpret_cast<const char*>(record + at);
      return std::u16string(p, p + strnlen(p, user_choice::kTextSize));
    };
    subject = text(user_choice::kOffSubject);
    group = text(user_choice::kOffGroup);
    object = text(user_choice::kOffObject);
    std::memcpy(&type, record + user_choice::kOffPolicyValidType, 4);
    std::int32_t a = 0;
    std::memcpy(&a, record + user_choice::kOffAllow, 4);
    allow = a != 0;
    stored = true;
    return 1;
  }
  bool refuse = false;
  bool stored = false;
  std::u16string subject, group, object;
  std::int32_t type = 0;
  bool allow = false;
};

template <std::size_t N>
void SetText(char16_t (&units)[N], const std::u16string& text) {
  std::memcpy(units, text.c_str(), (text.size() + 1) * sizeof(char16_t));
}

// One event with its records, its object set and its match context.
struct Decision {
  explicit Decision(int type = kEventFile, const std::u16string& object_path = u"C:\\Windows\\System32\\drivers\\x.sys") {
    event.type = type;
    switch (type) {
      case kEventProcess:
        process.operation = 3;
        process.process_id = kPid;
        process.target_process_id = 77;
        SetText(process.image_path, u"C:\\tools\\parent.exe");
        SetText(process.target_image_path, object_path);
        event.record = &process;
        break;
      case kEventRegistry:
        registry.operation = 3;
        registry.process_id = kPid;
        SetText(registry.image_path, u"C:\\tools\\app.exe");
        SetText(registry.key_path, u"HKLM\\Software\\Run");
        SetText(registry.value_name, u"tool");
        SetText(registry.value_data, object_path);
        event.record = &registry;
        break;
      case kEventFile:
        file.operation = 1;
        file.process_id = kPid;
        SetText(file.image_path, u"C:\\tools\\app.exe");
        SetText(file.file_path, object_path);
        SetText(file.second_path, u"C:\\second");
        event.record = &file;
        break;
      case kEventProcessAccess:
        access.operation = 2;
        access.process_id = kPid;
        SetText(access.image_path, u"C:\\tools\\app.exe");
        SetText(access.target_image_path, object_path);
        SetText(access.second_path, u"C:\\second");
        event.record = &access;
        break;
      default:
        break;
    }
    item.id = 3001;
    item.group = u"Drivers";
    item.notifyType = u"notify";
    item.PolicyValidType = 2;
    match.objects = new EventObjectSet;
    match.objects->objects[0] = new ObjectInfo(kRoleObject, object_path, -1);
    match.objects->objects[1] = new ObjectInfo(kRoleSubject, u"C:\\tools\\app.exe", -1);
  }
  ObjectInfo* subject() { return match.objects->objects[1]; }

  DriverEventType0 process{};
  DriverEventType2 registry{};
  DriverEventType3 file{};
  DriverEventType5 access{};
  HipsEvent event;
  MonitorItem item;
  MatchContext match;
  int verdict = 9;
};

class ExtensionHostTest : public ::testing::Test {
 protected:
  ExtensionHostTest() {
    for (const char* name : {"ExtProbe.dll", "ExtMinimal.dll"}) {
      const std::u16string target = win::ProductProgramFolder() + std::u16string(name, name + std::strlen(name));
      auto host = win::HostPathOf(target);
      EXPECT_TRUE(host);
      std::filesystem::create_directories(host->parent_path());
      std::filesystem::copy_file(std::filesystem::path(BULWARK_EXTENSION_DIR) / name, *host,
                                 std::filesystem::copy_options::overwrite_existing);
    }
    engine_ = std::make_unique<CBulwark>();
    engine_->log_db_ = &log_;
    SetEngineHostTable(&host_table_);
  }
  ~ExtensionHostTest() override {
    host_.UnloadPlugins(10000);
    engine_->log_db_ = nullptr;
    SetEngineHostTable(nullptr);
  }

  void Load(const std::vector<std::vector<std::u16string>>& rows) {
    std::vector<std::unique_ptr<UserFuncDescriptor>> list;
    for (const auto& r : rows) list.push_back(std::make_unique<UserFuncDescriptor>(r[0], r[1], r[2]));
    host_.LoadPlugins(list);
  }
  template <class Fn>
  Fn Probe(const char* name) {
    win::HMODULE m = win::GetModuleHandleW(u"ExtProbe.dll");
    return m ? reinterpret_cast<Fn>(win::GetProcAddress(m, name)) : nullptr;
  }
  int Run(const std::u16string& guid, Decision& d) {
    HipsRule rule(1, nullptr);
    rule.FuncGUID = guid;
    return host_.OnEvent(&d.item, &d.event, engine_.get(), &rule, &d.verdict, &d.match);
  }

  win::ScopedMachine machine_;
  int host_table_ = 0;
  RecordingLog log_;
  std::unique_ptr<CBulwark> engine_;
  CUserPluginMgr host_;
};

int g_unloads = 0;
void CountUnload() { ++g_unloads; }

TEST_F(ExtensionHostTest, LoadsEachModuleOnceBindsTheLaterGuidAndUnloads) {
  Load({{u"ExtProbe.dll", u"ProbeScripted", u"{A}"},
        {u"extprobe.DLL", u"ProbeBlockUnsignedDriverWrite", u"{A}"},  // same module, later wins
        {u"ExtMinimal.dll", u"MinimalAllow", u"{B}"},
        {u"Missing.dll", u"Anything", u"{C}"},
        {u"ExtProbe.dll", u"NotExported", u"{D}"}});
  const ExtProbeCounts* counts = Probe<ExtProbeCountsFn>("ExtProbeGetCounts")();
  EXPECT_EQ(counts->loads, 1);
  EXPECT_EQ(counts->host_table, &host_table_);

  Decision blocked;
  EXPECT_EQ(Run(u"{A}", blocked), 64);
  EXPECT_EQ(blocked.verdict, 1);
  Decision allowed;
  EXPECT_EQ(Run(u"{B}", allowed), 1);
  EXPECT_EQ(allowed.verdict, 0);
  for (const char16_t* unbound : {u"{C}", u"{D}", u"", u"{a}"}) {
    Decision d;
    EXPECT_EQ(Run(unbound, d), 0);
    EXPECT_EQ(d.verdict, 9);
  }

  CDriverMgr drivers;
  host_.InitDriverInterfaces(&drivers);
  EXPECT_EQ(counts->driver_inits, 1);
  // The library gets a forwarding interface, which stops reaching the manager once detached.
  auto* handed = static_cast<ISpecialPolicyDriverInterface*>(counts->driver_manager);
  ASSERT_NE(handed, nullptr);
  EXPECT_NE(handed, static_cast<ISpecialPolicyDriverInterface*>(&drivers));
  EXPECT_EQ(handed->IsKnownDriverKind(1), 1);
  int status = 7;
  handed->SendBlock839(nullptr, 0, &status);
  EXPECT_NE(status, 7);  // the manager answered
  host_.DetachDriverInterface();
  EXPECT_EQ(handed->IsKnownDriverKind(1), 0);
  status = 7;
  EXPECT_EQ(handed->SendBlock839(nullptr, 0, &status), win::E_FAIL);
  EXPECT_EQ(status, 7);

  g_unloads = 0;
  Probe<ExtProbeSetUnloadHookFn>("ExtProbeSetUnloadHook")(&CountUnload);
  host_.UnloadPlugins(10000);
  EXPECT_EQ(g_unloads, 1);
  EXPECT_EQ(win::GetModuleHandleW(u"ExtProbe.dll"), nullptr);
  EXPECT_EQ(win::GetModuleHandleW(u"ExtMinimal.dll"), nullptr);
  Decision after;
  EXPECT_EQ(Run(u"{B}", after), 0);
}

TEST_F(ExtensionHostTest, TheResultDecidesAndLogs) {
  Load({{u"ExtProbe.dll", u"ProbeScripted", u"{S}"}});
  auto set_result = Probe<ExtProbeSetResultFn>("ExtProbeSetResult");
  struct Case {
    ExtensionResult result;
    int post_pass;
    int expected;
    int expected_verdict;
    std::vector<int> logged;  // kinds of the decision log (1 allowed, 2 blocked)
  } cases[] = {
      {{5, 1, 1}, 0, 5, 1, {2}},
      {{0, 1, 1}, 0, 0, 9, {}},
      {{5, 1, 0}, 0, 5, 1, {}},
      {{5, 2, 1}, 0, 5, 2, {1}},
      {{5, 3, 1}, 0, 5, 3, {2}},
      {{5, 7, 1}, 0, 5, 7, {}},  // a verdict of no known meaning logs nothing
      {{5, 1, 1}, 1, 5, 1, {}},  // never in the post pass
  };
  std::uint32_t pid = kPid;
  for (const Case& c : cases) {
    set_result(c.result.decided, c.result.verdict, c.result.flags);
    log_.kinds.clear();
    engine_->recent_decisions_.clear();
    Decision d;
    d.file.process_id = ++pid;
    d.match.post_pass = c.post_pass;
    EXPECT_EQ(Run(u"{S}", d), c.expected) << c.result.decided << "," << c.result.verdict << "," << c.result.flags;
    EXPECT_EQ(d.verdict, c.expected_verdict);
    EXPECT_EQ(log_.kinds, c.logged) << c.result.verdict;
  }
}

TEST_F(ExtensionHostTest, BlocksOnlyADriverDropByAnUnsignedSubject) {
  Load({{u"ExtProbe.dll", u"ProbeBlockUnsignedDriverWrite", u"{P}"}});
  Decision driver;
  EXPECT_EQ(Run(u"{P}", driver), 64);
  EXPECT_EQ(driver.verdict, 1);
  Decision document(kEventFile, u"C:\\Users\\a\\report.docx");
  EXPECT_EQ(Run(u"{P}", document), 0);
  Decision signed_subject;
  signed_subject.subject()->signer = u"Kelmory";
  signed_subject.subject()->flags |= object_flags::kSignerLookedUp;
  EXPECT_EQ(Run(u"{P}", signed_subject), 0);
  Decision registry(kEventRegistry, u"C:\\x.sys");
  EXPECT_EQ(Run(u"{P}", registry), 0);  // code 64 of a registry event: 6
}

TEST_F(ExtensionHostTest, UnloadWaitsForALatchedCallAndKeepsALibraryStillInUse) {
  Load({{u"ExtProbe.dll", u"ProbeLatched", u"{L}"}});
  auto entered = Probe<ExtProbeLatchEnteredFn>("ExtProbeLatchEntered");
  auto open = Probe<ExtProbeOpenLatchFn>("ExtProbeOpenLatch");
  Decision d;
  int result = -1;
  std::thread caller([&] { result = Run(u"{L}", d); });
  while (entered() == 0) std::this_thread::yield();
  // A short drain gives up: the library stays loaded under the running call.
  host_.UnloadPlugins(20);
  EXPECT_NE(win::GetModuleHandleW(u"ExtProbe.dll"), nullptr);
  open();
  caller.join();
  EXPECT_EQ(result, 7);
  Decision later;
  EXPECT_EQ(Run(u"{L}", later), 0);  // unbound all the same

  // Reloaded, a long drain waits for the call and then unloads.
  Load({{u"ExtProbe.dll", u"ProbeLatched", u"{L}"}});
  std::thread second([&] { result = Run(u"{L}", d); });
  while (entered() < 2) std::this_thread::yield();
  std::thread opener([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    open();
  });
  host_.UnloadPlugins(60000);
  second.join();
  opener.join();
  EXPECT_EQ(result, 7);
}

// ---- The query interface, called as an extension calls it ----

class QueryTest : public ::testing::Test {
 protected:
  void Build(Decision& d) { host_.BuildQueryContext(&context_, &d.item, &d.event, &d.match, engine_.get()); }
  ~QueryTest() override { CUserPluginMgr::FreeQueryContext(&context_); }

  int GetU32(int (*get)(void*, std::int32_t, void*, std::uint32_t, std::uint32_t*, std::uint32_t*), std::int32_t code,
             std::uint32_t* value) {
    std::uint32_t written = 0;
    return get(&context_, code, value, 4, &written, nullptr);
  }
  int GetText(int (*get)(void*, std::int32_t, void*, std::uint32_t, std::uint32_t*, std::uint32_t*), std::int32_t code,
              std::u16string* text) {
    char16_t buffer[300] = {};
    std::uint32_t written = 0;
    const int status = get(&context_, code, buffer, sizeof buffer, &written, nullptr);
    if (status == EXT_OK) *text = std::u16string(buffer, written / 2 - 1);
    return status;
  }

  win::ScopedMachine machine_;
  std::unique_ptr<CBulwark> engine_ = std::make_unique<CBulwark>();
  CUserPluginMgr host_;
  ExtensionQueryContext context_;
};

TEST_F(QueryTest, QueryInfoHandsOutTheThreeAccessors) {
  Decision d;
  Build(d);
  void* accessor = nullptr;
  EXPECT_EQ(CUserPluginMgr::QueryInfo(&context_, EXT_SELECT_PROCESS, &accessor), EXT_OK);
  EXPECT_EQ(accessor, context_.process);
  void* taken = &d;
  EXPECT_EQ(CUserPluginMgr::QueryInfo(&context_, EXT_SELECT_EVENT, &taken), EXT_BAD_POINTER);
  EXPECT_EQ(taken, &d);
  EXPECT_EQ(CUserPluginMgr::QueryInfo(&context_, EXT_SELECT_EVENT, nullptr), EXT_BAD_POINTER);
  accessor = nullptr;
  EXPECT_EQ(CUserPluginMgr::QueryInfo(&context_, 3, &accessor), EXT_UNSUPPORTED);
  context_.tag = 31;
  EXPECT_EQ(CUserPluginMgr::QueryInfo(&context_, EXT_SELECT_RESULT, &accessor), EXT_BAD_TAG);
  std::uint32_t value = 0;
  EXPECT_EQ(GetU32(&CUserPluginMgr::GetEventInfo, 2, &value), EXT_BAD_TAG);
  EXPECT_EQ(CUserPluginMgr::SetResultInfo(&context_, 0, &value, 4), EXT_BAD_TAG);
  context_.tag = EXT_CONTEXT_TAG;
}

TEST_F(QueryTest, EventFieldsByTypeAndCode) {
  struct Case {
    int type;
    std::int32_t code;
    int status;
    std::uint32_t number;  // for a u32 field
    std::u16string text;   // for a text field
  } cases[] = {
      {kEventFile, 1, EXT_OK, 4, u""},
      {kEventFile, 2, EXT_OK, 3, u""},
      {kEventFile, 3, EXT_OK, 3, u""},
      {kEventFile, 64, EXT_OK, 0, u"C:\\o"},
      {kEventFile, 65, EXT_OK, kPid, u""},
      {kEventFile, 66, EXT_OK, 0, u"C:\\second"},
      {kEventFile, 16, EXT_WRONG_EVENT_TYPE, 0, u""},
      {kEventFile, 68, EXT_UNSUPPORTED, 0, u""},
      {kEventRegistry, 1, EXT_OK, 49, u""},
      {kEventRegistry, 2, EXT_OK, 2, u""},
      {kEventRegistry, 16, EXT_OK, 0, u"HKLM\\Software\\Run"},
      {kEventRegistry, 17, EXT_OK, 0, u"C:\\o"},
      {kEventRegistry, 18, EXT_OK, 0, u"tool"},
      {kEventRegistry, 19, EXT_OK, kPid, u""},
      {kEventRegistry, 64, EXT_WRONG_EVENT_TYPE, 0, u""},
      {kEventProcess, 1, EXT_OK, 67, u""},
      {kEventProcess, 2, EXT_OK, 1, u""},
      {kEventProcess, 3, EXT_OK, 0, u""},
      {kEventProcess, 80, EXT_OK, 0, u"C:\\o"},
      {kEventProcess, 81, EXT_OK, kPid, u""},
      {kEventProcess, 82, EXT_OK, 0, u"C:\\tools\\parent.exe"},
      {kEventProcess, 83, EXT_OK, 77, u""},
      {kEventProcessAccess, 1, EXT_OK, 81, u""},
      {kEventProcessAccess, 2, EXT_OK, 4, u""},
      {kEventProcessAccess, 3, EXT_OK, 5, u""},
      {kEventProcessAccess, 97, EXT_OK, 0, u"C:\\tools\\app.exe"},
      {kEventProcessAccess, 98, EXT_OK, kPid, u""},
      {kEventProcessAccess, 99, EXT_OK, 0, u"C:\\o"},
      {kEventProcessAccess, 100, EXT_OK, 0, u"C:\\second"},
      {kEventKernelKind1, 1, EXT_UNSUPPORTED, 0, u""},
      {kEventKernelKind1, 2, EXT_UNSUPPORTED, 0, u""},
  };
  for (const Case& c : cases) {
    Decision d(c.type, u"C:\\o");
    Build(d);
    std::uint32_t number = 0;
    std::u16string text;
    const int status = c.text.empty() ? GetU32(&CUserPluginMgr::GetEventInfo, c.code, &number)
                                      : GetText(&CUserPluginMgr::GetEventInfo, c.code, &text);
    EXPECT_EQ(status, c.status) << "type " << c.type << " code " << c.code;
    EXPECT_EQ(number, c.number) << "type " << c.type << " code " << c.code;
    EXPECT_EQ(text, c.text) << "type " << c.type << " code " << c.code;
    CUserPluginMgr::FreeQueryContext(&context_);
  }
  // Operations outside the tables have no class.
  Decision odd(kEventFile);
  odd.file.operation = 2;
  Build(odd);
  std::uint32_t number = 0;
  EXPECT_EQ(GetU32(&CUserPluginMgr::GetEventInfo, 1, &number), EXT_UNSUPPORTED);
}

TEST_F(QueryTest, ExactAndShortBuffersAndTheWrittenPointer) {
  Decision d(kEventFile, u"C:\\abc");
  Build(d);
  char16_t buffer[8] = {};
  std::uint32_t written = 0;
  std::uint32_t needed = 0;
  EXPECT_EQ(CUserPluginMgr::GetEventInfo(&context_, 64, buffer, 13, &written, &needed), EXT_BUFFER_TOO_SMALL);
  EXPECT_EQ(needed, 14u);
  EXPECT_EQ(written, 0u);
  EXPECT_EQ(buffer[0], 0);
  EXPECT_EQ(CUserPluginMgr::GetEventInfo(&context_, 64, nullptr, 14, &written, &needed), EXT_BUFFER_TOO_SMALL);
  EXPECT_EQ(CUserPluginMgr::GetEventInfo(&context_, 64, buffer, 14, &written, nullptr), EXT_OK);
  EXPECT_EQ(written, 14u);
  EXPECT_EQ(std::u16string(buffer), u"C:\\abc");
  EXPECT_EQ(CUserPluginMgr::GetEventInfo(&context_, 64, buffer, 14, nullptr, &needed), EXT_BAD_POINTER);
  EXPECT_EQ(CUserPluginMgr::GetProcessInfo(&context_, 0, 3, buffer, 14, nullptr, &needed), EXT_BAD_POINTER);
  EXPECT_EQ(CUserPluginMgr::GetResultInfo(&context_, 0, buffer, 14, nullptr, &needed), EXT_BAD_POINTER);
}

TEST_F(QueryTest, ProcessPropertiesBySlot) {
  Decision d(kEventFile, u"C:\\data\\file.bin");
  ObjectInfo* subject = d.subject();
  subject->driver_process_key = 99;
  subject->command_text = u"app.exe /x";
  subject->file_kind = 3;
  ASSERT_EQ(subject->AddAncestor(u"C:\\tools\\shell.exe", 0), 0);
  ASSERT_EQ(subject->AddAncestor(u"C:\\tools\\marked.exe", object_flags::kAncestorMark), 0);
  subject->parent->parent->file_kind = 5;
  Build(d);
  struct Case {
    std::int32_t index;
    std::int32_t property;
    int status;
    std::uint32_t number;
    std::u16string text;
  } cases[] = {
      {0, 3, EXT_OK, 0, u"C:\\data\\file.bin"},
      {1, 3, EXT_OK, 0, u"C:\\data\\file.bin"},  // indexes 0 and 1 both read the object
      {2, 3, EXT_OK, 0, u"C:\\tools\\app.exe"},
      {2, 13, EXT_OK, 0, u"app.exe"},
      {2, 7, EXT_OK, 99, u""},
      {2, 9, EXT_OK, 0, u"app.exe /x"},
      {2, 12, EXT_OK, 0, u"app.exe /x"},
      {2, 0, EXT_OK, 3, u""},
      {2, 17, EXT_OK, 0, u"C:\\tools\\marked.exe"},
      {2, 18, EXT_OK, 5, u""},
      {0, 17, EXT_NO_MARKED_ANCESTOR, 0, u"-"},
      {2, 16, EXT_UNSUPPORTED, 0, u""},
      {2, 19, EXT_UNSUPPORTED, 0, u""},
      {2, -1, EXT_UNSUPPORTED, 0, u""},
      {3, 3, EXT_EMPTY_SLOT, 0, u"-"},
      {6, 3, EXT_BAD_INDEX, 0, u"-"},
      {-1, 3, EXT_BAD_INDEX, 0, u"-"},
  };
  for (const Case& c : cases) {
    char16_t buffer[300] = {};
    std::uint32_t written = 0;
    const int status = CUserPluginMgr::GetProcessInfo(&context_, c.index, c.property, buffer, sizeof buffer, &written, nullptr);
    EXPECT_EQ(status, c.status) << c.index << "/" << c.property;
    if (status != EXT_OK) continue;
    if (c.text.empty()) {
      std::uint32_t n = 0;
      std::memcpy(&n, buffer, 4);
      EXPECT_EQ(n, c.number) << c.index << "/" << c.property;
    } else {
      EXPECT_EQ(std::u16string(buffer), c.text) << c.index << "/" << c.property;
    }
  }
  char16_t buffer[4] = {};
  std::uint32_t written = 0;
  EXPECT_EQ(CUserPluginMgr::GetProcessInfo(&context_, 2, 8, buffer, sizeof buffer, &written, nullptr), EXT_OK);
  EXPECT_EQ(written, 2u);  // the reserved text: its NUL only
}

TEST_F(QueryTest, ResultFieldsAndSets) {
  Decision d(kEventFile, u"C:\\o");
  d.match.level = 3;
  d.match.kind = kMatchPrompt;
  d.match.cloud_flags = 0x30000000u;
  d.match.prompted = 1;
  d.match.post_pass_verdict = 1;
  d.match.cloud_result_kind = 6;
  d.match.objects->cloud_value = 12;
  std::int32_t firewall = 1;
  host_.firewall_flag = &firewall;
  Build(d);
  struct Case {
    std::int32_t code;
    int status;
    std::uint32_t number;
  } numbers[] = {
      {0, EXT_OK, 3}, {1, EXT_OK, kMatchPrompt}, {2, EXT_OK, 1}, {3, EXT_OK, 3001}, {4, EXT_NOT_READABLE, 0},
      {5, EXT_OK, 1}, {7, EXT_UNSUPPORTED, 0}, {8, EXT_NO_CHOICE_STORE, 0}, {9, EXT_OK, 1},
      {17, EXT_OK, 1}, {18, EXT_OK, 1}, {19, EXT_OK, 2}, {20, EXT_OK, 6}, {21, EXT_OK, 12}, {22, EXT_UNSUPPORTED, 0},
  };
  for (const Case& c : numbers) {
    std::uint32_t value = 0;
    EXPECT_EQ(GetU32(&CUserPluginMgr::GetResultInfo, c.code, &value), c.status) << c.code;
    EXPECT_EQ(value, c.number) << c.code;
  }
  std::u16string text;
  EXPECT_EQ(GetText(&CUserPluginMgr::GetResultInfo, 6, &text), EXT_OK);
  EXPECT_EQ(text, u"Drivers");
  EXPECT_EQ(GetText(&CUserPluginMgr::GetResultInfo, 16, &text), EXT_OK);
  EXPECT_EQ(text, u"notify");  // no tip text yet: the item's notifyType
  EXPECT_EQ(CUserPluginMgr::SetResultInfo(&context_, 16, u"careful", 0), EXT_OK);
  EXPECT_EQ(GetText(&CUserPluginMgr::GetResultInfo, 16, &text), EXT_OK);
  EXPECT_EQ(text, u"careful");
  EXPECT_EQ(CUserPluginMgr::SetResultInfo(&context_, 16, nullptr, 0), EXT_BAD_POINTER);

  const std::int32_t five = 5;
  EXPECT_EQ(CUserPluginMgr::SetResultInfo(&context_, 0, &five, 4), EXT_OK);
  EXPECT_EQ(d.match.level, 5);
  EXPECT_EQ(CUserPluginMgr::SetResultInfo(&context_, 1, &five, 2), EXT_BAD_SIZE);
  EXPECT_EQ(CUserPluginMgr::SetResultInfo(&context_, 1, nullptr, 4), EXT_OK);
  EXPECT_EQ(d.match.kind, kMatchPrompt);
  const std::int32_t zero = 0;
  EXPECT_EQ(CUserPluginMgr::SetResultInfo(&context_, 4, &zero, 4), EXT_ZERO_VALUE);
  EXPECT_EQ(CUserPluginMgr::SetResultInfo(&context_, 4, nullptr, 4), EXT_ZERO_VALUE);
  EXPECT_EQ(CUserPluginMgr::SetResultInfo(&context_, 4, &five, 4), EXT_OK);  // no request: not answered
  EXPECT_EQ(CUserPluginMgr::SetResultInfo(&context_, 2, &five, 4), EXT_UNSUPPORTED);
}

TEST_F(QueryTest, ATipTextIsReadNoFurtherThanItsBuffer) {
  Decision d;
  Build(d);
  struct Case {
    std::u16string buffer;  // exactly the bytes handed in
    std::uint32_t size;
    std::u16string tip;
  };
  const Case cases[] = {
      {u"unterminated", 24, u"unterminated"},          // the whole buffer, nothing past it
      {std::u16string(u"cut\0after", 9), 18, u"cut"},  // up to the NUL
      {u"longer", 6, u"lon"},                          // a size shorter than the text
      {std::u16string(u"sized\0", 6), 0, u"sized"},    // size 0: a terminated text
  };
  for (const Case& c : cases) {
    const auto bytes = std::make_unique<char16_t[]>(c.buffer.size());
    std::copy(c.buffer.begin(), c.buffer.end(), bytes.get());
    EXPECT_EQ(CUserPluginMgr::SetResultInfo(&context_, 16, bytes.get(), c.size), EXT_OK) << c.size;
    EXPECT_EQ(d.match.tip_text, c.tip) << c.size;
  }
}

// Set code 4 ends the watchdog's timing of the request; when the watchdog has already answered
// the driver for it, the extension learns so (14).
TEST_F(QueryTest, EndRequestAfterTheWatchdogAnswered) {
  Decision d;
  Build(d);
  int status = 0;
  {
    watchdog_testing::RequestAnsweredByWatchdog answered;
    ASSERT_TRUE(answered.started());
    const std::int32_t one = 1;
    status = CUserPluginMgr::SetResultInfo(&context_, 4, &one, 4);
  }
  EXPECT_EQ(status, EXT_ALREADY_ANSWERED);
}

TEST_F(QueryTest, ReplyStreakThroughCode19) {
  Decision d(kEventFile, u"C:\\o");
  Build(d);
  const std::int32_t block = 1, allow = 0, forget = -1, other = 2;
  std::uint32_t value = 0;
  EXPECT_EQ(CUserPluginMgr::SetResultInfo(&context_, 19, &block, 4), EXT_OK);
  EXPECT_EQ(GetU32(&CUserPluginMgr::GetResultInfo, 19, &value), EXT_OK);
  EXPECT_EQ(value, 2u);  // one reply is no streak yet
  EXPECT_EQ(CUserPluginMgr::SetResultInfo(&context_, 19, &block, 4), EXT_OK);
  EXPECT_EQ(GetU32(&CUserPluginMgr::GetResultInfo, 19, &value), EXT_OK);
  EXPECT_EQ(value, 1u);
  int streak = 0;
  EXPECT_EQ(host_.GetReplyStreak(u"C:\\tools\\app.exe", &streak), 0);  // the tray handler sees it
  EXPECT_EQ(streak, 1);
  EXPECT_EQ(CUserPluginMgr::SetResultInfo(&context_, 19, &allow, 4), EXT_OK);
  EXPECT_EQ(GetU32(&CUserPluginMgr::GetResultInfo, 19, &value), EXT_OK);
  EXPECT_EQ(value, 2u);  // another value starts again
  EXPECT_EQ(CUserPluginMgr::SetResultInfo(&context_, 19, &allow, 4), EXT_OK);
  EXPECT_EQ(CUserPluginMgr::SetResultInfo(&context_, 19, &forget, 4), EXT_OK);
  EXPECT_EQ(GetU32(&CUserPluginMgr::GetResultInfo, 19, &value), EXT_OK);
  EXPECT_EQ(value, 2u);
  EXPECT_EQ(CUserPluginMgr::SetResultInfo(&context_, 19, &other, 4), EXT_NOT_AVAILABLE);
  EXPECT_EQ(CUserPluginMgr::SetResultInfo(&context_, 19, &block, 3), EXT_BAD_SIZE);
  d.subject()->path.clear();
  EXPECT_EQ(CUserPluginMgr::SetResultInfo(&context_, 19, &block, 4), EXT_NOT_AVAILABLE);
  EXPECT_EQ(GetU32(&CUserPluginMgr::GetResultInfo, 19, &value), EXT_NOT_AVAILABLE);
  d.subject()->path = std::u16string(261, u'a');
  EXPECT_EQ(CUserPluginMgr::SetResultInfo(&context_, 19, &block, 4), EXT_BAD_POINTER);
}

TEST_F(QueryTest, UserChoiceSetThenGet) {
  Decision d(kEventRegistry, u"C:\\run\\me.exe");
  Build(d);
  const std::int32_t allow_always = 2, block_always = 3, once = 1;
  EXPECT_EQ(CUserPluginMgr::SetResultInfo(&context_, 8, &allow_always, 4), EXT_NO_CHOICE_STORE);
  OneChoiceStore store;
  host_.user_choices = &store;
  std::uint32_t value = 0;
  EXPECT_EQ(GetU32(&CUserPluginMgr::GetResultInfo, 8, &value), EXT_NO_USER_CHOICE);
  EXPECT_EQ(CUserPluginMgr::SetResultInfo(&context_, 8, &once, 4), EXT_BAD_CHOICE);
  EXPECT_EQ(CUserPluginMgr::SetResultInfo(&context_, 8, nullptr, 4), EXT_BAD_CHOICE);
  EXPECT_EQ(CUserPluginMgr::SetResultInfo(&context_, 8, &allow_always, 4), EXT_OK);
  EXPECT_EQ(store.subject, u"C:\\tools\\app.exe");
  EXPECT_EQ(store.group, u"Drivers");
  EXPECT_EQ(store.object, u"C:\\run\\me.exe");  // a registry event: the value data
  EXPECT_EQ(store.type, 2);
  EXPECT_EQ(GetU32(&CUserPluginMgr::GetResultInfo, 8, &value), EXT_OK);
  EXPECT_EQ(value, 0u);
  EXPECT_EQ(CUserPluginMgr::SetResultInfo(&context_, 8, &block_always, 4), EXT_OK);
  EXPECT_EQ(GetU32(&CUserPluginMgr::GetResultInfo, 8, &value), EXT_OK);
  EXPECT_EQ(value, 1u);
  store.refuse = true;
  EXPECT_EQ(CUserPluginMgr::SetResultInfo(&context_, 8, &block_always, 4), EXT_NO_USER_CHOICE);
  host_.user_choices = nullptr;
}

TEST_F(QueryTest, AChoiceTextIsCutWhereACharacterEnds) {
  // 258 ASCII letters and an "é" take 260 UTF-8 bytes: the record's 259 cannot hold the "é", so
  // it is dropped whole instead of leaving its first byte.
  Decision d(kEventRegistry, u"C:\\run\\me.exe");
  const std::u16string source = std::u16string(258, u'a') + u"\u00e9";
  std::copy(source.begin(), source.end(), d.registry.image_path);
  d.registry.image_path[source.size()] = 0;
  Build(d);
  OneChoiceStore store;
  host_.user_choices = &store;
  const std::int32_t allow_always = 2;
  EXPECT_EQ(CUserPluginMgr::SetResultInfo(&context_, 8, &allow_always, 4), EXT_OK);
  EXPECT_EQ(store.subject, std::u16string(258, u'a'));
  host_.user_choices = nullptr;
}

}  // namespace
