/*
 * Supplies growing memory for the formatter's output, as a malloc block or as a held string's
 * storage, and reports exhaustion as false.
 */
#include "foundation/text/format_allocator.h"

#include <cstdlib>
#include <new>
#include <stdexcept>

namespace KVStringUtils {

bool CFormatStringAllocator::Realloc(char16_t** buffer, std::size_t bytes) {
  if (bytes == 0) {
    std::free(*buffer);
    *buffer = nullptr;
    return true;
  }
  // The result goes to a local first: a failed realloc keeps the old block allocated, and *buffer
  // must still point to it.
  void* block = std::realloc(*buffer, bytes);
  if (!block) return false;
  *buffer = static_cast<char16_t*>(block);
  return true;
}

bool CStdWStringAllocator::Realloc(char16_t** buffer, std::size_t bytes) {
  try {
    text_.resize(bytes / sizeof(char16_t));
  } catch (const std::bad_alloc&) {
    return false;
  } catch (const std::length_error&) {
    return false;
  }
  *buffer = text_.data();
  return true;
}

}  // namespace KVStringUtils
