// Test support for the scenario steps: a temporary folder of its own per test, holding the
// scenario's folder and a machine folder (root_ / "machine") whose profile is empty, and the
// reading of a script.
#pragma once

#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "host/scenario.h"

namespace host_testing {

class ScenarioFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A folder of its own: other builds of this tree may run the same test at the same time.
    std::string pattern = (std::filesystem::temp_directory_path() / "scenario_steps_test_XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    std::filesystem::create_directories(root_ / "scenario");
    std::filesystem::create_directories(root_ / "machine");
    std::ofstream(root_ / "machine" / "machine.json") << "{}";
  }
  void TearDown() override {
    if (!root_.empty()) std::filesystem::remove_all(root_);
  }

  // Reads `script` as the scenario's script, run on the machine of `machine_folder`.
  bool Load(const std::string& script, const std::filesystem::path& machine_folder, host::Scenario* s,
            std::string* error) {
    std::ofstream(root_ / "scenario" / host::kScriptFileName, std::ios::binary) << script;
    return host::LoadScenario(root_ / "scenario", root_ / "examples", s, error, machine_folder);
  }

  std::filesystem::path root_;
};

}  // namespace host_testing
