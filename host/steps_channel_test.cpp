// The channel expectation and the machine folder that stands in for a scenario's profile.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "host/scenario.h"

namespace {

namespace fs = std::filesystem;

class ChannelExpectation : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "steps_channel_test_XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    fs::create_directories(root_ / "scenario");
    fs::create_directories(root_ / "machine");
    std::ofstream(root_ / "machine" / "machine.json") << "{}";
  }
  void TearDown() override {
    if (!root_.empty()) fs::remove_all(root_);
  }
  bool Load(const std::string& script, const fs::path& machine, host::Scenario* s, std::string* error) {
    std::ofstream(root_ / "scenario" / host::kScriptFileName, std::ios::binary) << script;
    return host::LoadScenario(root_ / "scenario", root_ / "examples", s, error, machine);
  }
  fs::path root_;
};

TEST_F(ChannelExpectation, ReadsOpenOrClosedOnTheGivenMachine) {
  host::Scenario s;
  std::string error;
  ASSERT_TRUE(Load("{\"expect\": {\"channel\": \"closed\"}}\n{\"expect\": {\"channel\": \"open\", \"events\": 0}}\n",
                   root_ / "machine", &s, &error))
      << error;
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
