// The scenario's fixture step: a built fixture (a signed image, a certificate, a catalog) copied
// into the machine before the engine loads, {"fixture": {"name": "signed32.exe", "to": "C:\\..."}}.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace win {
class Machine;
}

namespace host {

struct FixtureCopy {
  std::string name;  // a file of the fixtures folder
  std::u16string to;  // a Windows path on the machine; its folders are made as needed
  std::string where;  // the script's file and line, for messages
};

// Reads a fixture step's object; false with `*error` for a missing or unknown key, a name that is
// not a plain file name, or a destination that is not a drive path.
bool ParseFixtureStep(const nlohmann::json& step, const std::string& where, FixtureCopy* out, std::string* error);

// Writes `size` bytes to a drive path of the current machine, making its folders first; false
// when the file cannot be written.
bool WriteMachineFile(const std::u16string& path, const void* bytes, std::size_t size);

// Copies each fixture of `fixtures_dir` to its destination on `machine` (the current machine);
// false with `*error` naming the fixture and its script line when one is missing or cannot be
// written.
bool InstallFixtures(const std::vector<FixtureCopy>& fixtures, const std::filesystem::path& fixtures_dir,
                     std::string* error);

}  // namespace host
