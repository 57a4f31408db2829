#include "installer/gantry_run.h"

#include "installer/installer_main.h"
#include "platform/kernel/inert_driver.h"
#include "platform/libs/orvrtp/orvrtp.h"
#include "platform/libs/tessel/tessel_settings.h"
#include "platform/win/current_process.h"
#include "platform/win/known_folders.h"
#include "platform/win/process_launch.h"
#include "platform/win/processes.h"
#include "platform/win/service_boot.h"

namespace gantry {

int RunOnMachine(win::Machine& machine, std::u16string image, win::DWORD parent,
                 const std::vector<std::u16string>& options) {
  orvrtp::Register(machine);
  simkernel::InstallInertDrivers(machine);
  win::BootServices(machine);

  if (image.empty()) {
    const std::u16string host = win::HostProgramPath();
    image = host.substr(0, host.find_last_of(u'\\') + 1) + u"Gantry.exe";
  }
  std::vector<std::u16string> args = {image};
  args.insert(args.end(), options.begin(), options.end());
  win::ProcessRecord gantry;
  gantry.process_id = win::NewProcessId(machine);
  gantry.parent_process_id = parent != 0 ? parent : machine.settings().current_process_id;
  gantry.image_path = image;
  gantry.command_line = u"\"" + image + u"\"";
  for (std::size_t i = 1; i < args.size(); ++i) gantry.command_line += u" " + args[i];
  gantry.user = u"SYSTEM";
  gantry.wow64 = machine.os().is_64bit;  // Gantry is a 32-bit program
  win::Processes& processes = win::MachineProcesses(machine);
  processes.Add(gantry);
  tessel::ClearKeptLines(machine);

  int result = 0;
  {
    win::ScopedCurrentProcess playing(machine, win::PlayedProcess{gantry.process_id, image});
    std::vector<const char16_t*> argv16;
    for (const std::u16string& a : args) argv16.push_back(a.c_str());
    result = InstallerMain(static_cast<int>(argv16.size()), argv16.data());
  }
  win::JoinPrograms(machine);
  processes.Remove(gantry.process_id);
  return result;
}

}  // namespace gantry
