// WildcardMatch on the patterns and paths a decision meets: rule patterns from the policy
// (upper-case, with stars) against event paths (mixed case), case-insensitive. The
// "allocs_per_call" counter counts heap allocations made inside the timed calls.
#include <atomic>
#include <cstdlib>
#include <new>

#include <benchmark/benchmark.h>

#include "foundation/text/wildcard.h"

namespace {

std::atomic<long> g_allocations{0};

struct Case {
  const char16_t* pattern;
  const char16_t* text;
};

const Case kCases[] = {
    // A program folder rule against a system binary: match.
    {u"*\\SYSTEM32\\*.EXE", u"C:\\Windows\\System32\\svchost.exe"},
    // A folder rule against a deep path that does not match at the end: backtracking.
    {u"C:\\PROGRAM FILES*\\*\\*.DLL",
     u"C:\\Program Files (x86)\\Common Files\\microsoft shared\\ink\\tiptsf.exe"},
    // A registry rule against a run key value path: match.
    {u"\\REGISTRY\\MACHINE\\SOFTWARE\\MICROSOFT\\WINDOWS\\CURRENTVERSION\\RUN*",
     u"\\Registry\\Machine\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run\\Updater"},
    // An exact file-name item (no wildcards) that differs early: mismatch.
    {u"EXPLORER.EXE", u"iexplore.exe"},
};

void BM_WildcardMatch(benchmark::State& state) {
  const Case& c = kCases[state.range(0)];
  long before = g_allocations.load();
  for (auto _ : state) {
    benchmark::DoNotOptimize(KVStringUtils::WildcardMatch(c.pattern, c.text, false));
  }
  const long made = g_allocations.load() - before;
  state.counters["allocs_per_call"] =
      benchmark::Counter(static_cast<double>(made) / static_cast<double>(state.iterations()));
}
BENCHMARK(BM_WildcardMatch)->DenseRange(0, 3)->ArgName("case");

}  // namespace

// The replaced global allocation functions, kept out of line so the compiler pairs the calls of
// the library's containers with these, not with malloc and free.
[[gnu::noinline]] void* operator new(std::size_t n) {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
[[gnu::noinline]] void operator delete(void* p) noexcept { std::free(p); }
[[gnu::noinline]] void operator delete(void* p, std::size_t) noexcept { std::free(p); }

BENCHMARK_MAIN();
