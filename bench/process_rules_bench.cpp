// Two pieces on the decision road of process starts:
//   MatchProcessCreateRules: 200 rules of path and name conditions on the started and the
//     starting process, none matching, so that every rule's first condition is tried;
//   the process tree: eight threads each walking five parents of their own chain while one
//     more thread creates and ends processes under the same root. Items per second are parent
//     steps (GetImagePath and GetParent calls that succeed) per second of wall time.
#include <benchmark/benchmark.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine/bulwark.h"
#include "engine/match_context.h"
#include "engine/object_info.h"
#include "engine/process_tree.h"
#include "platform/win/machine.h"

namespace {

constexpr int kRules = 200;

void BM_MatchProcessCreateRules(benchmark::State& state) {
  win::Machine machine;
  win::Machine* previous = win::SetCurrentMachine(&machine);
  {
    auto engine = std::make_unique<CBulwark>();
    engine->firewall_group_enabled_ = 1;
    for (int i = 0; i < kRules; ++i) {
      ProcessCreateRule rule;
      rule.action = 1;
      const std::u16string n = std::u16string(u"tool") + static_cast<char16_t>(u'a' + i % 26) + u".exe";
      ProcessCreateCondition on_target{1, {{u"FilePath", u"C:\\Program Files\\Vendor*\\" + n}}};
      ProcessCreateCondition on_starter{0, {{u"FileName", n}}};
      rule.conditions = (i % 2 == 0) ? std::vector{on_target, on_starter} : std::vector{on_starter, on_target};
      engine->process_create_rules_.push_back(std::move(rule));
    }
    MatchContext match;
    match.objects = new EventObjectSet();
    match.objects->objects[0] = new ObjectInfo(kRoleObject, u"C:\\Users\\User\\Downloads\\setup.exe", -1);
    match.objects->objects[1] = new ObjectInfo(kRoleSubject, u"C:\\Windows\\explorer.exe", 1876);
    int verdict = -1;
    for (auto _ : state) {
      benchmark::DoNotOptimize(
          engine->MatchProcessCreateRules(u"C:\\Windows\\explorer.exe", u"C:\\Users\\User\\Downloads\\setup.exe",
                                          &verdict, &match));
    }
    if (verdict != 0) state.SkipWithError("a rule matched");
  }
  win::SetCurrentMachine(previous);
}
BENCHMARK(BM_MatchProcessCreateRules)->Unit(benchmark::kMicrosecond);

bool Insert(CHipsProcessTree& tree, std::uint32_t pid, std::uint32_t parent) {
  auto e = std::make_unique<ProcessTreeEntry>();
  e->parent.process_id = parent;
  e->SetPath(u"C:\\Program Files\\Vendor\\worker.exe");
  return tree.InsertProcess(pid, std::move(e));
}

// One tree for the whole run, built once by the first thread.
CHipsProcessTree* g_tree = nullptr;
win::Machine* g_machine = nullptr;
std::atomic<bool> g_stop{false};
std::thread g_churn;
int g_mgr = 0;

constexpr std::uint32_t kRoot = 50;

void BM_TreeWalkUnderChurn(benchmark::State& state) {
  if (state.thread_index() == 0) {
    g_machine = new win::Machine();
    win::SetCurrentMachine(g_machine);
    g_tree = new CHipsProcessTree();
    g_tree->Init(reinterpret_cast<ISpecialPolicyDriverInterface*>(&g_mgr), 0);
    Insert(*g_tree, kRoot, 4);
    for (std::uint32_t t = 0; t < 8; ++t) {
      std::uint32_t parent = kRoot;
      for (std::uint32_t i = 0; i < 6; ++i) {
        Insert(*g_tree, 10000 + t * 10 + i, parent);
        parent = 10000 + t * 10 + i;
      }
    }
    g_stop = false;
    g_churn = std::thread([] {
      for (std::uint32_t round = 0; !g_stop.load(std::memory_order_relaxed); ++round) {
        const std::uint32_t pid = 200000 + round % 1000;
        Insert(*g_tree, pid, kRoot);
        Insert(*g_tree, pid + 100000, pid);
        g_tree->OnProcessExit(pid);
        g_tree->OnProcessExit(pid + 100000);
      }
    });
  }
  const auto t = static_cast<std::uint32_t>(state.thread_index() % 8);
  const std::uint32_t leaf = 10000 + t * 10 + 5;
  std::int64_t steps = 0;
  for (auto _ : state) {
    char16_t path[kProcessTreePathChars];
    ProcessTreeKey key;
    if (!g_tree->GetImagePath(leaf, path, &key)) continue;
    ++steps;
    for (int i = 0; i < 4 && g_tree->GetParent(key, path, &key); ++i) ++steps;
  }
  state.SetItemsProcessed(steps);
  if (state.thread_index() == 0) {
    g_stop = true;
    g_churn.join();
    delete g_tree;
    win::SetCurrentMachine(nullptr);
    delete g_machine;
  }
}
BENCHMARK(BM_TreeWalkUnderChurn)->Threads(8)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
