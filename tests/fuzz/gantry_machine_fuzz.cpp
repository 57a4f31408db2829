// Gantry on a machine folder, as the gantry program runs it: the input's first line is Gantry's
// options (split at spaces; an option of digits only names Gantry's parent process instead), the
// rest the folder's machine.json; the folder's drive holds the
// product's files of examples/install. Machine::Load refuses the profile with a message, or
// Gantry runs its options on the booted machine, and the machine it leaves saves and loads again.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "installer/gantry_run.h"
#include "installer/installer_paths.h"
#include "platform/win/machine.h"
#include "tests/fuzz/fuzz_support.h"
#include "tests/fuzz/scratch_folder.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace fs = std::filesystem;
  static const fuzz::ScratchFolder folder("bulwark-fuzz-gantry");
  const std::string_view input = fuzz::Bytes(data, size);
  const std::size_t line_end = input.find('\n');
  const std::string_view options_line = input.substr(0, line_end);
  // Each run starts from the product's files as shipped (Gantry moves and copies them), in a
  // machine folder of its own: what an earlier run left behind, removable or not, never meets
  // this one's files.
  static unsigned runs = 0;
  const std::string run = "run-" + std::to_string(runs++);
  std::error_code ec;
  if (runs > 1) fs::remove_all(folder.path() / ("run-" + std::to_string(runs - 2)), ec);
  ec.clear();
  fs::create_directory(folder.path() / run, ec);
  fuzz::Check(!ec, "the run's machine folder cannot be made");
  folder.Write(run + "/machine.json", line_end == std::string_view::npos ? std::string_view() : input.substr(line_end + 1));
  const fs::path machine_folder = folder.path() / run;
  fs::copy(fs::path(BULWARK_EXAMPLES_DIR) / "install" / "c", machine_folder / "c", fs::copy_options::recursive, ec);
  fuzz::Check(!ec, "the product's files cannot be copied");

  std::string error;
  auto machine = win::Machine::Load(machine_folder, &error);
  if (!machine) {
    fuzz::Check(!error.empty(), "a refused profile without a message");
    return 0;
  }
  std::vector<std::u16string> options;
  win::DWORD parent = 0;
  for (const std::u16string& option : fuzz::Split(KVStringUtils::Utf8ToWString(options_line), u' ')) {
    if (!option.empty() && option.size() < 10 && option.find_first_not_of(u"0123456789") == std::u16string::npos) {
      parent = static_cast<win::DWORD>(std::stoul(KVStringUtils::WStringToUtf8(option)));
    } else if (!option.empty() && options.size() < 8) {
      options.push_back(option);
    }
  }
  win::Machine* previous = win::SetCurrentMachine(machine.get());
  gantry::InstallerPaths::ResetInstance();
  gantry::RunOnMachine(*machine, u"", parent, options);
  const bool saved = machine->Save(&error);
  win::SetCurrentMachine(previous);
  machine.reset();
  fuzz::Check(saved, "the machine Gantry leaves cannot be saved");
  fuzz::Check(win::Machine::Load(machine_folder, &error) != nullptr, "the machine Gantry leaves does not load again");
  return 0;
}
