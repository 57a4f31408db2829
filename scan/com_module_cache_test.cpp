// The module cache over the engine stand-in: where the DLL is looked for, one entry per DLL
// with a count, unloading at the last release or after the idle time, and DLLs it refuses.
#include "scan/com_module_cache.h"

#include "platform/libs/com_server/test_file.h"
#include "platform/win/clock.h"
#include "platform/win/modules.h"
#include "scan/scan_test_support.h"
#include "scan/wex_engine_interfaces.h"

namespace {

using ComModuleCacheTest = ScanTest;

constexpr char16_t kBeside[] = u"C:\\Program Files\\Varnholt\\1.0.0.1\\WEXEng.dll";
constexpr char16_t kInProgramFolder[] = u"C:\\Program Files\\Varnholt\\WEXEng.dll";

bool Loaded(win::Machine& m) {
  win::DWORD error = 0;
  return m.modules().Find(u"WEXEng.dll", &error) != nullptr;
}

TEST_F(ComModuleCacheTest, TheDllBesideTheHostWinsOverTheProgramFolder) {
  ASSERT_TRUE(com_server::WriteMachineFile(kInProgramFolder, "stand-in"));
  EXPECT_EQ(ComModuleCache::BuildModulePath(u"WEXEng.dll"), kInProgramFolder);
  ASSERT_TRUE(com_server::WriteMachineFile(kBeside, "stand-in"));
  EXPECT_EQ(ComModuleCache::BuildModulePath(u"WEXEng.dll"), kBeside);
}

TEST_F(ComModuleCacheTest, OneEntryIsCountedAndFreedAtTheLastRelease) {
  win::HMODULE modules[4] = {};
  for (win::HMODULE& m : modules) {
    m = ComModuleCache::LoadModule(kInProgramFolder);
    ASSERT_NE(m, nullptr);
  }
  EXPECT_EQ(modules[0], modules[3]);
  EXPECT_EQ(ComModuleCache::EntryCount(), 1);
  EXPECT_EQ(ComModuleCache::References(modules[0]), 4);
  EXPECT_EQ(machine_->modules().ReferenceCount(modules[0]), 1) << "the DLL is loaded once";
  // The path compares without case.
  EXPECT_TRUE(ComModuleCache::IsModuleLoaded(u"c:\\program files\\varnholt\\wexeng.DLL", modules[0]));

  for (int i = 0; i < 3; ++i) ComModuleCache::ReleaseModule(modules[i]);
  EXPECT_TRUE(Loaded(*machine_));
  ComModuleCache::ReleaseModule(modules[3]);
  EXPECT_FALSE(Loaded(*machine_));
  EXPECT_EQ(ComModuleCache::EntryCount(), 0);
  ComModuleCache::ReleaseModule(modules[3]);  // no longer held: nothing happens
  ComModuleCache::ReleaseModule(nullptr);
}

TEST_F(ComModuleCacheTest, RefusedLoads) {
  // A path too long for 260 characters.
  const std::u16string long_path = u"C:\\" + std::u16string(260, u'a') + u"\\WEXEng.dll";
  EXPECT_EQ(ComModuleCache::LoadModule(long_path), nullptr);
  // A DLL without DllCanUnloadNow is freed again.
  wexeng::Register(*machine_, /*can_unload_now=*/false);
  EXPECT_EQ(ComModuleCache::LoadModule(kInProgramFolder), nullptr);
  EXPECT_FALSE(Loaded(*machine_));
  EXPECT_EQ(ComModuleCache::EntryCount(), 0);
  // No such DLL.
  EXPECT_EQ(ComModuleCache::LoadModule(u"C:\\Program Files\\Varnholt\\Nothing.dll"), nullptr);
}

TEST_F(ComModuleCacheTest, AnIdleDllIsReapedOnlyAfterItsDeadlineAlsoAcrossTheTickWrap) {
  // 3 s before the 32-bit tick count wraps: the deadline (now + 5 s) lies past the wrap.
  machine_->clock().SetManual(0xFFFFFFFFull - 3000);
  ComModuleSlot slot{nullptr};
  ASSERT_EQ(ComModuleCache::EnsureModule(&slot, kInProgramFolder), win::S_OK);
  win::IClassFactory* factory = nullptr;
  ASSERT_EQ(ComModuleCache::GetClassObject(slot.load(), CLSID_WEXEngine, &factory), win::S_OK);
  // The last release while an object lives: the DLL refuses to unload and stays listed.
  ComModuleCache::ReleaseModuleSlot(&slot);
  EXPECT_EQ(slot.load(), nullptr);
  EXPECT_TRUE(Loaded(*machine_));
  factory->Release();

  ComModuleCache::ReapIdleModules();  // sets the deadline, past the wrap
  machine_->clock().Advance(1000);    // not wrapped yet: numerically above the deadline
  ComModuleCache::ReapIdleModules();  // before the deadline: sets it again
  EXPECT_TRUE(Loaded(*machine_)) << "the deadline compares modulo 2^32";
  machine_->clock().Advance(5001);
  ComModuleCache::ReapIdleModules();
  EXPECT_FALSE(Loaded(*machine_));
  EXPECT_EQ(ComModuleCache::EntryCount(), 0);
}

TEST_F(ComModuleCacheTest, EnsureModuleAndCreateInstance) {
  ComModuleSlot slot{nullptr};
  IWEXEngine* engine = nullptr;
  EXPECT_EQ(ComModuleCache::CreateInstance(kInProgramFolder, &slot, CLSID_WEXEngine, IID_IWEXEngine, nullptr),
            win::E_POINTER);
  ASSERT_EQ(ComModuleCache::CreateInstance(kInProgramFolder, &slot, CLSID_WEXEngine, IID_IWEXEngine,
                                           reinterpret_cast<void**>(&engine)),
            win::S_OK);
  // A filled slot holding another path's module is refused.
  EXPECT_EQ(ComModuleCache::EnsureModule(&slot, u"C:\\Other\\WEXEng.dll"), win::E_FAIL);
  EXPECT_EQ(ComModuleCache::EnsureModule(&slot, kInProgramFolder), win::S_OK);
  EXPECT_EQ(ComModuleCache::References(slot.load()), 1);
  // A refused class object: the module stays in the slot.
  wexeng::Faults faults;
  faults.refuse_class_object = true;
  wexeng::SetFaults(faults);
  win::IUnknown* second = nullptr;
  EXPECT_EQ(ComModuleCache::CreateInstance(kInProgramFolder, &slot, CLSID_WEXEngine, IID_IWEXEngine,
                                           reinterpret_cast<void**>(&second)),
            win::CLASS_E_CLASSNOTAVAILABLE);
  EXPECT_EQ(second, nullptr);
  EXPECT_NE(slot.load(), nullptr);
  engine->Release();
  ComModuleCache::ReleaseModuleSlot(&slot);
  EXPECT_FALSE(Loaded(*machine_));
}

}  // namespace
