#include "engine/autorun_monitor.h"

#include <mutex>
#include <vector>

#include "drivers/driver_interface.h"
#include "drivers/driver_mgr.h"
#include "engine/bulwark.h"
#include "foundation/sys/path_utils.h"
#include "foundation/text/ascii_case.h"
#include "platform/libs/tessel/path_helper.h"
#include "platform/win/environment.h"
#include "platform/win/known_folders.h"
#include "platform/win/os_version.h"
#include "platform/win/registry.h"
#include "platform/win/shell_path.h"

namespace {

constexpr char16_t kExtensions[] = u".exe|.dll|.scr|.sys|.bat|.cmd";
constexpr char16_t kServicesKey[] = u"SYSTEM\\CurrentControlSet\\services";
constexpr std::size_t kNameChars = 260;
constexpr std::size_t kVariableChars = 260;

// Written by the enumeration on the host's thread, read by the rule handler on deciding threads.
struct AutorunState {
  std::mutex mu;
  bool is_64bit = false;
  std::u16string system32;  // "c:\windows\system32\"
  std::u16string syswow64;  // "c:\windows\syswow64\"
};

AutorunState& State() {
  static AutorunState* state = new AutorunState;  // deciding threads may outlive static destructors
  return *state;
}

bool Is64Bit() {
  std::lock_guard<std::mutex> hold(State().mu);
  return State().is_64bit;
}

// The two patterns from the Windows folder; false when it cannot be read.
bool BuildPatterns() {
  char16_t folder[win::MAX_PATH] = {};
  const win::UINT n = win::GetWindowsDirectoryW(folder, win::MAX_PATH);
  if (n == 0 || n >= win::MAX_PATH) return false;
  std::u16string base(folder, n);
  if (base.back() != u'\\' && base.size() < kNameChars - 1) base += u'\\';
  for (char16_t& c : base) c = KVStringUtils::AsciiToLower(c);
  auto cut = [](std::u16string s) {
    if (s.size() > kNameChars - 1) s.resize(kNameChars - 1);
    return s;
  };
  std::lock_guard<std::mutex> hold(State().mu);
  State().system32 = cut(base + u"system32\\");
  State().syswow64 = cut(base + u"syswow64\\");
  return true;
}

// Reads and examines one value of `key`: 1 when it was counted, 0 also when it cannot be read.
int ExamineQueriedValue(win::HKEY key, const char16_t* name, CBulwark* engine) {
  std::uint8_t data[kAutorunDataBytes];
  win::DWORD size = sizeof(data);
  win::DWORD type = 0;
  if (win::RegQueryValueExW(key, name, nullptr, &type, data, &size) != win::ERROR_SUCCESS) return 0;
  return ExamineAutorunValue(data, size, engine);
}

int ExamineSubKeyValue(const std::u16string& path, const char16_t* name, CBulwark* engine) {
  win::HKEY key = nullptr;
  if (win::RegOpenKeyExW(win::HKEY_LOCAL_MACHINE, path.c_str(), 0, win::KEY_READ, &key) != win::ERROR_SUCCESS) {
    return 0;
  }
  const int counted = ExamineQueriedValue(key, name, engine);
  win::RegCloseKey(key);
  return counted;
}

bool StartsWithNoCase(std::u16string_view text, std::u16string_view prefix) {
  return KVStringUtils::AsciiStartsWithNoCase(text, prefix);
}

}  // namespace

AutorunRecord BuildAutorunRecord(std::u16string_view path) {
  AutorunRecord record{};
  record[0] = 1;
  const std::size_t n = path.size() < kAutorunPathChars ? path.size() : kAutorunPathChars;
  for (std::size_t i = 0; i < n; ++i) {
    record[8 + 2 * i] = static_cast<std::uint8_t>(path[i]);
    record[8 + 2 * i + 1] = static_cast<std::uint8_t>(path[i] >> 8);
  }
  return record;
}

int SetAutorunMonitoring(std::uintptr_t /*parameter*/, std::uint32_t type) {
  const int on = type == 1 ? 1 : 0;
  CBulwark::Instance()->autorun_monitoring_.store(on);
  return on;
}

int EnumAutorunFiles(CBulwark* engine) {
  win::SYSTEM_INFO info{};
  win::GetNativeSystemInfo(&info);
  {
    std::lock_guard<std::mutex> hold(State().mu);
    State().is_64bit = info.wProcessorArchitecture != win::PROCESSOR_ARCHITECTURE_INTEL;
  }
  if (!BuildPatterns()) return 0;
  int count = EnumServiceImageFiles(engine);
  count += EnumRunKeyFiles(win::HKEY_LOCAL_MACHINE, u"SOFTWARE\\Wow6432Node\\Microsoft\\Windows\\CurrentVersion\\Run",
                           engine);
  count += EnumRunKeyFiles(win::HKEY_LOCAL_MACHINE, u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run", engine);
  count += EnumRunKeyFiles(win::HKEY_CURRENT_USER, u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run", engine);
  count += EnumRunKeyFiles(win::HKEY_USERS, u".DEFAULT\\Software\\Microsoft\\Windows\\CurrentVersion\\Run", engine);
  return count;
}

int EnumServiceImageFiles(CBulwark* engine) {
  win::HKEY services = nullptr;
  if (win::RegOpenKeyExW(win::HKEY_LOCAL_MACHINE, kServicesKey, 0, win::KEY_READ, &services) != win::ERROR_SUCCESS) {
    return 0;
  }
  win::DWORD sub_keys = 0;
  int count = 0;
  if (win::RegQueryInfoKeyW(services, nullptr, nullptr, nullptr, &sub_keys, nullptr, nullptr, nullptr, nullptr,
                            nullptr, nullptr, nullptr) == win::ERROR_SUCCESS) {
    for (win::DWORD i = 0; i < sub_keys; ++i) {
      char16_t name[kNameChars + 1] = {};
      win::DWORD name_len = kNameChars + 1;
      if (win::RegEnumKeyExW(services, i, name, &name_len, nullptr, nullptr, nullptr, nullptr) != win::ERROR_SUCCESS) {
        continue;
      }
      std::u16string path = std::u16string(kServicesKey) + u"\\" + std::u16string(name, name_len);
      count += ExamineSubKeyValue(path, u"ImagePath", engine);
      path += u"\\Parameters";
      count += ExamineSubKeyValue(path, u"ServiceDll", engine);
    }
  }
  win::RegCloseKey(services);
  return count;
}

int EnumRunKeyFiles(win::HKEY root, const char16_t* sub_key, CBulwark* engine) {
  win::HKEY key = nullptr;
  const win::REGSAM sam = win::KEY_READ | (Is64Bit() ? win::KEY_WOW64_64KEY : 0);
  if (win::RegOpenKeyExW(root, sub_key, 0, sam, &key) != win::ERROR_SUCCESS) return 0;
  win::DWORD values = 0;
  int count = 0;
  if (win::RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &values, nullptr, nullptr,
                            nullptr, nullptr) == win::ERROR_SUCCESS) {
    for (win::DWORD i = 0; i < values; ++i) {
      char16_t name[kNameChars + 1] = {};
      win::DWORD name_len = kNameChars + 1;
      std::uint8_t data[kAutorunDataBytes];
      win::DWORD size = sizeof(data);
      win::DWORD type = 0;
      if (win::RegEnumValueW(key, i, name, &name_len, nullptr, &type, data, &size) != win::ERROR_SUCCESS) continue;
      count += ExamineAutorunValue(data, size, engine);
    }
  }
  win::RegCloseKey(key);
  return count;
}

bool IsAutorunFileExtension(const char16_t* text) {
  if (!text) return false;
  const std::u16string_view s(text);
  const std::u16string_view list(kExtensions);
  for (std::size_t i = s.size(); i-- > 1;) {
    if (s[i] == u'.' && list.find(s.substr(i)) != std::u16string_view::npos) return true;
  }
  return false;
}

bool ExpandAutorunPath(std::u16string* text) {
  if (Is64Bit()) {
    if (StartsWithNoCase(*text, u"%PROGRAMFILES%")) {
      text->replace(0, 14, u"%ProgramW6432%");
    } else if (StartsWithNoCase(*text, u"%CommonProgramFiles%")) {
      text->replace(0, 20, u"%CommonProgramW6432%");
    }
  }
  std::size_t from = 0;
  for (;;) {
    const std::size_t open = text->find(u'%', from);
    if (open == std::u16string::npos) return true;
    const std::size_t close = text->find(u'%', open + 1);
    if (close == std::u16string::npos) return true;
    const std::u16string name = text->substr(open + 1, close - open - 1);
    char16_t value[kVariableChars] = {};
    const win::DWORD n = win::GetEnvironmentVariableW(name.c_str(), value, kVariableChars);
    if (n == 0) return false;
    // A value that did not fit the buffer is inserted as an empty text.
    const std::u16string inserted = n < kVariableChars ? std::u16string(value, n) : std::u16string();
    // The expanded text, with its terminator, must stay within the work buffer.
    if (text->size() - (close - open + 1) + inserted.size() + 1 > kAutorunTextUnits) return false;
    text->replace(open, close - open + 1, inserted);
    from = open + inserted.size();
  }
}

bool ContainsSystemFolderPattern(std::u16string_view text) {
  std::lock_guard<std::mutex> hold(State().mu);
  return text.find(State().system32) != std::u16string_view::npos ||
         text.find(State().syswow64) != std::u16string_view::npos;
}

bool IsInProgramFolder(std::u16string_view path) {
  const char16_t* folder = fshelper::PathHelper::GetAppFolder();
  return folder && folder[0] && StartsWithNoCase(path, folder);
}

void SendAutorunRecord(ISpecialPolicyDriverInterface* drivers, std::u16string_view path) {
  if (!drivers) return;
  const AutorunRecord record = BuildAutorunRecord(path);
  drivers->SetModuleProtect(record.data(), kAutorunRecordSize, 1);
}

void AddAutorunMonitorPath(std::size_t length, const char16_t* path, CBulwark* engine) {
  if (!path || length > kAutorunPathChars) return;
  std::u16string_view text(path, length);
  if (length > 4 && text.substr(0, 4) == u"\\\\?\\") text.remove_prefix(4);
  if (IsInProgramFolder(text) || !engine) return;
  SendAutorunRecord(engine->driver_mgr_, text);
}

std::u16string AutorunDataText(const std::uint8_t* data, std::uint32_t size) {
  std::u16string text;
  if (!data) return text;
  for (std::uint32_t i = 0; i + 1 < size; i += 2) {
    const char16_t c = static_cast<char16_t>(data[i] | (data[i + 1] << 8));
    if (c == 0) break;
    text += c;
  }
  return text;
}

int ExamineAutorunValue(const std::uint8_t* data, std::uint32_t size, CBulwark* engine) {
  if (size > kAutorunDataBytes) size = kAutorunDataBytes;
  const std::u16string value = AutorunDataText(data, size);
  std::vector<std::u16string> parts;
  SplitProgramAndArguments(value, &parts, u',');
  if (parts.empty()) return 0;
  std::u16string program = parts[0];
  if (!IsAutorunFileExtension(program.c_str()) && !value.empty() && value[0] != u'"') {
    // An unquoted command line is one program path to the splitter; a program followed by its
    // arguments ("C:\Tools\App.exe /min") is then found without them.
    std::vector<char16_t> bare(value.begin(), value.end());
    bare.push_back(0);
    win::PathRemoveArgsW(bare.data());
    parts.clear();
    SplitProgramAndArguments(bare.data(), &parts, u',');
    if (parts.empty()) return 0;
    program = parts[0];
  }
  if (!IsAutorunFileExtension(program.c_str())) return 0;
  ExpandAutorunPath(&program);
  if (ContainsSystemFolderPattern(program)) return 0;
  AddAutorunMonitorPath(program.size(), program.c_str(), engine);
  return 1;
}

std::u16string AutorunSystemPattern(int which) {
  std::lock_guard<std::mutex> hold(State().mu);
  return which == 0 ? State().system32 : State().syswow64;
}

void ResetAutorunStateForTesting() {
  std::lock_guard<std::mutex> hold(State().mu);
  State().is_64bit = false;
  State().system32.clear();
  State().syswow64.clear();
}
