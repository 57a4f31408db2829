// Test support for settings read from the machine profile: a machine loaded from a profile that
// holds only a given "engine" section, in a temporary folder of its own, current while it lives.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "platform/win/machine.h"

namespace win_testing {

class EngineSectionMachine {
 public:
  // `engine_section`: the section's JSON text, or null for a profile without one.
  explicit EngineSectionMachine(const char* engine_section) {
    // A folder of its own: other builds of this tree may run the same test at the same time.
    std::string pattern = (std::filesystem::temp_directory_path() / "engine_section_test_XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
      error_ = "cannot create a temporary folder";
      return;
    }
    dir_ = pattern;
    std::ofstream(dir_ / "machine.json")
        << (engine_section ? std::string("{\"engine\": ") + engine_section + "}" : "{}");
    machine_ = win::Machine::Load(dir_, &error_);
    if (machine_) previous_ = win::SetCurrentMachine(machine_.get());
  }
  ~EngineSectionMachine() {
    if (machine_) win::SetCurrentMachine(previous_);
    machine_.reset();
    if (!dir_.empty()) std::filesystem::remove_all(dir_);
  }
  EngineSectionMachine(const EngineSectionMachine&) = delete;
  EngineSectionMachine& operator=(const EngineSectionMachine&) = delete;

  // False (with the reason in error()) when the profile could not be written or loaded.
  bool loaded() const { return machine_ != nullptr; }
  const std::string& error() const { return error_; }

 private:
  std::filesystem::path dir_;
  std::string error_;
  std::unique_ptr<win::Machine> machine_;
  win::Machine* previous_ = nullptr;
};

}  // namespace win_testing
