// The handlers that feed the report queue: the custom rules (which rule takes part, the
// operation-mask table, the patterns, when a match is reported) and the event reports by item.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "drivers/driver_mgr.h"
#include "engine/bulwark.h"
#include "engine/hips_event.h"
#include "engine/match_context.h"
#include "engine/object_info.h"
#include "engine/registries/network_cmd.h"
#include "foundation/codec/driver_events.h"
#include "handlers/other_rule_handlers.h"
#include "platform/win/machine.h"
#include "policy/monitor_item.h"
#include "scan/asyn_report_mgr.h"

namespace {

void CopyText(char16_t* field, const std::u16string& text) {
  std::memset(field, 0, kDriverTextBytes);
  std::memcpy(field, text.data(), std::min<std::size_t>(text.size(), kDriverTextUnits) * 2);
}

// The report queue runs for each test; the reports are read back as the items it remembers by
// process id.
class ReportQueueTest : public testing::Test {
 protected:
  ReportQueueTest() { CAsynReportMgr::Instance()->Start(); }
  ~ReportQueueTest() override { CAsynReportMgr::Instance()->Stop(); }

  static bool Reported(std::uint32_t pid, AsynReportItem* item = nullptr) {
    AsynReportItem scratch;
    return CAsynReportMgr::Instance()->RememberedItem(pid, item ? item : &scratch);
  }
  void ClearObjects() {
    if (match_.objects == nullptr) return;
    ClearEventObjects(match_.objects);
  }
  void SetObjects(ObjectInfo* object, ObjectInfo* subject, ObjectInfo* parent = nullptr) {
    ClearObjects();
    match_.objects = new EventObjectSet;
    match_.objects->objects[0] = object;
    match_.objects->objects[1] = subject;
    match_.objects->objects[2] = parent;
  }

  win::ScopedMachine machine_;
  MonitorItem item_;
  HipsEvent event_;
  MatchContext match_;
};

class CustomRuleHandlerTest : public ReportQueueTest {
 protected:
  CustomRuleHandlerTest() {
    engine_ = std::make_unique<CBulwark>();
    engine_->driver_mgr_ = new CDriverMgr(1, {});
    CNetworkCmd::Instance()->switch_8500.store(1);
    item_.id = 4000;
  }
  ~CustomRuleHandlerTest() override {
    CNetworkCmd::Instance()->switch_8500.store(0);
    delete engine_->driver_mgr_;
    engine_->driver_mgr_ = nullptr;
  }

  static CustomRule RegistryRule(std::uint32_t operation_mask) {
    CustomRule r;
    r.kind = 2;
    r.operation = operation_mask;
    r.process_name = u"setup*.exe";
    r.target = u"\\REGISTRY\\MACHINE\\SOFTWARE\\Run*";
    r.value_name = u"Auto*";
    r.mid = {{4000, 4010}};
    return r;
  }
  static CustomRule FileRule(std::uint32_t operation_mask) {
    CustomRule r;
    r.kind = 1;
    r.operation = operation_mask;
    r.process_name = u"*";
    r.target = u"C:\\Windows\\*.dll";
    r.second_value = 77;
    r.mid = {{0, 0}};
    return r;
  }
  // A registry event of `pid` in the HKEY_ form the decision gives the handlers.
  void RegistryEvent(std::uint32_t pid, std::uint32_t operation, const std::u16string& key = u"HKEY_LOCAL_MACHINE\\SOFTWARE\\RunOnce",
                     const std::u16string& value = u"AutoStart") {
    registry_ = {};
    registry_.operation = operation;
    registry_.process_id = pid;
    CopyText(registry_.image_path, u"C:\\Temp\\setup1.exe");
    CopyText(registry_.key_path, key);
    CopyText(registry_.value_name, value);
    CopyText(registry_.value_data, u"C:\\Temp\\x.exe");
    event_.type = kEventRegistry;
    event_.record = &registry_;
    event_.access_mask = 0x10;
    Subject(pid);
  }
  void FileEvent(std::uint32_t pid, std::uint32_t operation, const std::u16string& path = u"C:\\Windows\\evil.dll") {
    file_ = {};
    file_.operation = operation;
    file_.process_id = pid;
    CopyText(file_.image_path, u"C:\\Temp\\setup1.exe");
    CopyText(file_.file_path, path);
    event_.type = kEventFile;
    event_.record = &file_;
    event_.access_mask = 0x2;
    Subject(pid);
  }
  // An unsigned subject and an object, as the decision collects them.
  void Subject(std::uint32_t pid) {
    auto* subject = new ObjectInfo(kRoleSubject, u"C:\\Temp\\setup1.exe", static_cast<std::int32_t>(pid));
    SetObjects(new ObjectInfo(kRoleObject, u"C:\\Temp\\x.exe", -1), subject,
               new ObjectInfo(3, u"C:\\Windows\\explorer.exe", 1640));
  }
  int Run() { return CustomRuleHandler(nullptr, &item_, engine_.get(), &event_, nullptr, &match_); }

  std::unique_ptr<CBulwark> engine_;
  DriverEventType2 registry_{};
  DriverEventType3 file_{};
};

TEST_F(CustomRuleHandlerTest, TheRecordsOperationSelectsOneBitOfTheRulesMask) {
  struct Case {
    bool registry;
    std::uint32_t operation;
    std::uint32_t bit;  // 0: the operation matches no rule
  };
  const Case cases[] = {
      {true, 0, 0x10},  {true, 1, 0x40}, {true, 2, 0x80}, {true, 3, 0x100}, {true, 4, 0}, {true, 5, 0x1000000},
      {true, 6, 0},     {false, 0, 0x1}, {false, 1, 0x2}, {false, 2, 0x4},  {false, 3, 0x8},
      {false, 4, 0x8000}, {false, 5, 0},
  };
  std::uint32_t pid = 5000;
  for (const Case& c : cases) {
    // The bit alone matches; every other bit (all of them for an operation without one) does not.
    for (const bool with_bit : {true, false}) {
      SCOPED_TRACE(testing::Message() << (c.registry ? "registry" : "file") << " operation " << c.operation
                                      << (with_bit ? " with" : " without") << " its bit");
      const std::uint32_t mask = with_bit ? c.bit : ~c.bit;
      engine_->custom_rules_.Clear();
      if (c.registry) {
        engine_->custom_rules_.registry.push_back(RegistryRule(mask));
        RegistryEvent(++pid, c.operation);
      } else {
        engine_->custom_rules_.file.push_back(FileRule(mask));
        FileEvent(++pid, c.operation);
      }
      EXPECT_EQ(Run(), 0);
      EXPECT_EQ(Reported(pid), with_bit && c.bit != 0);
    }
  }
}

TEST_F(CustomRuleHandlerTest, EveryPatternMustMatchAndTheFirstMatchingRuleIsReported) {
  CustomRule other_item = RegistryRule(0x10);
  other_item.mid = {{5000, 5010}};
  CustomRule no_ranges = RegistryRule(0x10);
  no_ranges.mid.clear();
  engine_->custom_rules_.registry = {other_item, no_ranges, RegistryRule(0x10)};
  struct Case {
    const char16_t* key;
    const char16_t* value;
    bool reported;
  };
  const Case cases[] = {
      {u"HKEY_LOCAL_MACHINE\\SOFTWARE\\RunOnce", u"AutoStart", true},
      {u"hkey_local_machine\\software\\runonce", u"AUTOSTART", true},
      // Process and value name match, the key path does not: no match, nothing reported.
      {u"HKEY_LOCAL_MACHINE\\SOFTWARE\\Classes", u"AutoStart", false},
      {u"HKEY_LOCAL_MACHINE\\SOFTWARE\\RunOnce", u"Other", false},
      // The rule's kernel-form key does not match the kernel form itself.
      {u"\\REGISTRY\\MACHINE\\SOFTWARE\\RunOnce", u"AutoStart", false},
  };
  std::uint32_t pid = 6000;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << pid);
    RegistryEvent(++pid, 0, c.key, c.value);
    Run();
    AsynReportItem report;
    ASSERT_EQ(Reported(pid, &report), c.reported);
    if (!c.reported) continue;
    EXPECT_EQ(report.kind, CAsynReportMgr::kDetailedReport);
    EXPECT_EQ(report.item_id, 4000);
    EXPECT_EQ(report.subject_path, u"C:\\Temp\\setup1.exe");
    EXPECT_EQ(report.target, c.key);
    EXPECT_EQ(report.access_mask, 0x10);
    EXPECT_EQ(report.rule_value, 0);
    EXPECT_EQ(report.value_data, u"C:\\Temp\\x.exe");
    EXPECT_EQ(report.value_name, c.value);
    EXPECT_EQ(report.parent_path, u"C:\\Windows\\explorer.exe");
  }
  // A process the pattern does not name.
  RegistryEvent(++pid, 0);
  CopyText(registry_.image_path, u"C:\\Temp\\other.exe");
  match_.objects->objects[1]->SetPath(u"C:\\Temp\\other.exe");
  Run();
  EXPECT_FALSE(Reported(pid));
}

TEST_F(CustomRuleHandlerTest, ASignedSubjectIsReportedOnlyForAFlaggedObjectOrAReportingRule) {
  struct Case {
    std::int32_t subject_kind;
    std::int32_t object_kind;
    std::int32_t action;
    bool object;
    bool reported;
  };
  const Case cases[] = {
      {0, 0, 0, true, true},   {3, 0, 0, true, true},  {1, 0, 0, true, false}, {5, 0, 0, true, false},
      {1, 2, 0, true, true},   {5, 0, 1, true, true},  {0, 0, 0, false, false}, {0, 0, 1, false, true},
  };
  std::uint32_t pid = 7000;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.subject_kind << " " << c.object_kind << " " << c.action << " " << c.object);
    CustomRule rule = FileRule(0x2);
    rule.action = c.action;
    engine_->custom_rules_.file = {rule};
    FileEvent(++pid, 1);
    match_.objects->objects[1]->file_kind = c.subject_kind;
    match_.objects->objects[1]->flags |= 0x40000;
    match_.objects->objects[0]->file_kind = c.object_kind;
    if (!c.object) {
      delete match_.objects->objects[0];
      match_.objects->objects[0] = nullptr;
    }
    Run();
    AsynReportItem report;
    ASSERT_EQ(Reported(pid, &report), c.reported);
    if (!c.reported) continue;
    EXPECT_EQ(report.target, u"C:\\Windows\\evil.dll");
    EXPECT_EQ(report.rule_value, 77);
    EXPECT_EQ(report.subject_flag, 1);
    EXPECT_EQ(report.file_kind, c.subject_kind);
    EXPECT_EQ(report.value_data, u"");
    EXPECT_EQ(report.value_name, u"");
  }
}

TEST_F(CustomRuleHandlerTest, NothingWithoutTheSwitchTheDriverManagerOrARegistryOrFileEvent) {
  engine_->custom_rules_.file = {FileRule(0x2)};
  FileEvent(7100, 1);
  CNetworkCmd::Instance()->switch_8500.store(0);
  Run();
  EXPECT_FALSE(Reported(7100));
  CNetworkCmd::Instance()->switch_8500.store(1);
  CDriverMgr* mgr = engine_->driver_mgr_;
  engine_->driver_mgr_ = nullptr;
  Run();
  EXPECT_FALSE(Reported(7100));
  engine_->driver_mgr_ = mgr;
  event_.type = kEventProcessAccess;
  Run();
  EXPECT_FALSE(Reported(7100));
  event_.type = kEventFile;
  Run();
  EXPECT_TRUE(Reported(7100));
}

class EventReportHandlerTest : public ReportQueueTest {
 protected:
  int Run(std::int32_t item_id) {
    item_.id = item_id;
    return EventReportHandler(nullptr, &item_, nullptr, &event_, nullptr, &match_);
  }
};

TEST_F(EventReportHandlerTest, TheItemPicksTheReportsKindAndSecondPath) {
  struct Case {
    std::int32_t item;
    std::int32_t kind;
    const char16_t* target;
    const char16_t* subject;
  };
  const char16_t* app = u"C:\\Apps\\app.exe";
  const char16_t* object = u"C:\\Data\\doc.txt";
  const char16_t* marked = u"C:\\Apps\\plugin.dll";
  const Case cases[] = {
      {13010, 1, object, app}, {13011, 1, object, app}, {13012, 1, object, app}, {13020, 1, object, app},
      {13014, 2, marked, app}, {13015, 2, marked, app},
      {18600, 2, object, app},
      // Ids that no case names, inside the run too: a path report with the object.
      {13013, 2, object, app}, {13016, 2, object, app}, {500, 2, object, app},
  };
  std::uint32_t pid = 8000;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.item);
    auto* subject = new ObjectInfo(kRoleSubject, app, static_cast<std::int32_t>(++pid));
    subject->AddAncestor(u"C:\\Apps\\unmarked.dll", object_flags::kVerify);
    subject->AddAncestor(marked, object_flags::kVerify | object_flags::kAncestorMark);
    SetObjects(new ObjectInfo(kRoleObject, object, -1), subject);
    EXPECT_EQ(Run(c.item), 0);
    AsynReportItem report;
    ASSERT_TRUE(Reported(pid, &report));
    EXPECT_EQ(report.item_id, c.item);
    EXPECT_EQ(report.kind, c.kind);
    EXPECT_EQ(report.target, c.target);
    EXPECT_EQ(report.subject_path, c.subject);
  }
}

TEST_F(EventReportHandlerTest, AMissingObjectOrAncestorGivesAnEmptyTextAndNoSubjectNoReport) {
  SetObjects(nullptr, new ObjectInfo(kRoleSubject, u"C:\\a.exe", 8100));
  Run(13010);
  AsynReportItem report;
  ASSERT_TRUE(Reported(8100, &report));
  EXPECT_EQ(report.target, u"");
  SetObjects(nullptr, new ObjectInfo(kRoleSubject, u"C:\\a.exe", 8101));
  Run(13014);
  ASSERT_TRUE(Reported(8101, &report));
  EXPECT_EQ(report.target, u"");
  SetObjects(new ObjectInfo(kRoleObject, u"C:\\o.txt", -1), nullptr);
  EXPECT_EQ(Run(13010), 0);
  EXPECT_FALSE(Reported(0));
  EXPECT_FALSE(Reported(0xFFFFFFFFu));
}

}  // namespace
