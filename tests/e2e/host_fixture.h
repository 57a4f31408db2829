// Running the real bulwark-host binary from a test: its exit status and what it printed, in a
// scratch folder of the test's own.
#pragma once

#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace e2e {

struct HostRun {
  int status = -1;
  std::string out;
  std::string err;
};

inline std::string Slurp(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class HostRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A folder of its own: other builds of this tree may run the same test at the same time.
    std::string pattern = (std::filesystem::temp_directory_path() / "host_run_test_XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    if (!dir_.empty()) std::filesystem::remove_all(dir_);
  }

  // Runs the host with `args` (no terminal: standard input from /dev/null).
  HostRun Run(const std::string& args) {
    const std::filesystem::path out = dir_ / "stdout.txt";
    const std::filesystem::path err = dir_ / "stderr.txt";
    const std::string command = std::string(BULWARK_HOST) + " " + args + " </dev/null >" + out.string() + " 2>" + err.string();
    const int raw = std::system(command.c_str());
    HostRun r;
    r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    r.out = Slurp(out);
    r.err = Slurp(err);
    return r;
  }

  // A scenario folder holding `script`, on the demo profile unless the script names another.
  std::filesystem::path Scenario(const std::string& name, const std::string& script) {
    const std::filesystem::path folder = dir_ / name;
    std::filesystem::create_directories(folder);
    std::ofstream(folder / "script.jsonl") << script;
    return folder;
  }

  std::string Engine() const { return std::string(" --engine ") + BULWARK_ENGINE; }

  std::filesystem::path dir_;
};

}  // namespace e2e
