// The dirPos wildcard test on the module-load decision road:
//   BM_ModulePatterns: 200 rules, each with an 8-piece "|"-separated dirPos; one module path is
//     tried against every piece of every rule (none matches, so all 1,600 pieces are tested).
//     Items per second are pattern tests per second on one thread.
//   BM_ThirtyStars: a pattern of 30 stars that cannot match, against a 259-character path.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "handlers/module_load_handler.h"

namespace {

constexpr int kRules = 200;
constexpr int kPieces = 8;

std::u16string Digits(int n) {
  const std::string s = std::to_string(n);
  return std::u16string(s.begin(), s.end());
}

void BM_ModulePatterns(benchmark::State& state) {
  std::vector<std::u16string> patterns;
  for (int r = 0; r < kRules; ++r) {
    std::u16string p;
    for (int i = 0; i < kPieces; ++i) {
      if (i) p += u'|';
      p += u"C:\\Program Files\\Vendor" + Digits(r) + u"\\*\\bin" + Digits(i) + u"\\*.dll";
    }
    patterns.push_back(p);
  }
  const std::u16string path = u"C:\\Program Files\\Vendor7\\Application\\lib\\module.dll";
  std::int64_t hits = 0;
  for (auto _ : state) {
    for (const std::u16string& p : patterns) hits += MatchAnyModulePattern(p, path) ? 1 : 0;
  }
  benchmark::DoNotOptimize(hits);
  state.SetItemsProcessed(state.iterations() * kRules * kPieces);
}
BENCHMARK(BM_ModulePatterns);

void BM_ThirtyStars(benchmark::State& state) {
  std::u16string pattern;
  for (int i = 0; i < 30; ++i) pattern += u"*a";
  pattern += u"b";
  const std::u16string path(259, u'a');
  for (auto _ : state) benchmark::DoNotOptimize(ModuleWildcardMatch(pattern, path));
}
BENCHMARK(BM_ThirtyStars);

}  // namespace

BENCHMARK_MAIN();
