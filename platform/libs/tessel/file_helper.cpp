/*
 * These functions answer questions about a file: its version strings, size, times and whether it
 * is a PE image. The version query loads the file's version block into memory, picks a string
 * table from the first listed translation or from two defaults, and copies three strings out of
 * it. Size and times share one attribute read and do not open the content themselves. Failed
 * platform calls keep the last error they set.
 */
#include "platform/libs/tessel/file_helper.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "platform/win/file_system.h"
#include "platform/win/files.h"
#include "platform/win/last_error.h"
#include "platform/win/version_info.h"

namespace fshelper::filehelper {
namespace {

// The tables looked for when the file lists no translation: US English in Unicode, then in the
// Western code page, the two that resource compilers write by default.
constexpr const char16_t* kDefaultTables[] = {u"040904B0", u"040904E4"};

// Digits are filled from the right and padded with zeros, since table names have a fixed width:
// 0x0409 gives "0409", not "409".
std::u16string Hex4(std::uint16_t v) {
  const char* digits = "0123456789ABCDEF";
  std::u16string out(4, u'0');
  for (int i = 3; i >= 0; --i, v >>= 4) out[static_cast<std::size_t>(i)] = static_cast<char16_t>(digits[v & 0xF]);
  return out;
}

// The string `name` of `table`, or empty. The value is copied unit by unit from the block's
// bytes: its position in the block says nothing about its alignment.
std::u16string VersionString(const std::vector<std::uint8_t>& block, const std::u16string& table,
                             const char16_t* name) {
  const std::u16string key = u"\\StringFileInfo\\" + table + u"\\" + name;
  win::LPVOID value = nullptr;
  win::UINT length = 0;
  if (!win::VerQueryValueW(block.data(), key.c_str(), &value, &length) || value == nullptr) return {};
  const auto* bytes = static_cast<const std::uint8_t*>(value);
  std::u16string text;
  // The length counts characters, not bytes, hence the factor 2 in the offset. Stopping at
  // kInfoBufferSize - 1 leaves room for the terminator that Put adds.
  for (win::UINT i = 0; i < length && text.size() < kInfoBufferSize - 1; ++i) {
    char16_t unit;
    std::memcpy(&unit, bytes + 2 * static_cast<std::size_t>(i), sizeof unit);
    if (unit == u'\0') break;
    text += unit;
  }
  return text;
}

// Nothing is measured here: the caller's buffer must hold the text and a terminator, which the cut
// in VersionString ensures for buffers of kInfoBufferSize.
void Put(win::LPWSTR buffer, const std::u16string& text) {
  if (buffer == nullptr) return;
  std::memcpy(buffer, text.data(), text.size() * sizeof(char16_t));
  buffer[text.size()] = u'\0';
}

bool ReadAttributes(win::LPCWSTR path, win::WIN32_FILE_ATTRIBUTE_DATA* data) {
  return win::GetFileAttributesExW(path, win::GetFileExInfoStandard, data) != win::FALSE;
}

}  // namespace

win::BOOL KVGetFileInformation(win::LPCWSTR path, win::LPWSTR company, win::LPWSTR product,
                               win::LPWSTR description) {
  // Clearing comes before every check, so each failure path below returns with empty buffers.
  Put(company, {});
  Put(product, {});
  Put(description, {});
  if (path == nullptr) {
    win::SetLastError(win::ERROR_INVALID_PARAMETER);
    return win::FALSE;
  }
  const win::DWORD size = win::GetFileVersionInfoSizeW(path, nullptr);
  if (size == 0) return win::FALSE;
  std::vector<std::uint8_t> block(size);
  if (!win::GetFileVersionInfoW(path, 0, size, block.data())) return win::FALSE;

  std::vector<std::u16string> tables;
  win::LPVOID value = nullptr;
  win::UINT length = 0;
  // Four bytes make one complete translation; a shorter value is treated as if none were listed.
  // Further translations are ignored.
  if (win::VerQueryValueW(block.data(), u"\\VarFileInfo\\Translation", &value, &length) && length >= 4) {
    // One translation is a little-endian language word followed by its code-page word.
    const auto* b = static_cast<const std::uint8_t*>(value);
    // Bytes 09 04 B0 04 give language 0x0409 and code page 0x04B0, so the table is "040904B0".
    // Building the words from single bytes avoids any alignment requirement.
    const auto language = static_cast<std::uint16_t>(b[0] | (b[1] << 8));
    const auto code_page = static_cast<std::uint16_t>(b[2] | (b[3] << 8));
    tables.push_back(Hex4(language) + Hex4(code_page));
  } else {
    tables.assign(std::begin(kDefaultTables), std::end(kDefaultTables));
  }
  for (const std::u16string& table : tables) {
    const std::u16string table_key = u"\\StringFileInfo\\" + table;
    // The table itself is looked up first, so a missing table moves on to the next candidate,
    // while a missing string inside a present table merely gives an empty text.
    if (!win::VerQueryValueW(block.data(), table_key.c_str(), &value, &length)) continue;
    Put(company, VersionString(block, table, u"CompanyName"));
    Put(product, VersionString(block, table, u"ProductName"));
    Put(description, VersionString(block, table, u"FileDescription"));
    // The first table found settles the answer; strings are not combined from several tables.
    return win::TRUE;
  }
  win::SetLastError(win::ERROR_RESOURCE_DATA_NOT_FOUND);
  return win::FALSE;
}

win::ULONGLONG KVGetFileSizeEx(win::LPCWSTR path) {
  win::WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!ReadAttributes(path, &data)) return 0;
  // The high half is widened to 64 bits before the shift, which would otherwise lose it: high 1
  // and low 5 give 4294967301.
  return (win::ULONGLONG{data.nFileSizeHigh} << 32) | data.nFileSizeLow;
}

win::BOOL KVGetFileTimeFlex(win::LPCWSTR path, win::FILETIME* creation, win::FILETIME* last_access,
                            win::FILETIME* last_write) {
  win::WIN32_FILE_ATTRIBUTE_DATA data{};
  // Returning before any assignment keeps the caller's times unchanged on failure.
  if (!ReadAttributes(path, &data)) return win::FALSE;
  if (creation != nullptr) *creation = data.ftCreationTime;
  if (last_access != nullptr) *last_access = data.ftLastAccessTime;
  if (last_write != nullptr) *last_write = data.ftLastWriteTime;
  return win::TRUE;
}

win::BOOL KVIsPEFile(win::LPCWSTR path) {
  // A null path answers FALSE without reaching the file check, and this function sets no last
  // error for it.
  return path != nullptr && win::IsPortableExecutableFile(path) ? win::TRUE : win::FALSE;
}

}  // namespace fshelper::filehelper
