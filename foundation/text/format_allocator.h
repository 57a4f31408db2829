// Growth of the composite formatter's output: the heap block of the base allocator, or the
// characters of a held std::u16string.
#pragma once

#include <cstddef>
#include <string>

namespace KVStringUtils {

class CFormatStringAllocator {
 public:
  CFormatStringAllocator() = default;
  CFormatStringAllocator(const CFormatStringAllocator&) = delete;
  CFormatStringAllocator& operator=(const CFormatStringAllocator&) = delete;
  virtual ~CFormatStringAllocator() = default;

  // Resizes the block at *buffer (null: none yet) to `bytes` bytes with realloc semantics: the
  // content up to the smaller size is kept and *buffer receives the new address. Size 0 releases
  // the block and stores null. Returns false, leaving *buffer untouched, when memory runs out.
  // The base's blocks belong to the caller afterwards, who frees them with std::free.
  virtual bool Realloc(char16_t** buffer, std::size_t bytes);
};

// Formats into a std::u16string: each resize fills with NUL characters or cuts, and *buffer
// receives the string's characters (valid until the next resize or the allocator's end).
class CStdWStringAllocator : public CFormatStringAllocator {
 public:
  // Fails only when the string cannot grow.
  bool Realloc(char16_t** buffer, std::size_t bytes) override;

  std::u16string& text() { return text_; }

 private:
  std::u16string text_;
};

}  // namespace KVStringUtils
