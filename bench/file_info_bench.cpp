// The file-information database on the decision road: a hit of ReadVersionInfo and of
// ReadSignerName against reading the six version strings from the file's version resource, on
// one and on eight threads (items per second are calls of wall time).
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "engine/feature_switches.h"
#include "platform/libs/tessel/path_helper.h"
#include "platform/win/files.h"
#include "platform/win/handles.h"
#include "platform/win/machine.h"
#include "platform/win/pe_test_image.h"
#include "platform/win/version_info.h"
#include "scan/file_info_db.h"

namespace {

constexpr char16_t kTool[] = u"C:\\Tools\\App.exe";

// One machine for the whole program: a PE with a version resource, its facts stored.
struct World {
  // The machine is declared before the database, so the database is destroyed first, while the
  // machine still exists.
  win::Machine machine;
  FileInfoDb db;
  World() {
    win::SetCurrentMachine(&machine);
    win::CreateDirectoryW(u"C:\\Tools", nullptr);
    // These six strings are what the hit benchmark counts: its check for a map of size 6 must
    // change along with this list.
    const std::vector<std::uint8_t> image = pe_testing::PeImage(pe_testing::VersionBlock(
        {{u"CompanyName", u"Kelmory"}, {u"FileDescription", u"Sample tool"}, {u"ProductName", u"Tools"},
         {u"ProductVersion", u"1.2.3"}, {u"FileVersion", u"1.2.3.4"}, {u"OriginalFilename", u"App.exe"}}));
    win::HANDLE f = win::CreateFileW(kTool, win::GENERIC_WRITE, 0, nullptr, win::CREATE_ALWAYS,
                                     win::FILE_ATTRIBUTE_NORMAL, nullptr);
    win::DWORD done = 0;
    win::WriteFile(f, image.data(), static_cast<win::DWORD>(image.size()), &done, nullptr);
    win::CloseHandle(f);
    std::u16string folder = std::u16string(fshelper::PathHelper::GetAppDataFolder()) + u"Varnholt";
    // CreateDirectoryW makes one level at a time, so each parent is created in turn. The search
    // starts at index 3 to skip the root: for C:\A\B\Varnholt the loop makes C:\A and C:\A\B, and
    // the call after it makes the last folder.
    for (std::size_t cut = folder.find(u'\\', 3); cut != std::u16string::npos; cut = folder.find(u'\\', cut + 1)) {
      win::CreateDirectoryW(folder.substr(0, cut).c_str(), nullptr);
    }
    win::CreateDirectoryW(folder.c_str(), nullptr);
    // The switch is set before the database is opened and filled. The store replaces the whole
    // word, so every other switch in word 0 is cleared.
    g_feature_switch_words[0].store(kFileInfoCacheSwitchBit);
    db.Open();
    db.WriteSignerName(kTool, u"Kelmory Ltd");
    // What is stored comes from the file's own resource, so the cached and the uncached benchmark
    // deliver the same strings.
    db.WriteVersionInfo(kTool, ReadResource(), 0);
  }

  // Does the full uncached work on each call: size, block, then one query per name. A file without
  // a version resource gives size 0 and an empty map; a string that is missing or empty is left
  // out, so the map may hold fewer names than were asked for.
  static VersionMap ReadResource() {
    VersionMap map;
    win::DWORD handle = 0;
    const win::DWORD size = win::GetFileVersionInfoSizeW(kTool, &handle);
    std::vector<std::uint8_t> block(size);
    if (size == 0 || !win::GetFileVersionInfoW(kTool, handle, size, block.data())) return map;
    for (const char16_t* name : FileInfoDb::kVersionNames) {
      void* value = nullptr;
      win::UINT length = 0;
      // 040904b0 is the string table for language 0409 (US English) and code page 04b0 (1200,
      // Unicode). The first query is the prefix plus a name, such as
      // \StringFileInfo\040904b0\CompanyName; a resource with another table would yield nothing.
      const std::u16string query = std::u16string(u"\\StringFileInfo\\040904b0\\") + name;
      if (win::VerQueryValueW(block.data(), query.c_str(), &value, &length) && length > 0) {
        map[name] = static_cast<const char16_t*>(value);
      }
    }
    return map;
  }
};

World& TheWorld() {
  static World w;
  return w;
}

void BM_VersionResource(benchmark::State& state) {
  // Called before the loop so that building the world is not timed.
  TheWorld();
  for (auto _ : state) benchmark::DoNotOptimize(World::ReadResource());
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_VersionResource)->Threads(1)->Threads(8)->UseRealTime();

void BM_ReadVersionInfoHit(benchmark::State& state) {
  World& w = TheWorld();
  for (auto _ : state) {
    // A fresh map per iteration makes the size check prove that this very call delivered all six
    // strings.
    VersionMap map;
    int no_version = 0;
    if (!w.db.ReadVersionInfo(kTool, &map, &no_version) || map.size() != 6) state.SkipWithError("no hit");
    benchmark::DoNotOptimize(map);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ReadVersionInfoHit)->Threads(1)->Threads(8)->UseRealTime();

void BM_ReadSignerNameHit(benchmark::State& state) {
  World& w = TheWorld();
  for (auto _ : state) {
    // The length passed below must equal the size of this buffer, 259 characters.
    char16_t name[259] = {};
    if (!w.db.ReadSignerName(kTool, name, 259)) state.SkipWithError("no hit");
    benchmark::DoNotOptimize(name);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ReadSignerNameHit)->Threads(1)->Threads(8)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
