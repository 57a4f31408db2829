// Sharded counts stay exact when read, whatever the threads that added to them.
#include "foundation/sync/sharded_counter.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace {

TEST(ShardedCounter, ReadsTheExactSumOfEveryThreadsAdds) {
  for (const int threads : {1, 3, 8, 20}) {  // fewer, as many and more threads than shards
    ShardedCounter counter;
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t) {
      pool.emplace_back([&counter, t] {
        for (int i = 0; i < 20000; ++i) counter.Add(t % 2 == 0 ? 1 : 3);
      });
    }
    for (auto& th : pool) th.join();
    const std::uint64_t odd = static_cast<std::uint64_t>(threads / 2);
    const std::uint64_t even = static_cast<std::uint64_t>(threads) - odd;
    EXPECT_EQ(counter.Load(), 20000u * (even + 3 * odd)) << threads;
    counter.Reset();
    EXPECT_EQ(counter.Load(), 0u);
  }
}

TEST(ShardedCounter, EachShardHasACacheLineOfItsOwn) {
  EXPECT_GE(sizeof(ShardedCounter), sync_shards::kShards * sync_shards::kLine);
  EXPECT_EQ(alignof(ShardedCounter) % sync_shards::kLine, 0u);
}

}  // namespace
