// Files of the simulated machine: Windows paths mapped into a folder per drive, known folders,
// environment, WOW64 redirection. (Filled in by the files work.)
#pragma once

#include <filesystem>

#include <nlohmann/json_fwd.hpp>

#include "platform/win/types.h"

namespace win {

class Machine;

class FileSystem {
 public:
  FileSystem() = default;
  FileSystem(const FileSystem&) = delete;
  FileSystem& operator=(const FileSystem&) = delete;
  virtual ~FileSystem() = default;
};

class SimFileSystem : public FileSystem {
 public:
  SimFileSystem(Machine& m, std::filesystem::path root) : machine_(m), root_(std::move(root)) {}
  void LoadProfile(const nlohmann::json& section);
  void SaveProfile(nlohmann::json& section) const;

 private:
  [[maybe_unused]] Machine& machine_;
  std::filesystem::path root_;
};

}  // namespace win
