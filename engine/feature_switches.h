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
