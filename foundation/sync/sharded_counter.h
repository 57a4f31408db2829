// Counts that many deciding threads add to at once. One shared word would bounce its cache line
// between the cores on every add; here each thread adds to a shard of its own, on a line of its
// own, and a read sums the shards, so the count read is exact.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace sync_shards {

// Shards per count: one per deciding thread on a machine of that many cores; threads beyond it
// share.
inline constexpr unsigned kShards = 8;
inline constexpr std::size_t kLine = 64;

// The shard of the calling thread: threads take the shards in turn, each keeps its own.
inline unsigned ThisThreadShard() {
  static std::atomic<unsigned> next{0};
  thread_local const unsigned shard = next.fetch_add(1, std::memory_order_relaxed) % kShards;
  return shard;
}

}  // namespace sync_shards

class ShardedCounter {
 public:
  void Add(std::uint64_t n = 1) {
    shards_[sync_shards::ThisThreadShard()].value.fetch_add(n, std::memory_order_relaxed);
  }
  std::uint64_t Load() const {
    std::uint64_t sum = 0;
    for (const Shard& s : shards_) sum += s.value.load(std::memory_order_relaxed);
    return sum;
  }
  void Reset() {
    for (Shard& s : shards_) s.value.store(0, std::memory_order_relaxed);
  }

 private:
  struct alignas(sync_shards::kLine) Shard {
    std::atomic<std::uint64_t> value{0};
  };
  Shard shards_[sync_shards::kShards];
};
