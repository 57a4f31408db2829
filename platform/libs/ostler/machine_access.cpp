#include "platform/libs/ostler/machine_access.h"

#include "platform/win/file_system.h"
#include "platform/win/files.h"
#include "platform/win/known_folders.h"
#include "platform/win/machine.h"
#include "platform/win/modules.h"

namespace ostler {

std::optional<std::u16string> DatabasePath() {
  const std::u16string data = win::KnownFolderPath(win::KnownFolder::kProgramData);
  if (data.empty()) return std::nullopt;
  std::u16string path = data;
  if (path.back() != u'\\') path += u'\\';
  return path + u"Varnholt\\RtpLogData.db";
}

std::optional<std::filesystem::path> HostPathOf(const std::u16string& windows_path) {
  const std::size_t slash = windows_path.find_last_of(u'\\');
  if (slash == std::u16string::npos || slash + 1 >= windows_path.size()) return std::nullopt;
  const std::u16string folder = windows_path.substr(0, slash);
  // The database file may not exist yet, its folders neither: each folder from the drive root
  // down is created (one that exists is left alone), then the folder's host path is asked for.
  for (std::size_t at = folder.find(u'\\'); at != std::u16string::npos;
       at = folder.find(u'\\', at + 1)) {
    if (at > 2) win::CreateDirectoryW(folder.substr(0, at).c_str(), nullptr);
  }
  win::CreateDirectoryW(folder.c_str(), nullptr);
  std::filesystem::path host;
  if (win::CurrentMachine().files().HostPath(folder, &host) != win::ERROR_SUCCESS) {
    return std::nullopt;
  }
  return host / std::filesystem::path(std::u16string(windows_path.substr(slash + 1)));
}

void RegisterLibrary(win::Machine& machine,
                     std::vector<std::pair<std::string, win::FARPROC>> exports) {
  win::ModuleExports table(exports.begin(), exports.end());
  machine.modules().Register(u"Ostler.dll", std::move(table));
}

}  // namespace ostler
