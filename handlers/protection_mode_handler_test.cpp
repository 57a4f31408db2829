// The protection-mode handler: the object path kept by process id, and the object's file name
// switching the mode.
#include "handlers/protection_mode_handler.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "engine/hips_client_mode.h"
#include "engine/match_context.h"
#include "engine/object_info.h"
#include "platform/win/machine.h"
#include "scan/cache_manger.h"

namespace {

std::map<std::int32_t, std::u16string> g_paths;

// Keeps the first path of a key, as the attribute cache does.
void RecordPath(std::int32_t key, const std::u16string& path) { g_paths.emplace(key, path); }

TEST(ProtectionModeHandlerTest, StoresThePathOfAProcessAndSwitchesOnItsName) {
  struct Case {
    const char16_t* path;
    std::int32_t key;
    bool stored;
    std::int32_t mode_after;
  };
  const Case cases[] = {
      {u"C:\\Sandbox\\SandboxieDcomLaunch.exe", 2200, true, 4},
      {u"C:\\Tools\\sandboxiedcomlaunch.EXE", -1, false, 4},  // a file object: no key, mode still switched
      {u"C:\\Windows\\notepad.exe", 1876, true, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    win::ScopedMachine machine;
    HipsClientMode::Instance()->mode.store(1);
    g_paths.clear();
    ObjectInfo object(1, c.path, c.key);
    ApplyProtectionMode(&object, &RecordPath);
    EXPECT_EQ(g_paths.count(c.key), c.stored ? 1u : 0u);
    if (c.stored) {
      EXPECT_EQ(g_paths[c.key], c.path);
    }
    EXPECT_EQ(HipsClientMode::Instance()->mode.load(), c.mode_after);
  }
  HipsClientMode::Instance()->mode.store(1);
}

TEST(ProtectionModeHandlerTest, WithoutAnObjectRecordNothingHappensAndTheResultIsZero) {
  win::ScopedMachine machine;
  HipsClientMode::Instance()->mode.store(1);
  MatchContext match;
  EXPECT_EQ(ProtectionModeHandler(nullptr, nullptr, nullptr, nullptr, nullptr, &match), 0);
  EventObjectSet set;
  match.objects = &set;
  EXPECT_EQ(ProtectionModeHandler(nullptr, nullptr, nullptr, nullptr, nullptr, &match), 0);
  match.objects = nullptr;
  EXPECT_EQ(HipsClientMode::Instance()->mode.load(), 1);

  // Through the built-in store, with a listed program: 0, and the mode switched.
  auto* set2 = new EventObjectSet;
  set2->objects[0] = new ObjectInfo(1, u"C:\\P\\MalwareDefender.exe", 300);
  match.objects = set2;
  EXPECT_EQ(ProtectionModeHandler(nullptr, nullptr, nullptr, nullptr, nullptr, &match), 0);
  EXPECT_EQ(HipsClientMode::Instance()->mode.load(), 4);
  HipsClientMode::Instance()->mode.store(1);

  // The attribute cache has the path under the process id, and keeps it when another comes.
  std::u16string stored;
  EXPECT_NE(CCacheManger::Instance()->GetObjectPath(300, &stored), 0u);
  EXPECT_EQ(stored, u"C:\\P\\MalwareDefender.exe");
  delete set2->objects[0];
  set2->objects[0] = new ObjectInfo(1, u"C:\\Q\\other.exe", 300);
  ProtectionModeHandler(nullptr, nullptr, nullptr, nullptr, nullptr, &match);
  EXPECT_NE(CCacheManger::Instance()->GetObjectPath(300, &stored), 0u);
  EXPECT_EQ(stored, u"C:\\P\\MalwareDefender.exe");
  CCacheManger::Instance()->RemoveObject(300);
}

}  // namespace
