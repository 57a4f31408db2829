/*
 * Computes MD5 digests of files by three routes. GetFileMD5 opens the file, takes its size and
 * asks the engine cache if that is loaded. When no digest comes back and the read runs as the
 * logged-on user, it passes the open handle to MapFileMd5, which hashes a read-only mapping.
 * GetFileMD5HexLower stands apart and goes by path through the crypto library.
 */
#include "foundation/sign/md5_hlp.h"

#include "foundation/sign/file_access.h"
#include "foundation/sign/trojan_cache.h"
#include "platform/libs/sealwick/sealwick.h"
#include "platform/win/files.h"
#include "platform/win/last_error.h"
#include "platform/win/trust.h"

int CHipsMd5Hlp::GetFileMD5(const std::u16string& path, std::uint8_t digest[16]) {
  if (path.empty() || digest == nullptr) return 0;
  // Comes before the open, so that the file is opened under the user's account.
  file_facts::ScopedUserRead as_user(path);
  win::HANDLE file = file_facts::OpenForRead(path, win::FILE_ATTRIBUTE_NORMAL);
  if (file == win::INVALID_HANDLE_VALUE) return 0;
  int result = 0;
  win::DWORD high = 0;
  const win::DWORD size = win::GetFileSize(file, &high);
  // INVALID_FILE_SIZE can also be a genuine low half, so the last error decides. Files of 4 GiB or
  // more do not fit.
  const bool fits = !(size == win::INVALID_FILE_SIZE && win::GetLastError() != win::NO_ERROR) && high == 0;
  if (fits) {
    CTroJanCache* cache = CTroJanCache::Instance();
    if (cache->IsLoaded()) {
      const bool ok = size <= threshold ? cache->GetSmallFileMd5(path, digest) : cache->GetLargeFileMd5(path, digest);
      result = ok ? 1 : 0;
    }
  }
  if (as_user.began() && result == 0 && fits && size <= threshold) result = MapFileMd5(file, size, digest);
  win::CloseHandle(file);
  return result;
}

int MapFileMd5(win::HANDLE file, std::uint32_t size, std::uint8_t digest[16]) {
  if (file == nullptr || file == win::INVALID_HANDLE_VALUE || digest == nullptr) return 0;
  win::HANDLE mapping = nullptr;
  void* view = nullptr;
  int result = 0;
  // The guard of the mapped read: a failure anywhere below gives 0, never an escape.
  try {
    mapping = win::CreateFileMappingW(file, nullptr, win::PAGE_READONLY, 0, size, nullptr);
    if (mapping != nullptr) view = win::MapViewOfFile(mapping, win::FILE_MAP_READ, 0, 0, size);
    if (view != nullptr) result = Sealwick::KVGetBufferMD5(view, size, digest) != 0 ? 1 : 0;
  } catch (...) {
    result = 0;
  }
  // Both handles live outside the try block, so they are released after an exception too.
  if (view != nullptr) win::UnmapViewOfFile(view);
  if (mapping != nullptr) win::CloseHandle(mapping);
  return result;
}

int GetFileMD5HexLower(const char16_t* path, char16_t* out) {
  if (path == nullptr || out == nullptr) return 0;
  std::uint8_t digest[16];
  const int result = Sealwick::KVGetFileMD5W(path, digest);
  if (result == 0) return 0;
  static constexpr char16_t kDigits[] = u"0123456789abcdef";
  for (int i = 0; i < 16; ++i) {
    // The high half comes first: 0x9C gives "9c".
    out[2 * i] = kDigits[digest[i] >> 4];
    out[2 * i + 1] = kDigits[digest[i] & 0xF];
  }
  out[32] = 0;
  return result;
}
