// The handlers that prepare the event: the "#1#" prefix of the second path, the mark bit, the
// security-level filter, the server configuration and the thread's initiating module.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "engine/feature_switches.h"
#include "engine/hips_event.h"
#include "engine/match_context.h"
#include "engine/object_info.h"
#include "foundation/codec/driver_events.h"
#include "handlers/other_rule_handlers.h"
#include "platform/win/machine.h"
#include "policy/filter_list.h"
#include "policy/hips_policy.h"
#include "policy/monitor_item.h"

namespace {

// Fills the 260 units of `field` with `text`, terminated only when it is shorter.
void Fill(char16_t* field, const std::u16string& text) {
  std::memset(field, 0, kDriverTextBytes);
  std::memcpy(field, text.data(), std::min<std::size_t>(text.size(), kDriverTextUnits) * 2);
}
std::u16string Read(const char16_t* field) {
  std::size_t n = 0;
  while (n < kDriverTextUnits && field[n] != 0) ++n;
  return std::u16string(field, n);
}

TEST(PathPrefixFixHandlerTest, OnlyTheSecondPathOfRegistryFileAndProcessAccessRecordsLosesThePrefix) {
  DriverEventType0 process{};
  DriverEventType1 kind1{};
  DriverEventType2 registry{};
  DriverEventType3 file{};
  DriverEventType5 access{};
  struct Road {
    std::int32_t type;
    void* record;
    char16_t* field;  // the path a "#1#" could stand in
    bool fixed;
  };
  // Types 0 and 1 keep a process id or the middle of a path at that place: their paths are left.
  const Road roads[] = {
      {kEventProcess, &process, process.target_image_path, false},
      {kEventKernelKind1, &kind1, kind1.path, false},
      {kEventRegistry, &registry, registry.key_path, true},
      {kEventFile, &file, file.file_path, true},
      {kEventProcessAccess, &access, access.target_image_path, true},
  };
  for (const Road& road : roads) {
    for (const std::size_t length : {std::size_t{3}, std::size_t{20}, std::size_t{259}, std::size_t{260}}) {
      SCOPED_TRACE(testing::Message() << "type " << road.type << ", " << length << " characters");
      const std::u16string path = u"#1#" + std::u16string(length - 3, u'p');
      Fill(road.field, path);
      HipsEvent event;
      event.type = road.type;
      event.record = road.record;
      EXPECT_EQ(PathPrefixFixHandler(nullptr, nullptr, nullptr, &event, nullptr, nullptr), 0);
      // A path that fills its 260 units has no terminator and is left as it is.
      const bool fixed = road.fixed && length < 260;
      EXPECT_EQ(Read(road.field), fixed ? path.substr(3) : path);
    }
  }
  // Only a leading prefix goes.
  Fill(file.file_path, u"C:\\#1#x");
  HipsEvent event;
  event.type = kEventFile;
  event.record = &file;
  PathPrefixFixHandler(nullptr, nullptr, nullptr, &event, nullptr, nullptr);
  EXPECT_EQ(Read(file.file_path), u"C:\\#1#x");
}

TEST(MarkEventHandlerTest, MarksTheEventUnlessTheCloudFlagsSayNot) {
  MatchContext match;
  match.objects = new EventObjectSet;
  EXPECT_EQ(MarkEventHandler(nullptr, nullptr, nullptr, nullptr, nullptr, &match), 0);
  EXPECT_EQ(match.objects->flags & 1u, 1u);
  match.objects->flags = 0;
  match.cloud_flags = 0x20000000;
  MarkEventHandler(nullptr, nullptr, nullptr, nullptr, nullptr, &match);
  EXPECT_EQ(match.objects->flags & 1u, 0u);
}

TEST(SecFilterHandlerTest, OnlyAnAllowingEntryForTheLevelDecidesProcessAndFileEvents) {
  constexpr char16_t kSecFilter[] = u"{928E9683-B534-474a-AE7A-0F704E7308EA}";
  HipsRule rule{1, nullptr};
  rule.actionId = kSecFilter;
  rule.SetFilterList(u"secFilter",
                     CreateFilterList(u"<ext-param name=\"secFilter\"><param secLevel=\"1\" action=\"0\"/>"
                                      u"<param secLevel=\"2\" action=\"1\"/></ext-param>",
                                      kSecFilter, u"secFilter")
                         .release());
  MonitorItem item;
  item.id = 1002;
  struct Case {
    std::int32_t type;
    std::int32_t level;
    int result;
  };
  const Case cases[] = {
      {kEventProcess, 1, 1}, {kEventFile, 1, 1}, {kEventFile, 2, 0}, {kEventFile, 3, 0},
      {kEventRegistry, 1, 0}, {kEventProcessAccess, 1, 0},
  };
  for (const Case& c : cases) {
    HipsEvent event;
    event.type = c.type;
    MatchContext match;
    match.level = c.level;
    int verdict = 7;
    EXPECT_EQ(SecFilterHandler(&rule, &item, nullptr, &event, &verdict, &match), c.result) << c.type << " " << c.level;
    EXPECT_EQ(verdict, c.result ? 0 : 7);
  }
}

TEST(ServerConfigHandlerTest, AllowsAnEventWithAnActingProcessAndAlwaysDecides) {
  win::ScopedMachine machine;
  MatchContext match;
  match.objects = new EventObjectSet;
  int verdict = 3;
  EXPECT_EQ(ServerConfigHandler(nullptr, nullptr, nullptr, nullptr, &verdict, &match), 1);
  EXPECT_EQ(verdict, 3);
  match.objects->objects[1] = new ObjectInfo(kRoleSubject, u"C:\\a.exe", 10);
  EXPECT_EQ(ServerConfigHandler(nullptr, nullptr, nullptr, nullptr, &verdict, &match), 1);
  EXPECT_EQ(verdict, 0);
}

// The initiator lookup of the tests: one module for every thread.
const char16_t* g_initiator = nullptr;
bool FakeInitiator(std::uint32_t, std::uint32_t, std::u16string* path) {
  if (g_initiator == nullptr) return false;
  *path = g_initiator;
  return true;
}

int ChainDepth(const ObjectInfo& record) {
  int depth = 0;
  for (const ObjectInfo* r = record.parent; r != nullptr; r = r->parent) ++depth;
  return depth;
}

TEST(InitiatorModuleHandlerTest, TheInitiatingModuleJoinsTheChainUnlessItIsTheSubjectOrTheChainIsFull) {
  ObjectInfo subject(kRoleSubject, u"C:\\Apps\\app.exe", 300);
  g_initiator = u"c:\\apps\\APP.EXE";  // the program itself, in another case
  EXPECT_EQ(AddInitiatingModule(&subject, 300, 3000, &FakeInitiator), -1);
  EXPECT_EQ(ChainDepth(subject), 0);
  g_initiator = nullptr;  // nothing found
  EXPECT_EQ(AddInitiatingModule(&subject, 300, 3000, &FakeInitiator), -1);

  g_initiator = u"C:\\Apps\\plugin.dll";
  ASSERT_EQ(AddInitiatingModule(&subject, 300, 3000, &FakeInitiator), 0);
  ASSERT_NE(subject.parent, nullptr);
  EXPECT_EQ(subject.parent->path, u"C:\\Apps\\plugin.dll");
  EXPECT_EQ(subject.parent->flags & 0x1100u, 0x1100u);
  for (int i = 0; i < 3; ++i) subject.AddAncestor(u"C:\\x" + std::u16string(1, char16_t(u'0' + i)) + u".dll", 0);
  ASSERT_EQ(ChainDepth(subject), 4);
  EXPECT_EQ(AddInitiatingModule(&subject, 300, 3000, &FakeInitiator), 1);
  EXPECT_EQ(ChainDepth(subject), 4);
  g_initiator = nullptr;
}

TEST(InitiatorModuleHandlerTest, TheHandlerWorksOnlyWhileItsSwitchIsOnAndNeedsAThreadAndAProcess) {
  win::ScopedMachine machine;
  DriverEventType3 record{};
  record.thread_id = 3000;
  record.process_id = 0;
  HipsEvent event;
  event.type = kEventFile;
  event.record = &record;
  MatchContext match;
  match.objects = new EventObjectSet;
  match.objects->objects[1] = new ObjectInfo(kRoleSubject, u"C:\\Apps\\app.exe", 300);
  // Off, process 0, thread 0: the process helper is never asked; with both it finds no such
  // process on this machine. Nothing joins the chain in any case.
  EXPECT_EQ(InitiatorModuleHandler(nullptr, nullptr, nullptr, &event, nullptr, &match), 0);
  SetFeatureWordBits(1, 0x2, true);
  EXPECT_EQ(InitiatorModuleHandler(nullptr, nullptr, nullptr, &event, nullptr, &match), 0);
  record.process_id = 300;
  record.thread_id = 0;
  EXPECT_EQ(InitiatorModuleHandler(nullptr, nullptr, nullptr, &event, nullptr, &match), 0);
  record.thread_id = 3000;
  EXPECT_EQ(InitiatorModuleHandler(nullptr, nullptr, nullptr, &event, nullptr, &match), 0);
  SetFeatureWordBits(1, 0x2, false);
  EXPECT_EQ(match.objects->objects[1]->parent, nullptr);
}

}  // namespace
