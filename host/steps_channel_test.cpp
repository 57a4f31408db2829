// The channel expectation and the machine folder that stands in for a scenario's profile.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "host/scenario.h"
#include "host/scenario_test_support.h"

namespace {

namespace fs = std::filesystem;

using ChannelExpectation = host_testing::ScenarioFolderTest;

// Each "expect" line becomes one step and each key in its object one check, so the first step
// holds one expectation and the second, with "channel" and "events", holds two.
TEST_F(ChannelExpectation, ReadsOpenOrClosedOnTheGivenMachine) {
  host::Scenario s;
  std::string error;
  ASSERT_TRUE(Load("{\"expect\": {\"channel\": \"closed\"}}\n{\"expect\": {\"channel\": \"open\", \"events\": 0}}\n",
                   root_ / "machine", &s, &error))
      << error;
  // The folder handed to Load ends up as the profile directory, though the script has no "profile"
  // line.
  EXPECT_EQ(s.profile_dir, root_ / "machine");
  ASSERT_EQ(s.steps.size(), 2u);
  EXPECT_EQ(s.steps[0].expectations.size(), 1u);
  EXPECT_EQ(s.steps[1].expectations.size(), 2u);
}

TEST_F(ChannelExpectation, RefusesOtherValuesAndAScriptWithoutAMachine) {
  struct Case {
    std::string script;
    fs::path machine;
    std::string message;
  } cases[] = {
      {"{\"expect\": {\"channel\": \"shut\"}}\n", root_ / "machine", ":1: \"channel\" must be \"open\" or \"closed\""},
      {"{\"expect\": {\"channel\": 0}}\n", root_ / "machine", ":1: \"channel\" must be"},
      {"{\"expect\": {\"channel\": \"open\"}}\n", fs::path(), "names no \"profile\""},
  };
  for (const Case& c : cases) {
    host::Scenario s;
    std::string error;
    EXPECT_FALSE(Load(c.script, c.machine, &s, &error));
    EXPECT_NE(error.find(c.message), std::string::npos) << error;
  }
}

}  // namespace
