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
  folder.Write("machine.json", line_end == std::string_view::npos ? std::string_view() : input.substr(line_end + 1));
  // Each run starts from the product's files as shipped: Gantry moves and copies them.
  std::error_code ec;
  fs::remove_all(folder.path() / "c", ec);
  fs::copy(fs::path(BULWARK_EXAMPLES_DIR) / "install" / "c", folder.path() / "c", fs::copy_options::recursive, ec);
  fuzz::Check(!ec, "the product's files cannot be copied");

  std::string error;
  auto machine = win::Machine::Load(folder.path(), &error);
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
  fuzz::Check(win::Machine::Load(folder.path(), &error) != nullptr, "the machine Gantry leaves does not load again");
  return 0;
}
