// gantry: Gantry on a machine folder. It loads the machine, boots it, plays Gantry as a new
// process on it, runs the installer's options, prints the log and saves the machine.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "installer/gantry_run.h"
#include "platform/libs/tessel/tessel_settings.h"
#include "platform/win/machine.h"
#include "platform/win/utf8.h"

namespace {

int Usage() {
  std::fprintf(stderr,
               "usage: gantry --machine DIR [--parent PID] [--image PATH] ARGS...\n"
               "  runs Gantry with ARGS (-i installs, -u removes) on the machine profile DIR and\n"
               "  saves it back; Gantry's image is Gantry.exe beside the profile's host program\n"
               "  unless --image names another, its parent the machine's own process unless\n"
               "  --parent names another\n");
  return 2;
}

std::u16string Wide(const std::string& text) { return KVStringUtils::Utf8ToWString(text); }
std::string Narrow(const std::u16string& text) { return KVStringUtils::WStringToUtf8(text); }

// A log line as the terminal shows it: "Tag: text", line breaks as the terminal's.
void PrintLine(const tessel::LogLine& line) {
  std::string text = Narrow(line.text);
  for (std::size_t at = text.find("\r\n"); at != std::string::npos; at = text.find("\r\n", at)) text.erase(at, 1);
  while (!text.empty() && text.back() == '\n') text.pop_back();
  std::printf("%s: %s\n", Narrow(line.tag).c_str(), text.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  std::string dir;
  std::string image_arg;
  long parent_arg = -1;
  int first = 1;
  for (; first < argc; ++first) {
    const std::string arg = argv[first];
    if (arg == "--machine" && first + 1 < argc) {
      dir = argv[++first];
    } else if (arg == "--image" && first + 1 < argc) {
      image_arg = argv[++first];
    } else if (arg == "--parent" && first + 1 < argc) {
      char* end = nullptr;
      parent_arg = std::strtol(argv[++first], &end, 10);
      if (!end || *end || parent_arg <= 0 || parent_arg > 0x7FFFFFFF) return Usage();
    } else {
      break;
    }
  }
  if (dir.empty()) return Usage();

  std::string error;
  auto machine = win::Machine::Load(dir, &error);
  if (!machine) {
    std::fprintf(stderr, "gantry: %s\n", error.c_str());
    return 2;
  }
  win::SetCurrentMachine(machine.get());
  std::vector<std::u16string> options;
  for (int i = first; i < argc; ++i) options.push_back(Wide(argv[i]));
  const int result =
      gantry::RunOnMachine(*machine, Wide(image_arg), parent_arg > 0 ? static_cast<win::DWORD>(parent_arg) : 0, options);
  for (const tessel::LogLine& line : tessel::KeptLines(*machine)) PrintLine(line);

  int status = result;
  if (!machine->Save(&error)) {
    std::fprintf(stderr, "gantry: %s\n", error.c_str());
    status = 2;
  }
  win::SetCurrentMachine(nullptr);
  return status;
}
