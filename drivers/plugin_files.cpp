#include "drivers/plugin_files.h"

#include "platform/win/modules.h"
#include "platform/win/shell_path.h"

std::u16string ExecutableFolder() {
  char16_t exe[win::MAX_PATH] = {};
  const win::DWORD n = win::GetModuleFileNameW(nullptr, exe, win::MAX_PATH);
  if (n == 0 || n >= win::MAX_PATH) return {};
  std::u16string folder(exe, n);
  const std::size_t slash = folder.rfind(u'\\');
  if (slash == std::u16string::npos) return {};
  folder.resize(slash);
  return folder;
}

int PluginFilesExist(const char16_t* first, const char16_t* second) {
  const std::u16string folder = ExecutableFolder();
  if (folder.empty() || !first || !second) return 0;
  const std::u16string base = folder + u'\\';
  return win::PathFileExistsW((base + first).c_str()) && win::PathFileExistsW((base + second).c_str()) ? 1 : 0;
}
