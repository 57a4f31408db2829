#include "platform/win/modules.h"

#include <atomic>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/win/files.h"
#include "platform/win/known_folders.h"
#include "platform/win/last_error.h"
#include "platform/win/machine.h"
#include "platform/win/os_version.h"

namespace win {
namespace {

int StandIn() { return 7; }
int OtherStandIn() { return 8; }

using IntFn = int (*)();

int Call(HMODULE module, const char* name) {
  auto fn = reinterpret_cast<IntFn>(GetProcAddress(module, name));
  return fn ? fn() : -1;
}

// `machine_` is built and made current before each test body and put back afterwards, so
// registrations and files do not carry over between tests.
class ModulesTest : public ::testing::Test {
 protected:
  // Copies the test shared object into the sandbox under a Windows path.
  void Install(const std::u16string& windows_path) {
    CreateDirectoryW(windows_path.substr(0, windows_path.find_last_of(u'\\')).c_str(), nullptr);
    auto host = HostPathOf(windows_path);
    // A failed ASSERT here returns from Install only; the calling test records the failure and
    // continues.
    ASSERT_TRUE(host);
    // Creates any missing parent folders on the host side, since CreateDirectoryW makes just one
    // level.
    std::filesystem::create_directories(host->parent_path());
    std::filesystem::copy_file(WIN_TEST_EXTENSION_PATH, *host, std::filesystem::copy_options::overwrite_existing);
  }
  ScopedMachine machine_;
};

TEST_F(ModulesTest, RegisteredLibrariesComeBeforeTheDisk) {
  Install(ProductProgramFolder() + u"Ext.dll");
  RegisterModule(u"Ext.dll", {{"ExtensionAnswer", ExportOf(&StandIn)}});
  HMODULE h = LoadLibraryW(u"ext");
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(Call(h, "ExtensionAnswer"), 7);  // the stand-in, not the shared object
  ASSERT_TRUE(FreeLibrary(h));
  // The different case and the extension must lead to the same registration as "Ext.dll" above.
  ASSERT_TRUE(UnregisterModule(u"EXT.DLL"));
  h = LoadLibraryW(u"Ext.dll");
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(Call(h, "ExtensionAnswer"), 42);  // now the real one through dlopen
  EXPECT_EQ(GetProcAddress(h, "NoSuchExport"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_PROC_NOT_FOUND);
  ASSERT_TRUE(FreeLibrary(h));
}

TEST_F(ModulesTest, BareNamesResolveInTheProgramFolderOnly) {
  Install(u"C:\\Windows\\system32\\Elsewhere.dll");
  EXPECT_EQ(LoadLibraryW(u"Elsewhere.dll"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);
  HMODULE h = LoadLibraryW(u"C:\\WINDOWS\\System32\\elsewhere.dll");  // a full path maps
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(Call(h, "ExtensionAnswer"), 42);
  char16_t path[MAX_PATH];
  ASSERT_GT(GetModuleFileNameW(h, path, MAX_PATH), 0u);
  // The reported path keeps the spelling used for the load, not the one the file was installed
  // under.
  EXPECT_EQ(std::u16string(path), u"C:\\WINDOWS\\System32\\elsewhere.dll");
  FreeLibrary(h);

  // The host file may carry ".so" after the DLL's name; a name without extension gets ".dll".
  Install(ProductProgramFolder() + u"plugins\\Plugin.dll.so");
  // "Plugin" becomes "Plugin.dll", which does not exist, so the loader falls back to
  // "Plugin.dll.so".
  h = LoadLibraryW((ProductProgramFolder() + u"plugins\\Plugin").c_str());
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(Call(h, "ExtensionAnswer"), 42);
  FreeLibrary(h);

  // The file exists, so the lookup succeeds and the failure comes from dlopen. That is why the
  // expected error is not the one for a missing module.
  std::ofstream(*HostPathOf(ProductProgramFolder() + u"NotElf.dll")) << "MZ but not a shared object";
  EXPECT_EQ(LoadLibraryW(u"NotElf.dll"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_BAD_EXE_FORMAT);
  // A path that climbs above the drive root is reported like any missing module.
  EXPECT_EQ(LoadLibraryW(u"C:\\..\\escape.dll"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);
  EXPECT_EQ(LoadLibraryW(u""), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST_F(ModulesTest, ReferenceCountsFollowTheWindowsLoader) {
  int unloads = 0;
  RegisterModule(u"Ostler.dll", {{"Create", ExportOf(&StandIn)}}, [&] { ++unloads; });
  // No such file is installed: for a registered library only the file name matters, so the next
  // load by bare name finds the same instance.
  HMODULE a = LoadLibraryW(u"C:\\Program Files\\Varnholt\\antivirus\\Ostler.dll");
  HMODULE b = LoadLibraryW(u"OSTLER");
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a, b);
  EXPECT_EQ(machine_->modules().ReferenceCount(a), 2);
  EXPECT_EQ(GetModuleHandleW(u"ostler.dll"), a);
  ASSERT_TRUE(FreeLibrary(a));
  EXPECT_EQ(unloads, 0);
  ASSERT_TRUE(FreeLibrary(b));
  EXPECT_EQ(unloads, 1);
  // Using `a` after the unload is fine because a handle is only a lookup key.
  EXPECT_EQ(machine_->modules().ReferenceCount(a), 0);
  EXPECT_EQ(GetProcAddress(a, "Create"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);
  EXPECT_FALSE(FreeLibrary(a));
  EXPECT_EQ(GetModuleHandleW(u"Ostler.dll"), nullptr);
  HMODULE again = LoadLibraryW(u"Ostler.dll");
  EXPECT_NE(again, a);  // an unloaded module's handle never comes back
  FreeLibrary(again);

  // A shared object is closed at 0 and mapped afresh by the next load.
  Install(ProductProgramFolder() + u"Ext.dll");
  HMODULE e = LoadLibraryW(u"Ext.dll");
  EXPECT_EQ(LoadLibraryW(u"EXT.DLL"), e);
  // The count is expected to live in the shared object, so 1 and then 2 show that both calls reach
  // the same mapping.
  EXPECT_EQ(Call(e, "ExtensionCallCount"), 1);
  EXPECT_EQ(Call(e, "ExtensionCallCount"), 2);
  FreeLibrary(e);
  FreeLibrary(e);
  EXPECT_EQ(machine_->modules().ReferenceCount(e), 0);

  // The built-ins stay loaded whatever is freed.
  HMODULE k = GetModuleHandleW(u"kernel32.dll");
  ASSERT_NE(k, nullptr);
  // This load raises the count to 2, so the first free below returns it to 1 and the second meets
  // the pinned minimum.
  EXPECT_EQ(LoadLibraryW(u"C:\\Windows\\system32\\KERNEL32.DLL"), k);
  EXPECT_TRUE(FreeLibrary(k));
  EXPECT_TRUE(FreeLibrary(k));
  EXPECT_EQ(GetModuleHandleW(u"kernel32"), k);
  EXPECT_NE(GetModuleHandleW(u"ntdll.dll"), nullptr);
}

TEST_F(ModulesTest, ExportsCanBeRemovedOrReplacedOneAtATime) {
  RegisterModule(u"Vellumry.dll", {{"Init", ExportOf(&StandIn)}, {"AddLog", ExportOf(&StandIn)}});
  HMODULE h = LoadLibraryW(u"Vellumry.dll");
  ASSERT_TRUE(RemoveModuleExport(u"vellumry", "AddLog"));
  EXPECT_EQ(GetProcAddress(h, "AddLog"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_PROC_NOT_FOUND);
  EXPECT_EQ(Call(h, "Init"), 7);
  // The export is already gone, so there is nothing left to remove.
  EXPECT_FALSE(RemoveModuleExport(u"vellumry", "AddLog"));
  ASSERT_TRUE(machine_->modules().SetExport(u"Vellumry.dll", "Init", ExportOf(&OtherStandIn)));
  EXPECT_EQ(Call(h, "Init"), 8);
  // A replaced registration is what the next load gets, once the loaded one is gone.
  RegisterModule(u"Vellumry.dll", {{"UnInit", ExportOf(&StandIn)}});
  // This load adds a second reference to the old instance, which is why two frees are needed
  // before the new registration can take effect.
  EXPECT_EQ(LoadLibraryW(u"Vellumry.dll"), h);
  // The old instance has no "UnInit", so the helper gives -1 although the new registration offers
  // it.
  EXPECT_EQ(Call(h, "UnInit"), -1);
  FreeLibrary(h);
  FreeLibrary(h);
  h = LoadLibraryW(u"Vellumry.dll");
  EXPECT_EQ(Call(h, "UnInit"), 7);
  FreeLibrary(h);
  EXPECT_EQ(GetProcAddress(h, reinterpret_cast<LPCSTR>(1)), nullptr);  // ordinals are not simulated
}

TEST_F(ModulesTest, Kernel32FollowsTheMachinesFacts) {
  HMODULE k = GetModuleHandleW(u"kernel32");
  using IsWow64Fn = BOOL (*)(HANDLE, BOOL*);
  auto is_wow64 = reinterpret_cast<IsWow64Fn>(GetProcAddress(k, "IsWow64Process"));
  ASSERT_NE(is_wow64, nullptr);
  machine_->os().is_64bit = true;
  BOOL wow64 = FALSE;
  ASSERT_TRUE(is_wow64(GetCurrentProcess(), &wow64));
  EXPECT_TRUE(wow64);
  // The facts change while kernel32 is loaded, and the very next lookup must follow them.
  machine_->os().is_wow64_exported = false;
  EXPECT_EQ(GetProcAddress(k, "IsWow64Process"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_PROC_NOT_FOUND);
  EXPECT_NE(GetProcAddress(k, "Wow64DisableWow64FsRedirection"), nullptr);
  char16_t path[MAX_PATH];
  ASSERT_GT(GetModuleFileNameW(k, path, MAX_PATH), 0u);
  EXPECT_EQ(std::u16string(path), u"C:\\Windows\\system32\\kernel32.dll");
}

TEST_F(ModulesTest, ModuleFileNames) {
  char16_t path[MAX_PATH];
  const DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
  EXPECT_EQ(std::u16string(path, n), u"C:\\Program Files\\Varnholt\\1.0.0.1\\OrvRtp.exe");
  EXPECT_EQ(std::u16string(path), HostProgramPath());
  // A null name and the program's own file name both lead to the host module.
  EXPECT_EQ(GetModuleHandleW(nullptr), GetModuleHandleW(u"OrvRtp.exe"));
  char16_t small[8];
  // Eight places hold the seven characters of "C:\Prog" and the terminator; the result equals the
  // buffer size to signal truncation.
  EXPECT_EQ(GetModuleFileNameW(nullptr, small, 8), 8u);
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  EXPECT_EQ(std::u16string(small), u"C:\\Prog");
  RegisterModule(u"WEXCache.dll", {});
  HMODULE h = LoadLibraryW(u"WEXCache.dll");
  ASSERT_GT(GetModuleFileNameW(h, path, MAX_PATH), 0u);
  EXPECT_EQ(std::u16string(path), u"C:\\Program Files\\Varnholt\\WEXCache.dll");
  FreeLibrary(h);
  EXPECT_EQ(GetModuleFileNameW(h, path, MAX_PATH), 0u);
  EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);
}

TEST(BuiltinExports, AreOnEveryMachineBuiltAfterwards) {
  // Must run before the machine is built, because a loader copies the table in its constructor.
  // The fixture would build its machine too early, so this is a plain TEST. The export stays in
  // the process-wide table for later machines.
  AddBuiltinExport(u"advapi32.dll", "TestOnlyExport", ExportOf(&StandIn));
  ScopedMachine m;
  HMODULE h = LoadLibraryW(u"ADVAPI32");
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(Call(h, "TestOnlyExport"), 7);
  FreeLibrary(h);
}

TEST_F(ModulesTest, ConcurrentLoadsAndFrees) {
  int unloads = 0;
  RegisterModule(u"Busy.dll", {{"F", ExportOf(&StandIn)}}, [&] { ++unloads; });
  // This reference keeps the count at 1 or more while the threads run, so the handle stays the
  // same and the unload hook cannot fire early.
  HMODULE keep = LoadLibraryW(u"Busy.dll");
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 200; ++i) {
        HMODULE h = LoadLibraryW(u"Busy.dll");
        // The conditions stop at the first mismatch, which skips the free; such a failure would
        // then also show in the final reference count.
        if (h != keep || Call(h, "F") != 7 || !FreeLibrary(h)) ++wrong;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(wrong.load(), 0);
  // The 1600 load and free pairs must cancel out exactly, leaving only the reference held by
  // `keep`.
  EXPECT_EQ(machine_->modules().ReferenceCount(keep), 1);
  EXPECT_EQ(unloads, 0);
  FreeLibrary(keep);
  EXPECT_EQ(unloads, 1);
}

}  // namespace
}  // namespace win
