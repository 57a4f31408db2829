// Version resources and the PE test, read from a file's own bytes: the version-information
// calls (GetFileVersionInfoSizeW, GetFileVersionInfoW, VerQueryValueW) and the byte parsers
// under them, every offset and length checked against the bytes that are there.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/win/path_mapping.h"
#include "platform/win/types.h"

namespace win {

// The resource type of version information.
constexpr std::uint32_t kResourceTypeVersion = 16;

// Random access to a file's bytes for the parsers below.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  virtual std::uint64_t size() const = 0;
  // Reads `length` bytes at `offset` into `out`; false when they are not all there.
  virtual bool Read(std::uint64_t offset, std::uint32_t length, std::uint8_t* out) const = 0;
};

// A byte source over memory (tests, and parsers run on a block already read).
class MemoryByteSource final : public ByteSource {
 public:
  MemoryByteSource(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  std::uint64_t size() const override { return size_; }
  bool Read(std::uint64_t offset, std::uint32_t length, std::uint8_t* out) const override;

 private:
  const std::uint8_t* data_;
  std::size_t size_;
};

// True when the bytes begin with a DOS header ("MZ") whose NT-header offset (the u32 at byte 60)
// names a "PE\0\0" signature inside the bytes.
bool IsPortableExecutableImage(const ByteSource& bytes);

// Where the first version resource (type 16, first name, first language) of a PE image lies in
// its bytes. False (with `*error` set to ERROR_BAD_EXE_FORMAT for a malformed or non-PE image,
// ERROR_RESOURCE_TYPE_NOT_FOUND when there is no version resource) otherwise. Section and
// resource tables are walked with bounded loops; no offset is followed outside the bytes.
bool FindVersionResource(const ByteSource& bytes, std::uint64_t* offset, std::uint32_t* length, DWORD* error);

// The file's PE test: the file opens for reading and IsPortableExecutableImage holds.
bool IsPortableExecutableFile(LPCWSTR path);

// Size of the file's version-information block, or 0 with the last error set (the open's error,
// ERROR_BAD_EXE_FORMAT, ERROR_RESOURCE_TYPE_NOT_FOUND). `*handle` (when given) is set to 0.
DWORD GetFileVersionInfoSizeW(LPCWSTR path, DWORD* handle);
// Copies at most `length` bytes of the block into `data`. The copy's root length is cut to the
// bytes copied, so VerQueryValueW on it never reads past them. FALSE with the last error set as
// GetFileVersionInfoSizeW sets it, or ERROR_INVALID_PARAMETER for a null `data`.
BOOL GetFileVersionInfoW(LPCWSTR path, DWORD handle, DWORD length, LPVOID data);
// Looks `sub_block` up in a block from GetFileVersionInfoW: "\" the fixed file information,
// "\VarFileInfo\Translation" the translation list, "\StringFileInfo\<lang><cp>\<name>" a
// string. Keys compare without regard to ASCII case. `*buffer` points into the block; `*length`
// is in characters for strings (terminator included) and in bytes otherwise. FALSE when the path
// is not there, or the block's nodes do not fit inside their parents.
BOOL VerQueryValueW(LPCVOID block, LPCWSTR sub_block, LPVOID* buffer, UINT* length);

}  // namespace win
