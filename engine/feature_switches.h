// The feature-switch words: three 32-bit bitmaps that switch optional behaviours of the engine
// on and off. They are 0 when the library loads; the switch handlers write them, and the parts
// that a bit concerns read them on the deciding threads (hence atomic).
#pragma once

#include <atomic>
#include <cstdint>

// The three words, indexes 0 to 2.
inline std::atomic<std::uint32_t> g_feature_switch_words[3] = {};

// Third word: the trust check of the user-choice handler asks the engine's trust interface.
constexpr std::uint32_t kTrustCheckSwitchBit = 0x2;

inline bool FeatureSwitchSet(int word, std::uint32_t bit) {
  return (g_feature_switch_words[word].load(std::memory_order_relaxed) & bit) != 0;
}

// Sets (on) or clears (off) `bits` of word `word` (0 to 2) in one atomic step, so that readers
// on other threads never see a half-changed word and two changes never undo each other.
inline void SetFeatureWordBits(int word, std::uint32_t bits, bool on) {
  if (word < 0 || word > 2) return;
  if (on) {
    g_feature_switch_words[word].fetch_or(bits, std::memory_order_relaxed);
  } else {
    g_feature_switch_words[word].fetch_and(~bits, std::memory_order_relaxed);
  }
}

// The first word's bit of each switch that has one.
struct FeatureSwitchBit {
  std::uint32_t id;
  std::uint32_t bit;
};
inline constexpr FeatureSwitchBit kFeatureSwitchBits[] = {
    {8888, 0}, {8700, 1}, {8601, 2},  {9912, 3},  {8887, 4},  {8885, 5},  {8886, 6},
    {9913, 7}, {8602, 8}, {8883, 9}, {9914, 10}, {9917, 11}, {9915, 12}, {9918, 13},
};
// First word: switch 8886 enables the file-information cache.
constexpr std::uint32_t kFileInfoCacheSwitchBit = 0x40;

// Sets or clears the first word's bit of switch `id` (none for an id without one).
inline void ApplyFeatureSwitchBits(std::uint32_t id, bool on) {
  for (const FeatureSwitchBit& row : kFeatureSwitchBits) {
    if (row.id == id) SetFeatureWordBits(0, 1u << row.bit, on);
  }
}
