// The text of one placeholder of the composite formatter: its argument converted by the
// placeholder's format letters. Internal to the formatter (composite_format.cpp).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "foundation/text/format_arg.h"

namespace KVStringUtils {

struct PlaceholderText {
  std::u16string_view text;    // into the argument (wide strings) or into `scratch`
  bool printf_number = false;  // built by printf: a positive width above 255 counts as 255
};

// Converts `arg` by `format` (the text after ":" up to any "@"). `width` is the placeholder's
// field width, used here only for zero padding. An unknown letter, a failing call or a null
// pointer gives empty text; nothing here throws except std::bad_alloc.
PlaceholderText ConvertPlaceholder(const FormatArg& arg, std::u16string_view format, std::int64_t width,
                                   const FormatArgList& args, std::u16string& scratch);

}  // namespace KVStringUtils
