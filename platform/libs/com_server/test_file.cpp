#include "platform/libs/com_server/test_file.h"

#include "platform/win/files.h"
#include "platform/win/handles.h"

namespace com_server {

std::string TestFileString() {
  std::string s = "X5O!P%@AP[4\\PZX54(P^)7CC)7}$";
  s += "EICAR";
  s += "-STANDARD-ANTIVIRUS-TEST-FILE!";
  s += "$H+H*";
  return s;
}

bool IsTestFile(const std::string& bytes) {
  const std::string test = TestFileString();
  if (bytes.size() < test.size() || bytes.size() > 128) return false;
  if (bytes.compare(0, test.size(), test) != 0) return false;
  for (std::size_t i = test.size(); i < bytes.size(); ++i) {
    const char c = bytes[i];
    if (c != ' ' && c != '\t' && c != '\r' && c != '\n' && c != '\f' && c != '\v') return false;
  }
  return true;
}

std::optional<std::string> ReadMachineFile(const std::u16string& path, std::size_t limit) {
  win::HANDLE file = win::CreateFileW(path.c_str(), win::GENERIC_READ, win::FILE_SHARE_READ, nullptr,
                                      win::OPEN_EXISTING, 0, nullptr);
  if (file == win::INVALID_HANDLE_VALUE || file == nullptr) return std::nullopt;
  std::string bytes(limit, '\0');
  std::size_t have = 0;
  bool ok = true;
  while (have < limit) {
    win::DWORD read = 0;
    if (!win::ReadFile(file, bytes.data() + have, static_cast<win::DWORD>(limit - have), &read, nullptr)) {
      ok = false;
      break;
    }
    if (read == 0) break;
    have += read;
  }
  win::CloseHandle(file);
  if (!ok) return std::nullopt;
  bytes.resize(have);
  return bytes;
}

bool WriteMachineFile(const std::u16string& path, const std::string& bytes) {
  for (std::size_t slash = path.find(u'\\', 3); slash != std::u16string::npos; slash = path.find(u'\\', slash + 1)) {
    win::CreateDirectoryW(path.substr(0, slash).c_str(), nullptr);
  }
  win::HANDLE file = win::CreateFileW(path.c_str(), win::GENERIC_WRITE, 0, nullptr, win::CREATE_ALWAYS, 0, nullptr);
  if (file == win::INVALID_HANDLE_VALUE || file == nullptr) return false;
  win::DWORD written = 0;
  const bool ok = win::WriteFile(file, bytes.data(), static_cast<win::DWORD>(bytes.size()), &written, nullptr) &&
                  written == bytes.size();
  win::CloseHandle(file);
  return ok;
}

}  // namespace com_server
