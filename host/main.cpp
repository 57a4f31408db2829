// bulwark-host: the service-host stand-in. It boots a machine profile and, as the real host does,
// drives the engine library through its entry points.
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/win/machine.h"

namespace {

int Usage() {
  std::fprintf(stderr,
               "usage: bulwark-host show MACHINE_DIR   print what a machine profile holds\n");
  return 2;
}

int Show(const char* dir) {
  std::string error;
  auto machine = win::Machine::Load(dir, &error);
  if (!machine) {
    std::fprintf(stderr, "bulwark-host: %s\n", error.c_str());
    return 2;
  }
  win::SetCurrentMachine(machine.get());
  const auto& os = machine->os();
  std::printf("machine %s\n", dir);
  std::printf("  Windows %u.%u build %u, service pack %u, %s\n", os.major, os.minor, os.build,
              os.service_pack_major, os.is_64bit ? "64-bit (engine under WOW64)" : "32-bit");
  std::printf("%s", machine->ProfileText().c_str());
  win::SetCurrentMachine(nullptr);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "show") == 0) return Show(argv[2]);
  return Usage();
}
