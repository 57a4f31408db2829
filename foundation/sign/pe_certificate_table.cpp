/*
 * Decides from an image's headers and certificate table whether the file may go on to
 * WinVerifyTrust. CheckPeCertificateTable opens the file and CheckOpenFile does the judging:
 * ReadHeaders finds the security directory entry, then the table is read into memory and walked
 * entry by entry. Content that is malformed gives 0, while a file that cannot be read gives 1.
 * ReadCertificateDirectory offers the same entry to callers with an open handle, whose file
 * position it moves.
 */
#include "foundation/sign/pe_certificate_table.h"

#include <vector>

#include "foundation/sign/file_access.h"
#include "platform/win/files.h"
#include "platform/win/last_error.h"

namespace {

constexpr std::uint32_t kMz = 0x5A4D;
constexpr std::uint32_t kPe = 0x00004550;
constexpr std::uint32_t kLargestCheckedTable = 0x100000;  // 1 MiB
constexpr int kMostEntries = 256;

std::uint32_t Le32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

// Reads exactly `size` bytes at `offset`; false for a failed seek or a failed or short read.
bool ReadAt(win::HANDLE file, std::uint32_t offset, std::uint8_t* out, std::uint32_t size) {
  if (win::SetFilePointer(file, static_cast<win::LONG>(offset), nullptr, 0) == win::INVALID_SET_FILE_POINTER &&
      win::GetLastError() != win::NO_ERROR) {
    return false;
  }
  win::DWORD read = 0;
  return win::ReadFile(file, out, size, &read, nullptr) && read == size;
}

// What the headers say: -1 read failure, 0 refused, 1 with the directory entry.
int ReadHeaders(win::HANDLE file, std::uint32_t* offset, std::uint32_t* size) {
  std::uint8_t dos[64];
  if (!ReadAt(file, 0, dos, sizeof(dos))) return -1;
  if ((dos[0] | (dos[1] << 8)) != kMz) return 0;
  const std::uint32_t nt = Le32(dos + 60);
  std::uint8_t headers[264];
  // 248 bytes are the whole PE32 headers: signature 4, file header 20, optional header 224. PE32+
  // has 16 more, hence the second read of 264.
  if (!ReadAt(file, nt, headers, 248)) return -1;
  if (Le32(headers) != kPe) return 0;
  const std::uint32_t magic = headers[24] | (headers[25] << 8);
  std::size_t entry;
  if (magic == 0x10B) {
    // The fifth data directory: 24 bytes up to the optional header, 96 to the directories, then
    // four entries of 8. PE32+ has 112 in place of 96, giving 168.
    entry = 152;
  } else if (magic == 0x20B) {
    if (!ReadAt(file, nt, headers, 264)) return -1;
    entry = 168;
  } else {
    return 0;
  }
  *offset = Le32(headers + entry);
  *size = Le32(headers + entry + 4);
  return 1;
}

int CheckOpenFile(win::HANDLE file) {
  win::DWORD high = 0;
  const win::DWORD low = win::GetFileSize(file, &high);
  if (low == 0 && high == 0) return 0;
  const std::uint64_t file_size = (static_cast<std::uint64_t>(high) << 32) | low;
  std::uint32_t offset = 0;
  std::uint32_t size = 0;
  const int headers = ReadHeaders(file, &offset, &size);
  if (headers <= 0) return headers < 0 ? 1 : 0;
  // Added in 64 bits, so a large offset and size cannot wrap round to a small end.
  if (static_cast<std::uint64_t>(offset) + size > file_size) return 0;
  if (offset == 0 || size == 0) return 1;
  if (size > kLargestCheckedTable) return 1;
  std::vector<std::uint8_t> table;
  try {
    table.resize(size);
  } catch (const std::bad_alloc&) {
    return 1;
  }
  if (!ReadAt(file, offset, table.data(), size)) return 1;
  std::uint64_t pos = 0;
  for (int examined = 0; examined < kMostEntries; ++examined) {
    if (pos + 12 > size) return 0;
    const std::uint32_t length = Le32(table.data() + pos);
    if (length == 0 || length == 0xFFFFFFFFu) return 0;
    // Entries start on multiples of 8: length 1001 at position 0 leads to 1008. A nonzero length
    // moves on by at least 8.
    const std::uint64_t next = (pos + length + 7) & ~std::uint64_t{7};
    if (next >= size) return 1;
    pos = next;
  }
  return 1;
}

}  // namespace

int CheckPeCertificateTable(const char16_t* path) {
  if (path == nullptr) return 1;
  win::HANDLE file = win::CreateFileW(path, win::GENERIC_READ, win::FILE_SHARE_READ, nullptr, win::OPEN_EXISTING, 0,
                                      nullptr);
  if (file == win::INVALID_HANDLE_VALUE) return 1;
  const int result = CheckOpenFile(file);
  win::CloseHandle(file);
  return result;
}

namespace file_facts {

bool ReadCertificateDirectory(win::HANDLE file, std::uint32_t* offset, std::uint32_t* size) {
  return ReadHeaders(file, offset, size) == 1;
}

}  // namespace file_facts
