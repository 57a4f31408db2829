#include "engine/feature_switches.h"

#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace {

class FeatureWords : public ::testing::Test {
 protected:
  void SetUp() override { Clear(); }
  void TearDown() override { Clear(); }
  static void Clear() {
    for (auto& w : g_feature_switch_words) w.store(0);
  }
};

TEST_F(FeatureWords, EachSwitchOfTheBitTableOwnsOneBit) {
  struct Case {
    std::uint32_t id;
    std::uint32_t word0;
  } cases[] = {
      {8888, 0x1},   {8700, 0x2},   {8601, 0x4},   {9912, 0x8},    {8887, 0x10},
      {8885, 0x20},  {8886, 0x40},  {9913, 0x80},  {8602, 0x100},  {8883, 0x200},
      {9914, 0x400}, {9917, 0x800}, {9915, 0x1000}, {9918, 0x2000}, {9916, 0},  // no bit
  };
  for (const Case& c : cases) {
    Clear();
    g_feature_switch_words[0].store(0xFFFF0000u);  // bits of no switch stay as they are
    ApplyFeatureSwitchBits(c.id, true);
    EXPECT_EQ(g_feature_switch_words[0].load(), 0xFFFF0000u | c.word0) << c.id;
    ApplyFeatureSwitchBits(c.id, false);
    EXPECT_EQ(g_feature_switch_words[0].load(), 0xFFFF0000u) << c.id;
    EXPECT_EQ(g_feature_switch_words[1].load(), 0u);
  }
  ApplyFeatureSwitchBits(8886, true);
  EXPECT_TRUE(FeatureSwitchSet(0, kFileInfoCacheSwitchBit));
}

TEST_F(FeatureWords, ConcurrentChangesOfOtherBitsAreNotLost) {
  SetFeatureWordBits(1, 0x4000000, true);
  std::vector<std::thread> threads;
  for (std::uint32_t bit = 0; bit < 8; ++bit) {
    threads.emplace_back([bit] {
      for (int i = 0; i < 20000; ++i) {
        SetFeatureWordBits(1, 1u << bit, true);
        SetFeatureWordBits(1, 1u << bit, false);
      }
      SetFeatureWordBits(1, 1u << bit, bit % 2 == 0);
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(g_feature_switch_words[1].load(), 0x4000000u | 0x55u);
  SetFeatureWordBits(3, 1, true);  // no fourth word: nothing happens
  SetFeatureWordBits(-1, 1, true);
  EXPECT_EQ(g_feature_switch_words[0].load(), 0u);
}

}  // namespace
