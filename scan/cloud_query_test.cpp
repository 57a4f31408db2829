#include "scan/cloud_query.h"

#include <gtest/gtest.h>

#include "engine/match_context.h"

namespace {

TEST(MapCloudVerdictTest, EachTypeDecidesAsTheTableSays) {
  constexpr int kUntouched = 7;
  const struct {
    std::int32_t type, level;
    int result, verdict;
    std::int32_t kind, prompt_pending;
  } cases[] = {
      {1, 0, 1, 0, 0, 9},           {2, 0, 1, 1, 1, 9},           {3, 1, 0, kUntouched, 2, 1},
      {3, 3, 0, kUntouched, 2, 1},  {3, 0, 0, kUntouched, 4, 0},  {3, 4, 0, kUntouched, 4, 0},
      {4, 0, 0, 0, 5, 1},           {5, 0, 0, 1, 6, 1},           {0, 2, 0, kUntouched, -1, 9},
      {6, 2, 0, kUntouched, -1, 9},
  };
  for (const auto& c : cases) {
    MatchContext match;
    match.kind = -1;
    match.level = c.level;
    match.prompt_pending = 9;
    int verdict = kUntouched;
    EXPECT_EQ(MapCloudVerdict(c.type, &match, &verdict), c.result) << c.type << "/" << c.level;
    EXPECT_EQ(verdict, c.verdict) << c.type << "/" << c.level;
    EXPECT_EQ(match.kind, c.kind) << c.type << "/" << c.level;
    EXPECT_EQ(match.prompt_pending, c.prompt_pending) << c.type << "/" << c.level;
  }
}

}  // namespace
