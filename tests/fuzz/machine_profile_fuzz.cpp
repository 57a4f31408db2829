// The machine-profile reader on any machine.json: Machine::Load either refuses it with a
// message or boots a machine whose parts (processes, services, the tray's and the libraries'
// settings) read their sections, and whose profile saves back as JSON that loads again.
#include <cstddef>
#include <cstdint>
#include <string>

#include "drivers/channel_settings.h"
#include "platform/libs/sealwick/sealwick_settings.h"
#include "platform/libs/tessel/tessel_settings.h"
#include "platform/libs/tidelink/tray_settings.h"
#include "platform/win/machine.h"
#include "platform/win/processes.h"
#include "platform/win/services.h"
#include "tests/fuzz/fuzz_support.h"
#include "tests/fuzz/scratch_folder.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const fuzz::ScratchFolder folder("bulwark-fuzz-profile");
  folder.Write("machine.json", fuzz::Bytes(data, size));
  std::string error;
  auto machine = win::Machine::Load(folder.path(), &error);
  if (!machine) {
    fuzz::Check(!error.empty(), "a refused profile without a message");
    return 0;
  }
  win::Machine* previous = win::SetCurrentMachine(machine.get());
  win::MachineProcesses(*machine);
  (void)win::ServicesProfileError(*machine);
  tidelink::GetTraySettings(*machine);
  tessel::GetSettings(*machine);
  MachineKernelProtectSettings();
  sealwick::Key key;
  (void)sealwick::MachineKey(&key);
  const std::string saved = machine->ProfileText();
  win::SetCurrentMachine(previous);
  machine.reset();

  folder.Write("machine.json", saved);
  fuzz::Check(win::Machine::Load(folder.path(), &error) != nullptr, "a saved profile does not load again");
  return 0;
}
