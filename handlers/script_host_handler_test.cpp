// ScriptHostHandler: the program behind converters and script hosts becomes the acting process;
// CmdLineTargetHandler: the file a listed program was told to open; DriverProcessListHandler
// and ProcessTreeHandler on their gates.
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/bulwark.h"
#include "engine/hips_event.h"
#include "engine/match_context.h"
#include "engine/object_info.h"
#include "foundation/codec/driver_events.h"
#include "foundation/sys/process_query_setup.h"
#include "handlers/process_rule_handlers.h"
#include "handlers/process_tree_handler.h"
#include "platform/kernel/kernel_protect_driver.h"
#include "platform/win/files.h"
#include "platform/win/handles.h"
#include "platform/win/machine.h"
#include "platform/win/processes.h"
#include "policy/filter_list.h"
#include "policy/hips_policy.h"
#include "policy/monitor_item.h"
#include "scan/cache_manger.h"
#include "scan/file_attr_record.h"

namespace {

constexpr char16_t kScriptHostId[] = u"{ADF5A842-D1F8-4262-9F25-4F0A44F57B2A}";
constexpr char16_t kCmdLineTargetId[] = u"{9CD9A294-658E-4559-B17E-32807826A1F6}";
constexpr char16_t kWord[] = u"C:\\Program Files\\Office\\WINWORD.EXE";
constexpr char16_t kCmd[] = u"C:\\Windows\\System32\\cmd.exe";
constexpr char16_t kWscript[] = u"C:\\Windows\\System32\\wscript.exe";
constexpr char16_t kExplorer[] = u"C:\\Windows\\explorer.exe";
constexpr char16_t kScript[] = u"C:\\Users\\User\\Documents\\macro.vbs";

void MakeFile(const std::u16string& path) {
  for (std::size_t slash = path.find(u'\\', 3); slash != std::u16string::npos; slash = path.find(u'\\', slash + 1)) {
    win::CreateDirectoryW(path.substr(0, slash).c_str(), nullptr);
  }
  win::HANDLE f = win::CreateFileW(path.c_str(), win::GENERIC_WRITE, 0, nullptr, win::CREATE_ALWAYS,
                                   win::FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(f, win::INVALID_HANDLE_VALUE);
  win::DWORD written = 0;
  win::WriteFile(f, "x", 1, &written, nullptr);
  win::CloseHandle(f);
}

class ProcessHandlersTest : public testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    machine_->os().is_64bit = GetParam();
    ForgetProcessQueryFacts();
    MakeFile(kScript);
  }
  void TearDown() override { ForgetProcessQueryFacts(); }

  void Process(std::uint32_t pid, std::uint32_t parent, const std::u16string& image,
               const std::u16string& command_line = {}) {
    win::ProcessRecord r;
    r.process_id = pid;
    r.parent_process_id = parent;
    r.image_path = image;
    r.command_line = command_line.empty() ? u"\"" + image + u"\"" : command_line;
    win::MachineProcesses(*machine_).Add(r);
  }
  void List(const char16_t* action_id, const std::u16string& name, const std::u16string& files) {
    rule_.actionId = action_id;
    std::u16string params;
    std::size_t start = 0;
    while (start <= files.size()) {
      const std::size_t bar = std::min(files.find(u'|', start), files.size());
      params += u"<param fileName=\"" + files.substr(start, bar - start) + u"\"/>";
      start = bar + 1;
    }
    rule_.SetFilterList(name, CreateFilterList(u"<ext-param name=\"" + name + u"\">" + params + u"</ext-param>",
                                               action_id, name)
                                  .release());
  }
  void ScriptLists(const std::u16string& suffixes = u".vbs|.js") {
    List(kScriptHostId, u"convertlist", std::u16string(kCmd) + u"|" + kWscript);
    List(kScriptHostId, u"scriptHostList", kWscript);
    List(kScriptHostId, u"scriptSuffixList", suffixes);
    List(kScriptHostId, u"Topproc", kExplorer);
  }
  // A file write by `pid` running `image`; the handler's view of the acting process afterwards.
  struct Acting {
    std::u16string path;
    std::u16string subject;
    std::int32_t subject_key = 0;
    std::uint32_t subject_flags = 0;
  };
  Acting RunScriptHost(std::uint32_t pid, const std::u16string& image) {
    DriverEventType3 record{};
    record.process_id = pid;
    std::char_traits<char16_t>::copy(record.image_path, image.c_str(), image.size());
    HipsEvent event;
    event.type = kEventFile;
    event.record = &record;
    MatchContext match;
    match.objects = new EventObjectSet();
    match.objects->objects[1] = new ObjectInfo(kRoleSubject, image, static_cast<std::int32_t>(pid));
    int verdict = -1;
    EXPECT_EQ(ScriptHostHandler(&rule_, &item_, engine_.get(), &event, &verdict, &match), 0);
    EXPECT_EQ(verdict, -1);
    ObjectInfo* subject = match.objects->objects[1];
    return {record.image_path, subject->path, subject->cache_key, subject->flags};
  }

  win::ScopedMachine machine_;
  std::unique_ptr<CBulwark> engine_ = std::make_unique<CBulwark>();
  HipsPolicy policy_;
  HipsRule rule_{7, &policy_};
  MonitorItem item_;
};

TEST_P(ProcessHandlersTest, ScriptHostChainsNameTheProgramBehindThem) {
  ScriptLists();
  Process(1000, 4, kExplorer);
  Process(3120, 1000, kWord);
  Process(3200, 3120, kCmd);
  Process(3300, 3200, kWscript, std::u16string(u"wscript.exe \"") + kScript + u"\"");
  // Under the word processor: the word processor is the acting process.
  Acting word = RunScriptHost(3300, kWscript);
  EXPECT_EQ(word.path, u"C:\\PROGRAM FILES\\OFFICE\\WINWORD.EXE");
  EXPECT_EQ(word.subject, word.path);
  EXPECT_EQ(word.subject_key, 3120);
  EXPECT_NE(word.subject_flags & object_flags::kPeImage, 0u);
  EXPECT_NE(word.subject_flags & object_flags::kVerify, 0u);

  // Under explorer (a Topproc): the script, process -1.
  Process(3200, 1000, kCmd);
  Acting script = RunScriptHost(3300, kWscript);
  EXPECT_EQ(script.path, u"C:\\USERS\\USER\\DOCUMENTS\\MACRO.VBS");
  EXPECT_EQ(script.subject_key, -1);

  // No listed suffix: the Topproc ends the walk without a change.
  ScriptLists(u".js");
  Acting unlisted = RunScriptHost(3300, kWscript);
  EXPECT_EQ(unlisted.path, kWscript);
  EXPECT_EQ(unlisted.subject_key, 3300);

  // An acting process that is no converter is left alone.
  ScriptLists();
  EXPECT_EQ(RunScriptHost(3120, kWord).path, kWord);
  // A script host without a command line ends the walk.
  Process(3400, 3120, kWscript, u" ");
  win::ProcessRecord blank;
  win::MachineProcesses(*machine_).Find(3400, &blank);
  blank.command_line.clear();
  win::MachineProcesses(*machine_).Add(blank);
  EXPECT_EQ(RunScriptHost(3400, kWscript).path, kWscript);
}

TEST_P(ProcessHandlersTest, BrokenAncestriesLeaveTheEventUnchanged) {
  ScriptLists();
  // cmd and wscript name each other as parents.
  Process(3200, 3300, kCmd);
  Process(3300, 3200, kWscript, std::u16string(u"wscript.exe ") + kScript);
  EXPECT_EQ(RunScriptHost(3300, kWscript).path, kWscript);

  // 65 converters between the script host and the word processor: past the 64 parents walked.
  // With 62 the walk reaches the word processor.
  for (std::uint32_t converters : {65u, 62u}) {
    Process(3120, 1000, kWord);
    std::uint32_t parent = 3120;
    for (std::uint32_t i = 0; i < converters; ++i) {
      Process(5000 + i, parent, kCmd);
      parent = 5000 + i;
    }
    Process(6000, parent, kWscript, std::u16string(u"wscript.exe ") + kScript);
    const Acting acting = RunScriptHost(6000, kWscript);
    EXPECT_EQ(acting.path, converters == 65 ? std::u16string(kWscript) : u"C:\\PROGRAM FILES\\OFFICE\\WINWORD.EXE")
        << converters;
  }
}

TEST_P(ProcessHandlersTest, CmdLineTargetNamesTheOpenedFileOnce) {
  rule_.actionId = kCmdLineTargetId;
  rule_.SetFilterList(u"getarglist", CreateFilterList(u"<ext-param name=\"getarglist\"><param fileName=\"WINWORD.EXE\"/>"
                                                      u"</ext-param>",
                                                      kCmdLineTargetId, u"getarglist")
                                         .release());
  Process(3120, 1000, kWord, std::u16string(u"\"") + kWord + u"\" /n " + kScript);
  DriverEventType0 record{};
  record.process_id = 3120;
  std::char_traits<char16_t>::copy(record.image_path, kWord, std::char_traits<char16_t>::length(kWord));
  HipsEvent event;
  event.type = kEventProcess;
  event.record = &record;
  int verdict = -1;
  EXPECT_EQ(CmdLineTargetHandler(&rule_, &item_, engine_.get(), &event, &verdict, nullptr), 0);
  EXPECT_EQ(std::u16string(event.target), kScript);
  // A target text already set is left alone.
  std::char_traits<char16_t>::copy(event.target, u"C:\\set.txt", 11);
  EXPECT_EQ(CmdLineTargetHandler(&rule_, &item_, engine_.get(), &event, &verdict, nullptr), 0);
  EXPECT_EQ(std::u16string(event.target), u"C:\\set.txt");
  // An unlisted program gets no target.
  event.target[0] = 0;
  std::char_traits<char16_t>::copy(record.image_path, kCmd, std::char_traits<char16_t>::length(kCmd) + 1);
  EXPECT_EQ(CmdLineTargetHandler(&rule_, &item_, engine_.get(), &event, &verdict, nullptr), 0);
  EXPECT_EQ(event.target[0], 0);
}

INSTANTIATE_TEST_SUITE_P(Bits, ProcessHandlersTest, testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Wow64" : "Native32"; });

TEST(AttributeWmiClient, TheProviderHostNamesItsClientThroughTheDriver) {
  win::ScopedMachine machine;
  auto driver = simkernel::KernelProtectDriver::Install(*machine);
  ASSERT_EQ(driver->Load(u"RKKSP"), win::ERROR_SUCCESS);
  simkernel::DriverSettings settings = driver->settings();
  settings.wmi_clients = {{2200, 3120}};
  driver->set_settings(settings);
  auto engine = std::make_unique<CBulwark>();
  engine->kernel_device_ = win::CreateFileW(u"\\\\.\\Global\\RKKSP", win::GENERIC_READ | win::GENERIC_WRITE,
                                            win::FILE_SHARE_READ, nullptr, win::OPEN_EXISTING,
                                            win::FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(engine->kernel_device_, win::INVALID_HANDLE_VALUE);
  std::u16string client_path = kWord;
  FileAttrRequest put;
  put.kind = kAttrObjectPath;
  put.object_path = &client_path;
  CCacheManger::Instance()->SetAttribute(3120, put);
  constexpr char16_t kProvider[] = u"C:\\Windows\\System32\\wbem\\WmiPrvSE.exe";

  struct Case {
    const char16_t* host_path;  // the engine's provider host path
    const char16_t* acting;
    std::uint32_t pid;
    bool named;
  };
  const Case cases[] = {
      {kProvider, u"c:\\windows\\system32\\WBEM\\wmiprvse.exe", 2200, true},
      {kProvider, kProvider, 2300, false},  // the driver knows no client
      {kProvider, kCmd, 2200, false},       // not the provider host
      {u"", u"", 2200, false},              // no provider path: an empty acting path is no provider
  };
  for (const Case& c : cases) {
    engine->wmi_provider_host_path_ = c.host_path;
    char16_t path[260] = {};
    std::char_traits<char16_t>::copy(path, c.acting, std::char_traits<char16_t>::length(c.acting));
    std::uint32_t pid = c.pid;
    MatchContext match;
    match.objects = new EventObjectSet();
    AttributeWmiClient(&match, path, engine.get(), &pid, 7001);
    EXPECT_EQ(std::u16string(path), c.named ? std::u16string(kWord) : std::u16string(c.acting)) << c.pid;
    EXPECT_EQ(pid, c.named ? 3120u : c.pid);
    EXPECT_EQ(match.objects->objects[1] != nullptr, c.named);
  }
  win::CloseHandle(engine->kernel_device_);
  engine->kernel_device_ = nullptr;
  CCacheManger::Instance()->RemoveObject(3120);
}

TEST(DriverProcessListHandler, DecidesAllowAndTellsNothingBeforeTheDrivers) {
  win::ScopedMachine machine;
  auto engine = std::make_unique<CBulwark>();
  HipsRule rule(3, nullptr);
  DriverEventType0 record{};
  HipsEvent event;
  event.type = kEventProcess;
  event.record = &record;
  int verdict = -1;
  EXPECT_EQ(DriverProcessListHandler(&rule, nullptr, engine.get(), &event, &verdict, nullptr), 1);
  EXPECT_EQ(verdict, -1);  // drivers not ready: untouched
  engine->driver_ready_ = 1;
  EXPECT_EQ(DriverProcessListHandler(&rule, nullptr, engine.get(), &event, &verdict, nullptr), 1);
  EXPECT_EQ(verdict, 0);
  EXPECT_EQ(DriverProcessListHandler(&rule, nullptr, engine.get(), &event, nullptr, nullptr), 1);
}

TEST(ProcessTreeHandler, DecidesWhenTheTargetIdIsAListedProcgroup) {
  win::ScopedMachine machine;
  constexpr char16_t kTreeId[] = u"{D3123750-6971-430c-8C90-33E5416A19BC}";
  HipsRule rule(40, nullptr);
  rule.actionId = kTreeId;
  rule.SetFilterList(u"fileInfoFilter",
                     CreateFilterList(u"<ext-param name=\"fileInfoFilter\"><param procgroup=\"3300\"/></ext-param>",
                                      kTreeId, u"fileInfoFilter")
                         .release());
  DriverEventType0 record{};
  record.operation = 5;
  record.process_id = 3300;
  HipsEvent event;
  event.type = kEventProcess;
  event.record = &record;
  int verdict = -1;
  struct Case {
    std::uint32_t operation, target;
    int result;
  };
  for (const Case& c : {Case{5, 3300, 1}, Case{5, 3301, 0}, Case{5, 0, 0}, Case{4, 3300, 0}}) {
    record.operation = c.operation;
    record.target_process_id = c.target;
    EXPECT_EQ(ProcessTreeHandler(&rule, nullptr, nullptr, &event, &verdict, nullptr), c.result) << c.target;
    EXPECT_EQ(verdict, -1);
  }
}

}  // namespace
