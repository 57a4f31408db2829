#include "engine/feature_switch_calls.h"

#include <string>
#include <vector>

#include "drivers/dravik_control_ioctl.h"
#include "drivers/kernel_protect_ioctl.h"
#include "engine/duza_instance.h"
#include "engine/stub_launch_request.h"
#include "platform/libs/tessel/path_helper.h"
#include "platform/win/devices.h"
#include "platform/win/files.h"
#include "platform/win/handles.h"
#include "platform/win/modules.h"
#include "platform/win/os_version.h"

namespace {

constexpr char16_t kFileFilterLibrary[] = u"ORVFileFlt.dll";

// The program folder's file `name`, joined with one backslash (the folder ends with one); empty
// when there is no program folder.
std::u16string ProgramFolderFile(const char16_t* name) {
  std::u16string folder = fshelper::PathHelper::GetAppFolder();
  if (folder.empty()) return {};
  if (folder.back() != u'\\') folder += u'\\';
  return folder + name;
}

// One control call with `in` on a device opened for it; true when the device took it.
bool SendToDevice(const char16_t* path, win::DWORD share, win::DWORD code, const void* in, std::size_t size) {
  win::HANDLE device = win::CreateFileW(path, win::GENERIC_READ | win::GENERIC_WRITE, share, nullptr,
                                        win::OPEN_EXISTING, 0, nullptr);
  if (device == win::INVALID_HANDLE_VALUE) return false;
  win::DWORD returned = 0;
  const win::BOOL ok = win::DeviceIoControl(device, code, const_cast<void*>(in), static_cast<win::DWORD>(size),
                                            nullptr, 0, &returned, nullptr);
  win::CloseHandle(device);
  return ok != win::FALSE;
}

bool SendDravik(win::DWORD code, const std::vector<std::uint8_t>& request) {
  return SendToDevice(dravik::kDevicePath, win::FILE_SHARE_READ, code, request.data(), request.size());
}

// A loaded copy of the program folder's file-filter library, freed when it goes.
class FileFilterLibrary {
 public:
  FileFilterLibrary() {
    const std::u16string path = ProgramFolderFile(kFileFilterLibrary);
    folder_known_ = !path.empty();
    if (folder_known_) module_ = win::LoadLibraryW(path.c_str());
  }
  ~FileFilterLibrary() {
    if (module_) win::FreeLibrary(module_);
  }
  FileFilterLibrary(const FileFilterLibrary&) = delete;
  FileFilterLibrary& operator=(const FileFilterLibrary&) = delete;

  bool folder_known() const { return folder_known_; }
  template <class Fn>
  Fn Export(const char* name) const {
    return module_ ? reinterpret_cast<Fn>(win::GetProcAddress(module_, name)) : nullptr;
  }

 private:
  bool folder_known_ = false;
  win::HMODULE module_ = nullptr;
};

}  // namespace

bool SendDravikControl(std::uint32_t value) {
  const std::uint8_t in[4] = {static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8),
                              static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 24)};
  return SendToDevice(dravik::kDevicePath, win::FILE_SHARE_READ, dravik::kSetFeatureState, in, sizeof in);
}

bool SendKernelProtectSwitch(std::uint32_t value) {
  // The name Start opens the device by: no global namespace before Windows 2000.
  const bool global = (win::GetVersion() & 0xFF) >= 5;
  const char16_t* path = global ? u"\\\\.\\Global\\RKKSP" : u"\\\\.\\RKKSP";
  const std::uint8_t in[4] = {static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8),
                              static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 24)};
  return SendToDevice(path, win::FILE_SHARE_READ | win::FILE_SHARE_WRITE, rkksp::kFeatureSwitch9012, in, sizeof in);
}

bool SendStubLaunchRequest(bool on) {
  if (!on) return SendDravik(dravik::kStubLaunch, StubLaunchRequestOff());
  std::uint32_t create_process = 0;
  if (StubLaunchNeedsCreateProcess()) {
    win::HMODULE kernel32 = win::GetModuleHandleW(u"kernel32");
    create_process = kernel32 ? win::Address32(win::GetProcAddress(kernel32, "CreateProcessW")) : 0;
  }
  const std::vector<std::uint8_t> request = StubLaunchRequestOn(fshelper::PathHelper::GetAppFolder(), create_process);
  if (request.empty()) return false;
  return SendDravik(dravik::kStubLaunch, request);
}

int CallFileFilterExport(const char* name, std::uint32_t value) {
  FileFilterLibrary library;
  auto change = library.Export<FileFilterSwitchFn>(name);
  return change ? change(value, 0) : 0;
}

int SwitchDuzaInstance(std::uint32_t type, std::atomic<std::int32_t>* failed) {
  if (type != 1 && type != 2) return 0;
  FileFilterLibrary library;
  if (!library.folder_known()) return 0;
  auto create = library.Export<DuzaCreateInstanceFn>("DUZACreateInstance");
  auto destroy = library.Export<DuzaDeleteInstanceFn>("DUZADeleteInstance");
  if (!create || !destroy) return 1;
  IDuzaInstance* object = nullptr;
  if (create(&object) < 0 || !object) {
    // Nothing was made, so nothing is handed back. A switch off has nothing to retry.
    failed->store(type == 1 ? 1 : 0);
    return 1;
  }
  if (type == 1) {
    failed->store(object->SetEnabled(1) < 0 ? 1 : 0);
  } else {
    object->SetEnabled(0);
    failed->store(0);
  }
  destroy(object);
  return 1;
}
