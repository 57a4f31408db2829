// bulwark-host: the service-host stand-in. It boots a machine profile and, as the real host does,
// drives the engine library through its entry points.
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <unistd.h>

#include "host/engine_library.h"
#include "host/tray_responder.h"
#include "platform/libs/ostler/ostler.h"
#include "platform/libs/pinlow/kv_common_config.h"
#include "platform/libs/vellumry/vellumry.h"
#include "platform/win/machine.h"

namespace {

int Usage() {
  std::fprintf(stderr,
               "usage: bulwark-host show MACHINE_DIR   print what a machine profile holds\n"
               "       bulwark-host run PROFILE_DIR WORK_DIR [ENGINE_LIBRARY]\n"
               "           copy the profile to WORK_DIR (replacing it), boot it, load and unload\n"
               "           the engine library (default: libbulwark.so beside this program)\n");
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

// The profile is copied first: the run writes to the machine (the decision log, the profile
// saved back), and the source profile must stay as it is.
bool CopyProfile(const std::filesystem::path& from, const std::filesystem::path& to,
                 std::string* error) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(from / "machine.json", ec)) {
    *error = (from / "machine.json").string() + " does not exist";
    return false;
  }
  if (std::filesystem::equivalent(from, to, ec)) {
    *error = "the work folder must not be the profile folder";
    return false;
  }
  std::filesystem::remove_all(to, ec);
  std::filesystem::create_directories(to, ec);
  std::filesystem::copy(from, to, std::filesystem::copy_options::recursive, ec);
  if (ec) {
    *error = "cannot copy " + from.string() + " to " + to.string() + ": " + ec.message();
    return false;
  }
  return true;
}

void PrintCalls(const char* library, const std::vector<std::string>& calls) {
  std::printf("  %s:", library);
  if (calls.empty()) std::printf(" no calls");
  for (const auto& call : calls) std::printf(" %s;", call.c_str());
  std::printf("\n");
}

int Run(const char* profile, const char* work, const std::string& engine_path) {
  std::string error;
  if (!CopyProfile(profile, work, &error)) {
    std::fprintf(stderr, "bulwark-host: %s\n", error.c_str());
    return 2;
  }
  auto machine = win::Machine::Load(work, &error);
  if (!machine) {
    std::fprintf(stderr, "bulwark-host: %s\n", error.c_str());
    return 2;
  }
  win::SetCurrentMachine(machine.get());
  ostler::Register(*machine);
  vellumry::Register(*machine);
  // The tray asks the user when the host runs on a terminal; otherwise nothing is scripted and
  // it hangs up on every prompt, which the engine handles as a failed prompt.
  host::TrayResponder tray(*machine);
  if (isatty(STDIN_FILENO)) tray.SetInteractive(STDIN_FILENO, stdout);
  if (!tray.Start(&error)) std::fprintf(stderr, "bulwark-host: tray: %s\n", error.c_str());

  const auto& os = machine->os();
  std::printf("machine %s (copy of %s)\n", work, profile);
  std::printf("  Windows %u.%u build %u, %s\n", os.major, os.minor, os.build,
              os.is_64bit ? "64-bit (engine under WOW64)" : "32-bit");

  int status = 0;
  {
    host::EngineLibrary engine;
    if (!engine.Open(engine_path, &error)) {
      std::fprintf(stderr, "bulwark-host: %s\n", error.c_str());
      win::SetCurrentMachine(nullptr);
      return 2;
    }
    std::printf("engine %s\n", engine_path.c_str());
    std::vector<std::string> log;
    const bool ok = host::LoadAndUnload(engine, &log);
    for (const auto& line : log) std::printf("  %s\n", line.c_str());
    std::printf("sibling libraries:\n");
    PrintCalls("Ostler", ostler::Calls());
    PrintCalls("Vellumry", vellumry::Calls());
    PrintCalls("Pinlow", pinlow::Calls());
    if (!ok) status = 1;
    // Unloaded while the machine is still current: the engine's static objects close what
    // they hold on it.
    engine.Close();
  }
  tray.Stop();
  std::printf("tray: %zu prompt(s)\n", tray.Prompts().size());
  if (!machine->Save(&error)) std::fprintf(stderr, "bulwark-host: %s\n", error.c_str());
  win::SetCurrentMachine(nullptr);
  std::printf("%s\n", status == 0 ? "engine loaded and unloaded" : "engine run FAILED");
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "show") == 0) return Show(argv[2]);
  if ((argc == 4 || argc == 5) && std::strcmp(argv[1], "run") == 0) {
    return Run(argv[2], argv[3], argc == 5 ? argv[4] : host::DefaultEnginePath());
  }
  return Usage();
}
