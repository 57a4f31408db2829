// ExtractExistingPath when nothing exists: every step runs, and each blank-ended prefix of each
// candidate is looked up on the machine's disk.
#include <benchmark/benchmark.h>

#include "foundation/sys/path_utils.h"
#include "platform/win/files.h"
#include "platform/win/machine.h"

namespace {

void BM_ExtractExistingPathMissingWithBlanks(benchmark::State& state) {
  win::ScopedMachine machine;
  win::CreateDirectoryW(u"C:\\Program Files\\Some Vendor", nullptr);
  const std::u16string text = u"\"C:\\Program Files\\Some Vendor\\Missing Tool\\run me.exe\" /quiet /log C:\\a b.txt,2";
  std::u16string out;
  for (auto _ : state) {
    benchmark::DoNotOptimize(ExtractExistingPath(&out, text));
  }
}
BENCHMARK(BM_ExtractExistingPathMissingWithBlanks);

// The same with an existing program: found in step 3, as most Run values are.
void BM_ExtractExistingPathQuotedProgram(benchmark::State& state) {
  win::ScopedMachine machine;
  win::CreateDirectoryW(u"C:\\Program Files\\Some Vendor", nullptr);
  const win::HANDLE f = win::CreateFileW(u"C:\\Program Files\\Some Vendor\\tool.exe", win::GENERIC_WRITE, 0, nullptr,
                                         win::CREATE_ALWAYS, win::FILE_ATTRIBUTE_NORMAL, nullptr);
  win::CloseHandle(f);
  const std::u16string text = u"\"C:\\Program Files\\Some Vendor\\tool.exe\" /quiet";
  std::u16string out;
  for (auto _ : state) {
    benchmark::DoNotOptimize(ExtractExistingPath(&out, text));
  }
}
BENCHMARK(BM_ExtractExistingPathQuotedProgram);

}  // namespace

BENCHMARK_MAIN();
