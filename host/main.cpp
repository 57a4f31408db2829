// bulwark-host: the service-host stand-in. It boots a machine profile and, as the real host does,
// drives the engine library through its entry points, while the simulated drivers report the
// operations of a scenario and the tray answers the engine's prompts.
#include <cstdio>
#include <cstring>
#include <string>

#include <unistd.h>

#include "host/engine_library.h"
#include "host/interrupt.h"
#include "host/scenario.h"
#include "host/scenario_runner.h"
#include "platform/win/machine.h"

#ifndef BULWARK_EXAMPLES_DIR
// Fallback for a build that does not define the folder. It is relative, so it then depends on the
// directory the host is started in.
#define BULWARK_EXAMPLES_DIR "examples"
#endif
#ifndef BULWARK_HOST_VERSION
#define BULWARK_HOST_VERSION "0.1"
#endif
#ifndef BULWARK_FIXTURES_DIR
#define BULWARK_FIXTURES_DIR "fixtures"
#endif

namespace {

constexpr char kUsage[] =
    "usage: bulwark-host run SCENARIO_DIR [--json] [--work DIR] [--engine LIBRARY] [--machine DIR]\n"
    "                        [--fixtures DIR]\n"
    "           play a scenario: boot its machine, load the engine library (default:\n"
    "           libbulwark.so beside this program), report its events through the\n"
    "           simulated drivers and the tray, unload; exit 0 when every expectation\n"
    "           is met, 1 when one fails, 2 for a scenario that cannot run\n"
    "           --json          JSON Lines instead of text\n"
    "           --work DIR      keep the machine in DIR (empty, or made by an earlier run)\n"
    "           --engine LIB    the engine library to load\n"
    "           --machine DIR   play it on the machine profile DIR instead of the scenario's own\n"
    "           --fixtures DIR  where fixture steps copy built fixtures from (default: the build's)\n"
    "       bulwark-host show MACHINE_DIR   print what a machine profile holds\n"
    "       bulwark-host                     on a terminal: the demo machine, and you\n"
    "                                        answer the tray\n"
    "       bulwark-host --help | --version\n";

// The usage after a mistake: on standard error, status 2.
int Usage(const std::string& mistake) {
  // An empty mistake prints the usage alone, as for a start without arguments and without a
  // terminal.
  if (!mistake.empty()) std::fprintf(stderr, "bulwark-host: %s\n", mistake.c_str());
  std::fputs(kUsage, stderr);
  return 2;
}

int Show(const char* dir) {
  std::string error;
  auto machine = win::Machine::Load(dir, &error);
  if (!machine) {
    std::fprintf(stderr, "bulwark-host: %s\n", error.c_str());
    return 2;
  }
  // The current-machine pointer is process-wide and does not own the machine, so it is cleared
  // below before `machine` goes out of scope.
  win::SetCurrentMachine(machine.get());
  const auto& os = machine->os();
  std::printf("machine %s\n", dir);
  std::printf("  Windows %u.%u build %u, service pack %u, %s\n", os.major, os.minor, os.build,
              os.service_pack_major, os.is_64bit ? "64-bit (engine under WOW64)" : "32-bit");
  std::printf("%s", machine->ProfileText().c_str());
  win::SetCurrentMachine(nullptr);
  return 0;
}

int Run(const std::string& dir, host::RunOptions options, const std::string& machine_dir = {}) {
  host::Scenario scenario;
  std::string error;
  if (!host::LoadScenario(dir, BULWARK_EXAMPLES_DIR, &scenario, &error, machine_dir)) {
    std::fprintf(stderr, "bulwark-host: %s\n", error.c_str());
    // A scenario that does not load ends here, before any engine library is opened; otherwise the
    // runner's result becomes the exit status.
    return host::kRunBadScenario;
  }
  return host::RunScenario(scenario, options, stdout, stderr);
}

}  // namespace

int main(int argc, char** argv) {
  // A thread started earlier would keep both signals unblocked, and one delivered there could end
  // the process with the work folder left behind.
  host::WatchInterrupts();
  // Help is recognised only as the sole argument. In "run --help" the word reaches the option loop
  // and is answered as an unknown option, with status 2.
  if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
    std::printf("bulwark-host %s\n", BULWARK_HOST_VERSION);
    return 0;
  }
  if (argc == 3 && std::strcmp(argv[1], "show") == 0) return Show(argv[2]);
  host::RunOptions options;
  // The defaults go in before the arguments are read, so an option on the command line replaces
  // them.
  options.engine_path = host::DefaultEnginePath();
  options.fixtures_dir = BULWARK_FIXTURES_DIR;
  if (argc == 1) {
    // Both ends must be a terminal, because the demo shows prompts and reads the answers. With
    // either one redirected, the usage is printed and the status is 2.
    if (!isatty(STDIN_FILENO) || !isatty(STDOUT_FILENO)) return Usage("");
    // Any descriptor from 0 up makes the run interactive, so standard input's 0 counts as set.
    options.user_in = STDIN_FILENO;
    return Run(std::string(BULWARK_EXAMPLES_DIR) + "/demo", options);
  }
  if (std::strcmp(argv[1], "run") != 0) return Usage(std::string("unknown command ") + argv[1]);
  // The options may stand before or after the scenario folder.
  std::string dir;
  std::string machine_dir;
  for (int i = 2; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--json") {
      options.json = true;
    } else if (arg == "--work" || arg == "--engine" || arg == "--machine" || arg == "--fixtures") {
      // The next argument is taken as the value whatever it looks like: "--work --json" names a
      // folder "--json" and leaves JSON off. Only a missing or empty value is refused. When an
      // option is repeated, the last value wins.
      if (i + 1 >= argc || argv[i + 1][0] == '\0') return Usage(arg + " needs a value");
      const char* value = argv[++i];
      if (arg == "--work") {
        options.work_dir = value;
      } else if (arg == "--engine") {
        options.engine_path = value;
      } else if (arg == "--fixtures") {
        options.fixtures_dir = value;
      } else {
        machine_dir = value;
      }
    } else if (arg.rfind("--", 0) == 0) {
      // This test stands after the known options and catches only a double dash; a word such as
      // "-x" goes on to be the scenario folder.
      return Usage("unknown option " + arg);
    } else if (dir.empty()) {
      dir = arg;
    } else {
      return Usage("one scenario folder at a time, not also " + arg);
    }
  }
  // An empty scenario argument also ends here, since storing it leaves `dir` empty.
  if (dir.empty()) return Usage("run needs a scenario folder");
  return Run(dir, options, machine_dir);
}
