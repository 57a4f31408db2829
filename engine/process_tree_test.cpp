// The process tree: snapshot build, creation, exit with ended parents kept for their children,
// the walk of ancestors, and its safety against odd snapshots, long chains and threads.
#include "engine/process_tree.h"

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "engine/process_privilege.h"
#include "foundation/codec/driver_events.h"
#include "platform/win/machine.h"
#include "platform/win/processes.h"

namespace {

std::u16string Text(const char16_t* p) { return std::u16string(p); }

class ProcessTreeTest : public testing::Test {
 protected:
  void Process(std::uint32_t pid, std::uint32_t parent, const std::u16string& image) {
    win::ProcessRecord r;
    r.process_id = pid;
    r.parent_process_id = parent;
    r.image_path = image;
    ASSERT_TRUE(win::MachineProcesses(*machine_).Add(r));
  }
  int Init() { return tree_.Init(reinterpret_cast<ISpecialPolicyDriverInterface*>(&mgr_), 0); }
  // A process start reported by the driver: the new process as the acting one.
  void Created(std::uint32_t pid, std::uint32_t parent, const std::u16string& image) {
    Process(pid, parent, image);
    DriverEventType0 record{};
    record.operation = 5;
    record.process_id = pid;
    record.target_process_id = pid;
    std::char_traits<char16_t>::copy(record.image_path, image.c_str(), image.size());
    tree_.OnProcessCreate(record);
  }
  bool Insert(std::uint32_t pid, std::uint32_t parent, const char16_t* path) {
    auto e = std::make_unique<ProcessTreeEntry>();
    e->parent.process_id = parent;
    e->SetPath(path);
    return tree_.InsertProcess(pid, std::move(e));
  }
  // The ancestry of `pid` as far as the tree knows it (at most `limit` steps).
  std::vector<std::u16string> Walk(std::uint32_t pid, int limit = 100) {
    std::vector<std::u16string> out;
    char16_t path[kProcessTreePathChars] = {};
    ProcessTreeKey key;
    if (!tree_.GetImagePath(pid, path, &key)) return out;
    out.push_back(path);
    while (static_cast<int>(out.size()) < limit && tree_.GetParent(key, path, &key)) out.push_back(path);
    return out;
  }

  win::ScopedMachine machine_;
  int mgr_ = 0;
  CHipsProcessTree tree_;
};

TEST_F(ProcessTreeTest, SnapshotNamesSystemAndLinksParents) {
  Process(4, 0, u"");
  Process(500, 4, u"C:\\Windows\\System32\\smss.exe");
  Process(600, 500, u"C:\\Windows\\System32\\csrss.exe");
  Process(700, 999, u"C:\\Orphan.exe");
  ASSERT_EQ(Init(), 1);
  EXPECT_EQ(Walk(600), (std::vector<std::u16string>{u"C:\\Windows\\System32\\smss.exe", u"System"}));
  EXPECT_TRUE(Walk(700).empty());  // the parent is not in the tree
  EXPECT_TRUE(Walk(12345).empty());
  // A second Init rebuilds from an empty tree.
  const std::size_t entries = tree_.EntryCount();
  ASSERT_EQ(Init(), 1);
  EXPECT_EQ(tree_.EntryCount(), entries);
}

TEST_F(ProcessTreeTest, SelfParentedAndMutualSnapshotsMakeNoCycle) {
  Process(8, 8, u"C:\\self.exe");
  Process(100, 200, u"C:\\a.exe");
  Process(200, 100, u"C:\\b.exe");
  Process(300, 100, u"C:\\c.exe");
  ASSERT_EQ(Init(), 1);
  EXPECT_TRUE(Walk(8).empty());
  // One of the pair is linked below the other, never both.
  const auto a = Walk(100), b = Walk(200);
  EXPECT_EQ(a.size() + b.size(), 1u);
  EXPECT_LE(Walk(300).size(), 2u);
  EXPECT_EQ(tree_.OnProcessExit(100), 1);
  EXPECT_EQ(tree_.OnProcessExit(200), 1);
  EXPECT_EQ(tree_.OnProcessExit(300), 1);
  EXPECT_EQ(tree_.OnProcessExit(8), 1);
}

TEST_F(ProcessTreeTest, EndedParentIsKeptForItsChildAndIdReuseGetsANewSequence) {
  ASSERT_EQ(Init(), 1);
  const std::size_t base = tree_.EntryCount();
  Created(1000, 1, u"C:\\explorer.exe");
  Created(2000, 1000, u"C:\\A.exe");
  Created(3000, 2000, u"C:\\B.exe");
  EXPECT_EQ(Walk(3000), (std::vector<std::u16string>{u"C:\\A.exe", u"C:\\explorer.exe"}));
  // A creation of a running id is refused.
  EXPECT_FALSE(Insert(2000, 1000, u"C:\\again.exe"));

  EXPECT_EQ(tree_.OnProcessExit(2000), 1);  // A ends; B still runs
  EXPECT_EQ(Walk(3000), (std::vector<std::u16string>{u"C:\\A.exe", u"C:\\explorer.exe"}));
  // A's id is reused: a new process, yet B's parent is still the old A.
  EXPECT_TRUE(Insert(2000, 1000, u"C:\\Reuser.exe"));
  char16_t path[kProcessTreePathChars];
  ProcessTreeKey a_key;
  ASSERT_EQ(tree_.GetImagePath(3000, path, &a_key), 1);
  EXPECT_EQ(Text(path), u"C:\\A.exe");
  ProcessTreeKey grand;
  ASSERT_EQ(tree_.GetParent(a_key, path, &grand), 1);
  EXPECT_EQ(Text(path), u"C:\\explorer.exe");
  EXPECT_EQ(tree_.EntryCount(), base + 4);

  EXPECT_EQ(tree_.OnProcessExit(3000), 1);  // B ends: B and the old A leave
  EXPECT_EQ(tree_.EntryCount(), base + 2);
  EXPECT_EQ(tree_.GetParent(a_key, path, &grand), 0);
  EXPECT_EQ(tree_.OnProcessExit(3000), 0);
}

TEST_F(ProcessTreeTest, UnbuiltTreeIgnoresEverything) {
  EXPECT_FALSE(Insert(10, 0, u"C:\\x.exe"));
  Created(20, 0, u"C:\\y.exe");
  EXPECT_EQ(tree_.OnProcessExit(20), 0);
  EXPECT_TRUE(Walk(20).empty());
  EXPECT_EQ(tree_.Init(nullptr, 0), 0);  // no driver manager
  EXPECT_FALSE(tree_.built());
  // A created process that is not on the machine has no parent to ask for: no entry.
  ASSERT_EQ(Init(), 1);
  const std::size_t base = tree_.EntryCount();
  DriverEventType0 ghost{};
  ghost.process_id = 4242;
  tree_.OnProcessCreate(ghost);
  EXPECT_EQ(tree_.EntryCount(), base);
}

TEST_F(ProcessTreeTest, LongChainOfEndedAncestorsIsReleasedAtOnce) {
  ASSERT_EQ(Init(), 1);
  const std::size_t base = tree_.EntryCount();
  constexpr std::uint32_t kLength = 10000;
  for (std::uint32_t i = 1; i <= kLength; ++i) ASSERT_TRUE(Insert(100000 + i, 100000 + i - 1, u"C:\\link.exe"));
  for (std::uint32_t i = 1; i < kLength; ++i) ASSERT_EQ(tree_.OnProcessExit(100000 + i), 1);
  EXPECT_EQ(tree_.EntryCount(), base + kLength);
  EXPECT_EQ(Walk(100000 + kLength, 20000).size(), kLength - 1);
  EXPECT_EQ(tree_.OnProcessExit(100000 + kLength), 1);
  EXPECT_EQ(tree_.EntryCount(), base);
}

TEST_F(ProcessTreeTest, ThreadsCreatingExitingAndWalkingAgree) {
  ASSERT_EQ(Init(), 1);
  const std::size_t base = tree_.EntryCount();
  ASSERT_TRUE(Insert(50, 4, u"C:\\root.exe"));
  std::atomic<bool> stop{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      const std::uint32_t first = 1000000 + static_cast<std::uint32_t>(t) * 100;
      for (int round = 0; round < 200; ++round) {
        std::uint32_t parent = 50;
        for (std::uint32_t i = 0; i < 5; ++i) {
          Insert(first + i, parent, u"C:\\worker.exe");
          parent = first + i;
        }
        EXPECT_GE(Walk(first + 4).size(), 1u);
        for (std::uint32_t i = 0; i < 5; ++i) tree_.OnProcessExit(first + i);
      }
    });
  }
  for (auto& th : threads) th.join();
  stop = true;
  EXPECT_EQ(tree_.OnProcessExit(50), 1);
  EXPECT_EQ(tree_.EntryCount(), base);
}

TEST_F(ProcessTreeTest, InitSwitchesTheDebugPrivilegeOnWhenTheEngineHoldsIt) {
  CHipsProcessPrivilege* privilege = CHipsProcessPrivilege::Instance();
  EXPECT_EQ(privilege->HasDebugPrivilege(), 0);
  ASSERT_EQ(Init(), 1);
  EXPECT_EQ(privilege->HasDebugPrivilege(), 1);

  // An engine process whose account does not hold the privilege cannot switch it on.
  win::ScopedMachine other;
  win::ProcessRecord own;
  own.process_id = other->settings().current_process_id;
  own.user = u"PC\\alice";
  win::MachineProcesses(*other).Add(own);
  EXPECT_EQ(privilege->EnableDebugPrivilege(), 0);
  EXPECT_EQ(privilege->HasDebugPrivilege(), 0);
}

}  // namespace
