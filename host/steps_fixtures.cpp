/*
 * Fixture lines are handled at two separate times. While the script is read, ReadFixture checks
 * each one with ParseFixtureStep and appends a FixtureCopy to the scenario's list; later
 * InstallFixtures walks that list in order, reads each source whole and hands its bytes to
 * WriteMachineFile. Parsing never looks at the fixtures folder, so a missing fixture shows up only
 * at installation, and `where` carries the script position along so that this late error can still
 * name its line.
 */
#include "host/steps_fixtures.h"

#include "host/step_table.h"

#include <fstream>
#include <iterator>

#include <nlohmann/json.hpp>

#include "platform/win/utf8.h"
#include "platform/win/files.h"
#include "platform/win/handles.h"

namespace host {

bool ParseFixtureStep(const nlohmann::json& step, const std::string& where, FixtureCopy* out, std::string* error) {
  if (!step.is_object()) {
    *error = "\"fixture\" must be an object with \"name\" and \"to\"";
    return false;
  }
  // Unknown keys are refused before the required ones are looked up, so a misspelt "too" is
  // reported by name instead of as a missing "to".
  for (auto it = step.begin(); it != step.end(); ++it) {
    if (it.key() != "name" && it.key() != "to") {
      *error = "unknown key \"" + it.key() + "\" in \"fixture\" (known: \"name\", \"to\")";
      return false;
    }
  }
  auto name = step.find("name");
  auto to = step.find("to");
  if (name == step.end() || !name->is_string() || to == step.end() || !to->is_string()) {
    *error = "\"fixture\" needs the texts \"name\" and \"to\"";
    return false;
  }
  out->name = name->get<std::string>();
  // Only a file of the fixtures folder itself: no folder part, nothing that climbs out of it.
  if (out->name.empty() || out->name == "." || out->name == ".." ||
      out->name.find_first_of("/\\") != std::string::npos) {
    *error = "\"name\" must be the file name of a built fixture, not \"" + out->name + "\"";
    return false;
  }
  out->to = KVStringUtils::Utf8ToWString(to->get<std::string>());
  // The length is tested first because it guards the two index reads; "C:\" alone has 3 characters
  // and is refused, "C:\a" has 4 and passes.
  if (out->to.size() < 4 || out->to[1] != u':' || out->to[2] != u'\\') {
    *error = "\"to\" must be a drive path such as \"C:\\\\Tools\\\\x.exe\"";
    return false;
  }
  out->where = where;
  return true;
}

bool WriteMachineFile(const std::u16string& path, const void* bytes, std::size_t size) {
  const std::size_t slash = path.find_last_of(u'\\');
  // Starting at index 3 skips the root's backslash. For C:\Tools\bin\x.exe this makes C:\Tools,
  // then C:\Tools\bin; for C:\x.exe it makes nothing. The results are ignored because a folder may
  // already exist, and a real failure surfaces when the file is opened.
  for (std::size_t at = path.find(u'\\', 3); at != std::u16string::npos && at <= slash; at = path.find(u'\\', at + 1)) {
    win::CreateDirectoryW(path.substr(0, at).c_str(), nullptr);
  }
  win::HANDLE f = win::CreateFileW(path.c_str(), win::GENERIC_WRITE, 0, nullptr, win::CREATE_ALWAYS,
                                   win::FILE_ATTRIBUTE_NORMAL, nullptr);
  if (f == win::INVALID_HANDLE_VALUE) return false;
  win::DWORD done = 0;
  // A short write counts as a failure, and the handle is closed either way.
  const bool ok = win::WriteFile(f, bytes, static_cast<win::DWORD>(size), &done, nullptr) && done == size;
  win::CloseHandle(f);
  return ok;
}

bool InstallFixtures(const std::vector<FixtureCopy>& fixtures, const std::filesystem::path& fixtures_dir,
                     std::string* error) {
  for (const FixtureCopy& f : fixtures) {
    const std::filesystem::path source = fixtures_dir / f.name;
    std::ifstream in(source, std::ios::binary);
    if (!in) {
      *error = f.where + ": fixture " + source.string() +
               " does not exist (build the project, or pass --fixtures DIR)";
      return false;
    }
    // The extra parentheses keep this from being parsed as a function declaration.
    const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!WriteMachineFile(f.to, bytes.data(), bytes.size())) {
      *error = f.where + ": fixture " + f.name + " cannot be written to " +
               KVStringUtils::WStringToUtf8(f.to);
      return false;
    }
  }
  return true;
}

namespace {

void ReadFixture(const LineContext& c, const nlohmann::json& line, ReadState& state, Step*) {
  FixtureCopy fixture;
  std::string why;
  if (!ParseFixtureStep(line["fixture"], c.where(), &fixture, &why)) c.Fail(why);
  state.scenario->fixtures.push_back(fixture);
}

const StepKind kKinds[] = {
    {"fixture", StepPhase::kSetup, nullptr, &ReadFixture},
};

}  // namespace

// A const object at namespace scope has internal linkage by default; `extern` makes it visible to
// other source files.
extern const StepFamily kFixtureSteps = {"fixtures", kKinds, {}};

}  // namespace host
