// The extension-library family: {"extension": "ExtProbe.dll"}, a set-up line that copies a
// built extension library (from beside the engine library) into the machine's program folder,
// where the engine loads the libraries that policy rules name by bare name.
#include <string>

#include "host/step_table.h"
#include "platform/win/known_folders.h"
#include "platform/win/utf8.h"

namespace host {
namespace {

void ReadExtension(const LineContext& c, const nlohmann::json& line, ReadState& state, Step*) {
  const nlohmann::json& value = line["extension"];
  if (!value.is_string()) c.Fail("\"extension\" names a built extension library, such as \"ExtProbe.dll\"");
  const std::string name = value.get<std::string>();
  if (name.empty() || name == "." || name == ".." || name.find_first_of("/\\:") != std::string::npos) {
    c.Fail("\"extension\" must be the file name of a built extension library, not \"" + name + "\"");
  }
  FixtureCopy copy;
  copy.name = name;
  copy.where = c.where();
  // The folder is known once the machine is: the runner puts it in front.
  copy.to = KVStringUtils::Utf8ToWString(name);
  state.scenario->extensions.push_back(copy);
}

const StepKind kKinds[] = {
    {"extension", StepPhase::kSetup, nullptr, &ReadExtension},
};

}  // namespace

extern const StepFamily kExtensionSteps = {"extension libraries", kKinds, {}};

}  // namespace host
