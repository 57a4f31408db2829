// The module-protection family: {"module_protect": FILE} hands the text of FILE (UTF-8, beside
// the script) to the engine's LoadModuleProtect once ZpLoad has run, as the service host does.
#include <fstream>
#include <iterator>

#include "foundation/text/utf8.h"
#include "host/step_table.h"

namespace host {
namespace {

void ReadModuleProtect(const LineContext& c, const nlohmann::json& line, ReadState& state, Step*) {
  if (!line["module_protect"].is_string()) c.Fail("\"module_protect\" must name a file beside the script");
  if (state.scenario->module_protect_text) c.Fail("only one \"module_protect\" line may stand in a script");
  const std::filesystem::path file = state.scenario->dir / line["module_protect"].get<std::string>();
  std::ifstream in(file, std::ios::binary);
  if (!in) c.Fail("\"module_protect\": " + file.string() + " cannot be read");
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  state.scenario->module_protect_text = KVStringUtils::Utf8ToWString(bytes);
}

const StepKind kKinds[] = {
    {"module_protect", StepPhase::kSetup, nullptr, &ReadModuleProtect},
};

}  // namespace

extern const StepFamily kModuleProtectSteps = {"module protection", kKinds, {}};

}  // namespace host
