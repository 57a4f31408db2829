#include "engine/filter_manager_driver.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/win/file_system.h"
#include "platform/win/files.h"
#include "platform/win/known_folders.h"
#include "platform/win/last_error.h"
#include "platform/win/modules.h"
#include "platform/win/services.h"
#include "platform/win/version_info.h"

namespace {

constexpr char16_t kServiceName[] = u"RaVadIze";
constexpr char16_t kDisplayName[] = u"halvorn RaVadIze";
constexpr char16_t kLoadOrderGroup[] = u"Boot Bus Extender";
constexpr char16_t kDriverFile[] = u"\\RaVadIze.sys";
constexpr char16_t kDriverTarget[] = u"\\System32\\drivers\\RaVadIze.sys";

std::size_t Length(const char16_t* text) {
  std::size_t n = 0;
  while (text[n]) ++n;
  return n;
}

// Appends `tail` to the text of `path`; false when the result would not fit (never cut).
bool Append(char16_t (&path)[win::MAX_PATH], const char16_t* tail) {
  const std::size_t n = Length(path);
  const std::size_t t = Length(tail);
  if (n + t >= win::MAX_PATH) return false;
  std::memcpy(path + n, tail, (t + 1) * sizeof(char16_t));
  return true;
}

bool IsSpace(char16_t c) { return c == u' ' || (c >= u'\t' && c <= u'\r'); }

// One "%d": leading white space, an optional sign and at least one digit. The value wraps as a
// 32-bit number would.
bool ScanNumber(const char16_t* text, std::size_t length, std::size_t* at, std::uint32_t* out) {
  std::size_t i = *at;
  while (i < length && IsSpace(text[i])) ++i;
  bool negative = false;
  if (i < length && (text[i] == u'+' || text[i] == u'-')) negative = text[i++] == u'-';
  const std::size_t digits = i;
  std::uint32_t value = 0;
  while (i < length && text[i] >= u'0' && text[i] <= u'9') value = value * 10 + (text[i++] - u'0');
  if (i == digits) return false;
  *out = negative ? 0u - value : value;
  *at = i;
  return true;
}

bool ScanLiteral(const char16_t* text, std::size_t length, std::size_t* at, char16_t c) {
  if (*at >= length || text[*at] != c) return false;
  ++*at;
  return true;
}

bool Attributes(const char16_t* path, win::WIN32_FILE_ATTRIBUTE_DATA* data) {
  return win::GetFileAttributesExW(path, win::GetFileExInfoStandard, data) != win::FALSE;
}

}  // namespace

void ScanDriverVersion(const char16_t* text, std::size_t length, std::uint32_t out[4]) {
  std::size_t end = 0;
  while (end < length && text[end]) ++end;
  std::size_t at = 0;
  for (int i = 0; i < 3; ++i) {
    if (!ScanNumber(text, end, &at, &out[i])) return;
    if (!ScanLiteral(text, end, &at, u'.')) return;
  }
  // The fourth number is read only when it stands in brackets.
  if (!ScanLiteral(text, end, &at, u'[')) return;
  ScanNumber(text, end, &at, &out[3]);
}

win::BOOL SafeVerQueryValue(const void* block, const char16_t* sub_block, void** buffer, win::UINT* length) {
  // The block was copied out whole by GetFileVersionInfoW, and VerQueryValueW checks every node
  // against the bytes it holds, so the query cannot read outside them.
  if (block == nullptr) return win::FALSE;
  return win::VerQueryValueW(block, sub_block, buffer, length);
}

int FileVersionOf(const char16_t* path, std::uint32_t out[4]) {
  const win::DWORD size = win::GetFileVersionInfoSizeW(path, nullptr);
  if (size == 0) return 0;
  std::vector<std::uint8_t> block(size);
  if (!win::GetFileVersionInfoW(path, 0, size, block.data()) || win::GetLastError() != 0) return 0;
  void* translations = nullptr;
  win::UINT translations_length = 0;
  if (!SafeVerQueryValue(block.data(), u"\\VarFileInfo\\Translation", &translations, &translations_length)) {
    return 0;
  }
  const win::UINT count = translations_length / 4;
  if (count == 0) return 0;
  const char16_t* text = nullptr;
  win::UINT text_length = 0;
  for (win::UINT i = 0; i < count; ++i) {
    const auto* entry = static_cast<const std::uint8_t*>(translations) + 4 * i;
    const unsigned language = entry[0] | (entry[1] << 8);
    const unsigned code_page = entry[2] | (entry[3] << 8);
    char query8[64];
    std::snprintf(query8, sizeof query8, "\\StringFileInfo\\%04x%04x\\FileVersion", language, code_page);
    const std::u16string query(query8, query8 + std::strlen(query8));
    void* value = nullptr;
    if (!SafeVerQueryValue(block.data(), query.c_str(), &value, &text_length)) return 0;
    text = static_cast<const char16_t*>(value);
  }
  ScanDriverVersion(text, text_length, out);
  return 1;
}

int NeedsDriverCopy(const char16_t* target, const char16_t* source) {
  win::WIN32_FILE_ATTRIBUTE_DATA t{};
  win::WIN32_FILE_ATTRIBUTE_DATA s{};
  if (!Attributes(target, &t) || !Attributes(source, &s)) return 1;
  if (t.nFileSizeHigh != s.nFileSizeHigh || t.nFileSizeLow != s.nFileSizeLow) return 1;
  std::uint32_t tv[4] = {};
  std::uint32_t sv[4] = {};
  if (!FileVersionOf(target, tv) || !FileVersionOf(source, sv)) return 1;
  for (int i = 0; i < 4; ++i) {
    if (tv[i] < sv[i]) return 1;
    if (tv[i] > sv[i]) return 0;
  }
  return 0;
}

int CopyDriverFile(const char16_t* target, const char16_t* source) {
  if (!NeedsDriverCopy(target, source)) return 1;
  const win::BOOL copied = win::CopyFileW(source, target, win::FALSE);
  if (copied) return copied;
  if (win::GetLastError() != win::ERROR_ACCESS_DENIED) return copied;
  const win::DWORD attributes = win::GetFileAttributesW(target);
  if (attributes == win::INVALID_FILE_ATTRIBUTES) return copied;
  win::SetFileAttributesW(target, attributes & ~(win::FILE_ATTRIBUTE_READONLY | win::FILE_ATTRIBUTE_HIDDEN));
  return win::CopyFileW(source, target, win::FALSE);
}

int CreateFilterManagerService(const char16_t* driver_path) {
  win::SC_HANDLE manager = win::OpenSCManagerW(nullptr, nullptr, win::SC_MANAGER_ALL_ACCESS);
  if (manager == nullptr) return 0;
  if (win::SC_HANDLE existing = win::OpenServiceW(manager, kServiceName, win::GENERIC_READ)) {
    win::CloseServiceHandle(existing);
    win::CloseServiceHandle(manager);
    return 1;
  }
  win::SC_HANDLE service = win::CreateServiceW(
      manager, kServiceName, kDisplayName, win::SERVICE_ALL_ACCESS, win::SERVICE_KERNEL_DRIVER,
      win::SERVICE_BOOT_START, win::SERVICE_ERROR_NORMAL, driver_path, kLoadOrderGroup, nullptr,
      nullptr, nullptr, nullptr);
  if (service == nullptr) {
    win::CloseServiceHandle(manager);
    return 0;
  }
  win::CloseServiceHandle(service);
  win::CloseServiceHandle(manager);
  return 1;
}

bool FilterManagerDriverPaths(char16_t (&source)[win::MAX_PATH], char16_t (&target)[win::MAX_PATH]) {
  source[0] = 0;
  target[0] = 0;
  char16_t program[win::MAX_PATH] = {};
  const win::DWORD n = win::GetModuleFileNameW(nullptr, program, win::MAX_PATH);
  // A path cut to the buffer would name another file: it fails.
  if (n == 0 || n >= win::MAX_PATH) return false;
  std::size_t folder = n;
  while (folder > 0 && program[folder - 1] != u'\\') --folder;
  if (folder == 0) return false;
  std::memcpy(source, program, (folder - 1) * sizeof(char16_t));
  source[folder - 1] = 0;
  if (!Append(source, kDriverFile)) return false;
  const win::UINT w = win::GetWindowsDirectoryW(target, win::MAX_PATH);
  if (w == 0 || w >= win::MAX_PATH) {
    target[0] = 0;
    return false;
  }
  return Append(target, kDriverTarget);
}

int InstallFilterManagerDriver() {
  char16_t source[win::MAX_PATH];
  char16_t target[win::MAX_PATH];
  if (!FilterManagerDriverPaths(source, target)) return 0;
  if (!CopyDriverFile(target, source)) return 0;
  return CreateFilterManagerService(target) ? 1 : 0;
}
