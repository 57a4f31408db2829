// The composite formatter with which the policy loaders and rule handlers build paths and texts:
// placeholders "{index[,width][:format]}" over a list of ten typed arguments.
#pragma once

#include <string>

#include "foundation/text/format_allocator.h"
#include "foundation/text/format_arg.h"

namespace KVStringUtils {

// Formats `pattern` with `args` into *buffer and returns the output length in units, or -1 when
// the allocator fails (or `buffer` is null).
// - With `allocator` the output grows as needed (*buffer may start null with capacity 0); at the
//   end it is terminated and shrunk to its exact size.
// - Without one it is written into the fixed buffer *buffer of `capacity` units: cut to
//   capacity - 1 units, always terminated, never ending inside a surrogate pair; the first
//   literal or placeholder text that does not fit ends the formatting after the part that fits.
//   A null *buffer or a capacity below 1 writes nothing and returns 0.
// `arg_count` is the count of leading non-empty arguments; 0 copies the pattern unchanged. A null
// pattern formats as an empty one. Malformed placeholders end or empty the output; they never
// make the call fail. Reentrant: all state is on the stack.
int FormatComposite(const FormatArgList& args, CFormatStringAllocator* allocator, char16_t** buffer,
                    int capacity, const char16_t* pattern, int arg_count);

// Formats `pattern` with up to two arguments (null: the empty argument) into a block of
// `allocator` (null: the base allocator, whose block the caller frees with std::free). Returns the
// text, or null when formatting failed (the partial block is released).
char16_t* FormatCompositeAlloc(const FormatArg* first, const FormatArg* second,
                               CFormatStringAllocator* allocator, const char16_t* pattern);

// The same into a std::u16string; empty when formatting failed.
std::u16string FormatWString(const char16_t* pattern, const FormatArg* first = nullptr,
                             const FormatArg* second = nullptr);

}  // namespace KVStringUtils
