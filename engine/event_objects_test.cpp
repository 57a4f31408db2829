#include <string>

#include <gtest/gtest.h>

#include "engine/bulwark.h"
#include "engine/decision_test_support.h"
#include "engine/match_context.h"
#include "engine/object_info.h"
#include "foundation/codec/driver_events.h"
#include "foundation/text/fixed_text.h"
#include "foundation/sys/system_folders.h"
#include "platform/win/files.h"
#include "platform/win/handles.h"
#include "platform/win/machine.h"
#include "platform/win/processes.h"
#include "platform/win/registry.h"

namespace {

using event_road_testing::EngineUnderTest;
using namespace object_flags;

// Members are initialised in declaration order: engine is taken from t, so it has to stay below
// it.
class EventObjects : public ::testing::Test {
 protected:
  // Collects the objects of `event` for a monitor item; the context keeps them.
  int Collect(HipsEvent* event, std::int32_t item_id, std::int32_t verify_mask = 0, std::int32_t chain = 0) {
    // With the default arguments no verify flag is set and no ancestor is walked, so a test names
    // just the settings it is about.
    EngineRule rule;
    rule.id = item_id;
    rule.item.id = item_id;
    rule.item.CloudValidItem = verify_mask;
    rule.item.ProcChain = chain;
    // The collector returns 0 for a context without an object set, and it fills slots 0 and 1 only
    // while they are null. Preparing before each collection provides for both.
    match.Prepare(rule.item);
    return engine->CollectEventObjects(&match, event, &rule);
  }
  // The index is one below the level: slot 2 holds level 3, the direct parent. The pointer is
  // borrowed from the set.
  ObjectInfo* Slot(int i) { return match.objects->objects[i]; }

  // The event points at the fixture's one registry record, so building a second event also changes
  // what the first one reads. Collect from an event before making the next.
  HipsEvent RegistryEvent(const std::u16string& data, const std::u16string& key = u"\\REGISTRY\\MACHINE\\K") {
    KVStringUtils::CopyToFixed(registry.image_path, u"C:\\bin\\reg.exe");
    KVStringUtils::CopyToFixed(registry.key_path, key);
    KVStringUtils::CopyToFixed(registry.value_data, data);
    registry.process_id = 44;
    HipsEvent e;
    e.type = kEventRegistry;
    e.record = &registry;
    return e;
  }

  // Creates an empty file so that Exists() holds for the path. ASSERT needs a function returning
  // void, and a failure here leaves this helper, not the calling test.
  static void Touch(const char16_t* path) {
    win::HANDLE f = win::CreateFileW(path, win::GENERIC_WRITE, 0, nullptr, win::CREATE_ALWAYS,
                                     win::FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(f, win::INVALID_HANDLE_VALUE);
    win::CloseHandle(f);
  }

  win::ScopedMachine machine;
  EngineUnderTest t;
  CBulwark* engine = t.engine();
  MatchContext match;
  DriverEventType2 registry{};
};

// Item 4101 takes its value data as a command line, so the object is the program part alone,
// without quotes and without "-run".
TEST_F(EventObjects, RegistryValueDataBecomesTheObject) {
  HipsEvent e = RegistryEvent(u"\"C:\\Program Files\\App\\app.exe\" -run");
  ASSERT_EQ(Collect(&e, 4101), 1);
  EXPECT_EQ(Slot(0)->path, u"C:\\Program Files\\App\\app.exe");
  EXPECT_EQ(Slot(0)->command_text, u"C:\\Program Files\\App\\app.exe");
  EXPECT_EQ(Slot(0)->role, kRoleObject);
  EXPECT_EQ(Slot(1)->path, u"C:\\bin\\reg.exe");
  EXPECT_EQ(Slot(1)->cache_key, 44);

  // Item 4000 is not a command-line item: the same data stays whole as the command text, while the
  // path is still sought inside it.
  ASSERT_EQ(Collect(&e, 4000), 1);
  EXPECT_EQ(Slot(0)->command_text, u"\"C:\\Program Files\\App\\app.exe\" -run");
  // Registry events name no target process, so the object keeps the default id -1.
  EXPECT_EQ(Slot(0)->cache_key, -1);
}

TEST_F(EventObjects, NtFormDataAndTheKeyOfItem4105) {
  HipsEvent nt = RegistryEvent(u"\\??\\C:\\x.sys");
  ASSERT_EQ(Collect(&nt, 4000), 1);
  EXPECT_EQ(Slot(0)->command_text, u"\\\\?\\C:\\x.sys");

  match.Prepare(MonitorItem());
  // With empty value data the item id decides. Item 4105 takes the key path as its object; item
  // 4106 has no object text, so slot 0 stays null while the call still returns 1 and collects the
  // subject.
  HipsEvent empty = RegistryEvent(u"", u"\\REGISTRY\\MACHINE\\SOFTWARE\\Key");
  ASSERT_EQ(Collect(&empty, 4105), 1);
  EXPECT_EQ(Slot(0)->path, u"\\REGISTRY\\MACHINE\\SOFTWARE\\Key");
  match.Prepare(MonitorItem());
  ASSERT_EQ(Collect(&empty, 4106), 1);
  EXPECT_EQ(Slot(0), nullptr);
  EXPECT_NE(Slot(1), nullptr);
}

TEST_F(EventObjects, ProgramsOfTheOtherAntivirusProductAreNotDecidedSaveForSomeItems) {
  win::HKEY key = nullptr;
  ASSERT_EQ(win::RegCreateKeyExW(win::HKEY_LOCAL_MACHINE, u"SOFTWARE\\Corvanne\\antivirus", 0, nullptr, 0,
                                 win::KEY_ALL_ACCESS, nullptr, &key, nullptr),
            win::ERROR_SUCCESS);
  const std::u16string folder = u"C:\\Program Files\\Corvanne\\";
  ASSERT_EQ(win::RegSetValueExW(key, u"ProgramPath", 0, win::REG_SZ, reinterpret_cast<const win::BYTE*>(folder.c_str()),
                                static_cast<win::DWORD>((folder.size() + 1) * 2)),
            win::ERROR_SUCCESS);
  win::RegCloseKey(key);
  ForgetOtherAntivirusFolder();
  DriverEventType0 process{};
  KVStringUtils::CopyToFixed(process.image_path, u"c:\\program files\\corvanne\\scan.exe");
  KVStringUtils::CopyToFixed(process.target_image_path, u"C:\\victim.exe  ");
  process.process_id = 10;
  process.target_process_id = 11;
  HipsEvent e;
  e.type = kEventProcess;
  e.record = &process;
  EXPECT_EQ(Collect(&e, 500), 0);
  match.Prepare(MonitorItem());
  ASSERT_EQ(Collect(&e, 2801), 1);
  EXPECT_EQ(Slot(0)->path, u"C:\\victim.exe");  // trailing blanks trimmed
  EXPECT_EQ(Slot(0)->cache_key, 11);
  match.Prepare(MonitorItem());
  EXPECT_EQ(Collect(&e, 1150), 1);
  ForgetOtherAntivirusFolder();
}

// Supplies the chain 100, 90, 80, 70, with process 100 as the subject of a file event. Of the
// ancestors, 90 and 80 have files on disk.
class Ancestry : public EventObjects {
 protected:
  void SetUp() override {
    win::Processes& table = win::MachineProcesses(*machine);
    auto add = [&](win::DWORD pid, win::DWORD parent, const std::u16string& image) {
      win::ProcessRecord r;
      r.process_id = pid;
      r.parent_process_id = parent;
      r.image_path = image;
      table.Add(r);
    };
    add(100, 90, u"C:\\Apps\\child.exe");
    add(90, 80, u"C:\\Apps\\parent.exe");
    add(80, 70, u"C:\\Windows\\explorer.exe");
    add(70, 0, u"C:\\Windows\\system32\\winlogon.exe");
    win::CreateDirectoryW(u"C:\\Apps", nullptr);
    win::CreateDirectoryW(u"C:\\Windows", nullptr);
    // An ancestor gets the verify flag only if its file exists, and the directories must be there
    // before the files can be created.
    Touch(u"C:\\Apps\\parent.exe");
    Touch(u"C:\\Windows\\explorer.exe");
    KVStringUtils::CopyToFixed(file.image_path, u"C:\\Apps\\child.exe");
    KVStringUtils::CopyToFixed(file.file_path, u"C:\\data.txt");
    // The walk starts from this id, not from the image path.
    file.process_id = 100;
    event.type = kEventFile;
    event.record = &file;
  }
  DriverEventType3 file{};
  HipsEvent event;
};

TEST_F(Ancestry, TheChainFillsSlotsAndFindsTheParentLevel) {
  // The walk looks paths up in upper case, so entries of this set and of the ignore list must be
  // stored that way.
  engine->parent_processes_.insert(u"C:\\WINDOWS\\EXPLORER.EXE");
  ASSERT_EQ(Collect(&event, 500, /*verify mask=*/0, /*ProcChain=*/4), 1);
  ASSERT_NE(Slot(2), nullptr);
  ASSERT_NE(Slot(3), nullptr);
  EXPECT_EQ(Slot(4), nullptr);
  EXPECT_EQ(Slot(2)->path, u"C:\\Apps\\parent.exe");
  EXPECT_EQ(Slot(2)->role, 3);
  EXPECT_EQ(Slot(2)->cache_key, 90);
  EXPECT_EQ(Slot(3)->path, u"C:\\Windows\\explorer.exe");
  // The level is stored less one: explorer.exe is found at level 4, which gives 3, also its slot
  // index.
  EXPECT_EQ(match.objects->parent_level, 3u);
  EXPECT_EQ(match.objects->chain_depth, 4u);
}

TEST_F(Ancestry, TheItemsChainDepthBoundsTheWalk) {
  // The table holds three ancestors of the subject (90, 80, 70); 70 has no parent.
  struct Case {
    std::int32_t proc_chain;
    std::uint32_t depth;
    int ancestors;
  } cases[] = {{-1, 0, 0}, {2, 2, 0}, {3, 3, 1}, {5, 5, 3}, {9, 6, 3}};
  // Depth 2 is below the first ancestor level, 3. Depth 5 covers levels 3 to 5 and finds all three
  // ancestors; 9 is cut to 6, and the walk ends at level 6 because process 70 has no parent.
  for (const Case& c : cases) {
    match.Prepare(MonitorItem());
    ASSERT_EQ(Collect(&event, 500, 0, c.proc_chain), 1) << c.proc_chain;
    EXPECT_EQ(match.objects->chain_depth, c.depth) << c.proc_chain;
    int filled = 0;
    for (int slot = 2; slot < 6; ++slot) filled += Slot(slot) != nullptr ? 1 : 0;
    EXPECT_EQ(filled, c.ancestors) << c.proc_chain;
  }
}

TEST_F(Ancestry, VerifyMaskSixVerifiesTheSubjectUnlessIgnoredBehindAVerifiedParent) {
  // Mask 6 is binary 110: bit 1 asks for the subject, bit 2 for level 3, and bit 0, the object, is
  // clear.
  ASSERT_EQ(Collect(&event, 500, 6, 3), 1);
  EXPECT_TRUE(Slot(1)->flags & kVerify);
  EXPECT_TRUE(Slot(2)->flags & kVerify);  // exists, not ignored
  EXPECT_EQ(Slot(0)->flags & kVerify, 0u);

  // Under mask 6 the subject loses its flag when two things hold together: its path is ignored and
  // an ancestor was verified.
  engine->ignore_list_.insert(u"C:\\APPS\\CHILD.EXE");
  match.Prepare(MonitorItem());
  ASSERT_EQ(Collect(&event, 500, 6, 3), 1);
  EXPECT_EQ(Slot(1)->flags & kVerify, 0u);

  // With an ignored parent, nothing upstream is verified and the subject stays verified.
  engine->ignore_list_.insert(u"C:\\APPS\\PARENT.EXE");
  match.Prepare(MonitorItem());
  ASSERT_EQ(Collect(&event, 500, 6, 3), 1);
  EXPECT_EQ(Slot(2)->flags & kVerify, 0u);
  EXPECT_TRUE(Slot(1)->flags & kVerify);

  // Masks 2 and 3 verify the subject whatever the lists say; mask 1 verifies only the object.
  match.Prepare(MonitorItem());
  // Both paths are still in the ignore list here, which shows that mask 3 does not consult it for
  // the subject.
  ASSERT_EQ(Collect(&event, 500, 3, 0), 1);
  EXPECT_TRUE(Slot(1)->flags & kVerify);
  EXPECT_TRUE(Slot(0)->flags & kVerify);
  match.Prepare(MonitorItem());
  ASSERT_EQ(Collect(&event, 500, 1, 0), 1);
  EXPECT_EQ(Slot(1)->flags & kVerify, 0u);
}

TEST_F(EventObjects, NoObjectSetMeansNoDecision) {
  HipsEvent e = RegistryEvent(u"x");
  // The rule can stay at its defaults, because the missing set is noticed before the item is read.
  EngineRule rule;
  MatchContext bare;  // never prepared: no set
  EXPECT_EQ(engine->CollectEventObjects(&bare, &e, &rule), 0);
}

}  // namespace
