// File queries of the common-utility library: version-information strings, size, times and the
// PE test of a file of the current machine.
#pragma once

#include "platform/win/types.h"

namespace fshelper::filehelper {

// Characters of each buffer of KVGetFileInformation, its terminator included.
inline constexpr win::DWORD kInfoBufferSize = win::MAX_PATH;

// The file's version strings: "CompanyName" into `company` (the text that fileInfo patterns of
// the policy match), "ProductName" into `product`, "FileDescription" into `description`, each cut
// to kInfoBufferSize - 1 characters and empty when the file lacks it; a null buffer is skipped.
// The strings are those of the first translation the file lists (040904B0, then 040904E4, when
// it lists none). Non-zero when the file has version information with that string table; 0 with
// the last error set otherwise (the open's error, ERROR_BAD_EXE_FORMAT,
// ERROR_RESOURCE_TYPE_NOT_FOUND, ERROR_RESOURCE_DATA_NOT_FOUND), the buffers then emptied.
win::BOOL KVGetFileInformation(win::LPCWSTR path, win::LPWSTR company, win::LPWSTR product,
                               win::LPWSTR description);

// The size in bytes; 0 with the last error set when the file cannot be read.
win::ULONGLONG KVGetFileSizeEx(win::LPCWSTR path);

// The creation, last-access and last-write times (a null pointer is skipped). FALSE with the last
// error set when the file or folder does not exist; the times are then left alone.
win::BOOL KVGetFileTimeFlex(win::LPCWSTR path, win::FILETIME* creation, win::FILETIME* last_access,
                            win::FILETIME* last_write);

// Non-zero when the file opens and its bytes are a PE image (DOS header and "PE\0\0").
win::BOOL KVIsPEFile(win::LPCWSTR path);

}  // namespace fshelper::filehelper
