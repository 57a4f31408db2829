// Running the real bulwark-host binary from a test: its exit status and what it printed, in a
// scratch folder of the test's own.
#pragma once

#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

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

// Starts the host with `args` in the background, standard output to `out`, standard input from
// /dev/null, with `env` (NAME=value) added to this process's environment. The process id, or -1.
inline pid_t SpawnHost(std::vector<std::string> args, const std::filesystem::path& out,
                       const std::vector<std::string>& env = {}) {
  std::vector<std::string> env_text = env;
  for (char** e = environ; *e; ++e) {
    const std::string entry = *e;
    bool replaced = false;
    for (const std::string& mine : env) replaced |= entry.rfind(mine.substr(0, mine.find('=') + 1), 0) == 0;
    if (!replaced) env_text.push_back(entry);
  }
  std::vector<char*> envp;
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);
  args.insert(args.begin(), BULWARK_HOST);
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  pid_t pid = -1;
  if (posix_spawn(&pid, BULWARK_HOST, &actions, nullptr, argv.data(), envp.data()) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

// Waits until `file` holds `text`; generous, for a loaded machine. Whether it came.
inline bool WaitForText(const std::filesystem::path& file, const std::string& text, int seconds = 120) {
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (Slurp(file).find(text) == std::string::npos) {
    if (std::chrono::steady_clock::now() > give_up) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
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
