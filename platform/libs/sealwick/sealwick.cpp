/*
 * Opens sealed files and computes digests, checksums and compressed data for callers that expect
 * plain C-style results. A decryption takes the machine's key, reads the whole file, opens the
 * container and copies the text into a buffer the caller owns; the first step that fails ends it
 * with 0. The two functions that take a path record their outcome last, so refused calls are
 * recorded as well, while the buffer functions leave no record.
 */
#include "platform/libs/sealwick/sealwick.h"

#include <openssl/evp.h>
#include <zlib.h>

#include <limits>
#include <memory>
#include <new>
#include <vector>

#include "platform/libs/sealwick/sealed_container.h"
#include "platform/libs/sealwick/sealwick_settings.h"
#include "platform/win/files.h"
#include "platform/win/handles.h"
#include "platform/win/last_error.h"

namespace Sealwick {
namespace {

constexpr win::DWORD kReadChunk = 64 * 1024;
// A file larger than the largest container is refused before it is read.
constexpr std::uint64_t kMaxContainerSize =
    std::uint64_t{sealwick::kHeaderSize} + sealwick::kMaxPlainSize + sealwick::kTagSize;

// Owns the handle for one scope. Copying is disabled because two owners would close the same
// handle twice.
class ScopedFile {
 public:
  explicit ScopedFile(const char16_t* path)
      : handle_(win::CreateFileW(path, win::GENERIC_READ, win::FILE_SHARE_READ, nullptr, win::OPEN_EXISTING,
                                 win::FILE_ATTRIBUTE_NORMAL, nullptr)) {}
  ~ScopedFile() {
    if (ok()) {
      // Closing must not replace the error that the caller reports.
      const win::DWORD error = win::GetLastError();
      win::CloseHandle(handle_);
      win::SetLastError(error);
    }
  }
  ScopedFile(const ScopedFile&) = delete;
  ScopedFile& operator=(const ScopedFile&) = delete;
  bool ok() const { return handle_ != win::INVALID_HANDLE_VALUE && handle_ != nullptr; }
  win::HANDLE get() const { return handle_; }

 private:
  win::HANDLE handle_;
};

// Reads the whole file, at most `limit` bytes; false with the last error set otherwise.
bool ReadWholeFile(const char16_t* path, std::uint64_t limit, std::vector<std::uint8_t>* bytes) {
  ScopedFile file(path);
  if (!file.ok()) return false;
  win::LARGE_INTEGER size{};
  if (!win::GetFileSizeEx(file.get(), &size)) return false;
  // Checked before the cast and the resize, so the file's claimed size cannot cause an oversized
  // allocation. The error is set by hand because the size query itself succeeded.
  if (size.QuadPart < 0 || static_cast<std::uint64_t>(size.QuadPart) > limit) {
    win::SetLastError(win::ERROR_INVALID_DATA);
    return false;
  }
  bytes->resize(static_cast<std::size_t>(size.QuadPart));
  std::size_t done = 0;
  while (done < bytes->size()) {
    // A 150000-byte file is asked for in pieces of 65536, 65536 and 18928 bytes. A read may return
    // less than asked, so the loop advances by what it got.
    const win::DWORD want = static_cast<win::DWORD>(std::min<std::size_t>(kReadChunk, bytes->size() - done));
    win::DWORD got = 0;
    if (!win::ReadFile(file.get(), bytes->data() + done, want, &got, nullptr)) return false;
    if (got == 0) break;  // the file shrank while it was read
    done += got;
  }
  // Drops the part that was never filled; Decrypt then sees a short container instead of trailing
  // zeros.
  bytes->resize(done);
  return true;
}

struct DigestContextFree {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};
using DigestContext = std::unique_ptr<EVP_MD_CTX, DigestContextFree>;

void Record(const char* operation, const char16_t* path, int result) {
  // A null path is recorded as an empty one, since a string cannot be built from a null pointer.
  sealwick::RecordCall({operation, path ? std::u16string(path) : std::u16string(), result});
}

int DecryptFile(const char16_t* path, std::uint8_t** out, std::uint32_t* size) {
  sealwick::Key key;
  // The key comes first, so a malformed setting is reported as invalid data even if the file is
  // missing.
  if (!sealwick::MachineKey(&key)) {
    win::SetLastError(win::ERROR_INVALID_DATA);
    return 0;
  }
  std::vector<std::uint8_t> container;
  if (!ReadWholeFile(path, kMaxContainerSize, &container)) return 0;
  std::vector<std::uint8_t> plain;
  // Every reason for a failed open becomes the same error, so the caller cannot tell a wrong key
  // from a damaged file.
  if (sealwick::Open(container.data(), container.size(), key, &plain) != sealwick::OpenResult::kOk) {
    win::SetLastError(win::ERROR_INVALID_DATA);
    return 0;
  }
  // An empty text still gets a one-byte buffer, with *size 0, so success gives the caller
  // something to delete[]. The nothrow form turns lack of memory into an error code instead of an
  // exception.
  auto* buffer = new (std::nothrow) std::uint8_t[plain.size() == 0 ? 1 : plain.size()];
  if (buffer == nullptr) {
    win::SetLastError(win::ERROR_NOT_ENOUGH_MEMORY);
    return 0;
  }
  std::copy(plain.begin(), plain.end(), buffer);
  *out = buffer;
  *size = static_cast<std::uint32_t>(plain.size());
  return 1;
}

}  // namespace

int Decrypt(const char16_t* path, std::uint8_t** out, std::uint32_t* size, int flags) {
  int result = 0;
  if (path == nullptr || out == nullptr || size == nullptr || flags != 0) {
    win::SetLastError(win::ERROR_INVALID_PARAMETER);
  } else {
    result = DecryptFile(path, out, size);
  }
  Record("Decrypt", path, result);
  return result;
}

int KVGetBufferMD5(const void* data, std::uint32_t size, std::uint8_t digest[16]) {
  if (digest == nullptr || (data == nullptr && size != 0)) return 0;
  unsigned int length = 0;
  // An empty input is hashed through "", so a null data pointer never reaches OpenSSL. The
  // conditional applies to the whole && expression, giving 1 only if both parts hold.
  return EVP_Digest(size ? data : "", size, digest, &length, EVP_md5(), nullptr) == 1 && length == 16 ? 1 : 0;
}

int KVGetFileMD5W(const char16_t* path, std::uint8_t digest[16]) {
  int result = 0;
  if (path == nullptr || digest == nullptr) {
    win::SetLastError(win::ERROR_INVALID_PARAMETER);
  } else {
    ScopedFile file(path);
    DigestContext ctx(EVP_MD_CTX_new());
    if (file.ok() && ctx && EVP_DigestInit_ex(ctx.get(), EVP_md5(), nullptr) == 1) {
      // Hashing in 64 KiB pieces keeps memory use fixed, so no size limit is needed here, unlike
      // in Decrypt.
      std::vector<std::uint8_t> chunk(kReadChunk);
      bool failed = false;
      for (;;) {
        win::DWORD got = 0;
        if (!win::ReadFile(file.get(), chunk.data(), kReadChunk, &got, nullptr) ||
            (got != 0 && EVP_DigestUpdate(ctx.get(), chunk.data(), got) != 1)) {
          failed = true;
          break;
        }
        // A successful read of 0 bytes marks the end of the file; an empty file gets there at once
        // and yields the MD5 of no data.
        if (got == 0) break;
      }
      unsigned int length = 0;
      // The digest is finished here first, so a failure leaves the caller's 16 bytes alone.
      std::uint8_t out[EVP_MAX_MD_SIZE];
      if (!failed && EVP_DigestFinal_ex(ctx.get(), out, &length) == 1 && length == 16) {
        std::copy(out, out + 16, digest);
        result = 1;
      }
    }
  }
  Record("KVGetFileMD5W", path, result);
  return result;
}

std::uint32_t KVCRC32(const void* data, std::uint32_t size, std::uint32_t seed) {
  // For a null pointer zlib's crc32 returns its own starting value, which would lose the running
  // checksum. Passing the result for one piece as the seed of the next gives the checksum of both
  // joined.
  if (data == nullptr || size == 0) return seed;
  return static_cast<std::uint32_t>(crc32(seed, static_cast<const Bytef*>(data), size));
}

int Compress(const void* in, std::uint32_t in_size, void* out, std::uint32_t* out_size) {
  if (in == nullptr || out == nullptr || out_size == nullptr) return 0;
  // zlib works with an unsigned long, which can be wider than 32 bits, so it gets a variable of
  // its own. The caller's size changes only on success.
  uLongf length = *out_size;
  if (compress2(static_cast<Bytef*>(out), &length, static_cast<const Bytef*>(in), in_size, Z_BEST_COMPRESSION) != Z_OK) {
    return 0;
  }
  *out_size = static_cast<std::uint32_t>(length);
  return 1;
}

}  // namespace Sealwick
