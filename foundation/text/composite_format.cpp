#include "foundation/text/composite_format.h"

#include <cstdint>
#include <string_view>

#include "foundation/text/format_placeholder.h"

namespace KVStringUtils {

const FormatArg kEmptyFormatArg{};

namespace {

// A placeholder body this long (or longer) ends the formatting.
constexpr std::size_t kMaxPlaceholderBody = 256;
// The growth step of the output when a literal finds it full.
constexpr std::int64_t kGrowStep = 4;
constexpr std::int64_t kMaxUnits = 0x7FFFFFFF;

bool IsHigh(char16_t c) { return c >= 0xD800 && c < 0xDC00; }
bool IsLow(char16_t c) { return c >= 0xDC00 && c < 0xE000; }

// The output of one formatting: a growing block, or a fixed buffer that truncates.
class Output {
 public:
  Output(CFormatStringAllocator* allocator, char16_t** buffer, int capacity)
      : allocator_(allocator), buffer_(buffer), capacity_(capacity < 0 || !*buffer ? 0 : capacity) {
    // Without a block there is no capacity, whatever the caller passed: a growing output then
    // starts from nothing, a fixed one writes nothing.
    if (!allocator_ && capacity_ < 1) dead_ = true;
  }

  // Writes one unit or a surrogate pair. False when the formatting must end.
  bool Literal(const char16_t* units, std::int64_t n) {
    if (dead_) return false;
    if (allocator_) {
      if (length_ + n + 1 > capacity_) {
        std::int64_t grown = capacity_ + kGrowStep;
        if (grown < length_ + n + 1) grown = length_ + n + 1;
        if (!Grow(grown)) return false;
      }
    } else if (length_ + n > capacity_ - 1) {
      return false;
    }
    for (std::int64_t i = 0; i < n; ++i) (*buffer_)[length_++] = units[i];
    return true;
  }

  // Writes `text` in a field of |width| units: right-aligned for a positive width, left-aligned
  // for a negative one, filled with blanks. False when the formatting must end.
  bool Field(std::u16string_view text, std::int64_t width) {
    if (dead_) return false;
    const std::int64_t size = static_cast<std::int64_t>(text.size());
    const std::int64_t field = width < 0 ? -width : width;
    const std::int64_t pad = field > size ? field - size : 0;
    if (allocator_) {
      const std::int64_t widest = size > field ? size : field;
      if (capacity_ <= length_ + widest && !Grow(length_ + widest + kGrowStep)) return false;
    }
    const char16_t blank = u' ';
    if (width > 0) {
      for (std::int64_t i = 0; i < pad; ++i)
        if (!Literal(&blank, 1)) return false;
    }
    for (std::size_t i = 0; i < text.size();) {
      const std::int64_t n = IsHigh(text[i]) && i + 1 < text.size() && IsLow(text[i + 1]) ? 2 : 1;
      if (!Literal(&text[i], n)) return false;
      i += static_cast<std::size_t>(n);
    }
    if (width < 0) {
      for (std::int64_t i = 0; i < pad; ++i)
        if (!Literal(&blank, 1)) return false;
    }
    return true;
  }

  // Terminates the text (and fits a growing block to it). The length, or -1 after a failure.
  int Finish() {
    if (failed_) return -1;
    if (!allocator_) {
      if (capacity_ < 1) return 0;
      (*buffer_)[length_] = 0;
      return static_cast<int>(length_);
    }
    if (length_ + 1 > capacity_ && !Grow(length_ + 1)) return -1;
    (*buffer_)[length_] = 0;
    // Fitting the block to the text only shrinks it; if that fails, the larger block still holds
    // the whole terminated text.
    allocator_->Realloc(buffer_, static_cast<std::size_t>(length_ + 1) * sizeof(char16_t));
    return static_cast<int>(length_);
  }

 private:
  bool Grow(std::int64_t units) {
    if (units > kMaxUnits || !allocator_->Realloc(buffer_, static_cast<std::size_t>(units) * sizeof(char16_t))) {
      failed_ = dead_ = true;
      return false;
    }
    capacity_ = units;
    return true;
  }

  CFormatStringAllocator* allocator_;
  char16_t** buffer_;
  std::int64_t capacity_;
  std::int64_t length_ = 0;
  bool dead_ = false;    // nothing more can be written
  bool failed_ = false;  // the allocator failed
};

// Reads decimal digits at body[*pos]; false when there are none. Saturates at kMaxUnits.
bool ReadDecimal(std::u16string_view body, std::size_t* pos, std::int64_t* value) {
  std::int64_t n = 0;
  const std::size_t start = *pos;
  for (; *pos < body.size() && body[*pos] >= u'0' && body[*pos] <= u'9'; ++*pos) {
    if (n <= kMaxUnits) n = n * 10 + (body[*pos] - u'0');
  }
  *value = n > kMaxUnits ? kMaxUnits : n;
  return *pos > start;
}

// Formats one placeholder body "index[,width | ,*index][:format[@ignored]]".
bool Placeholder(std::u16string_view body, const FormatArgList& args, Output& out, std::u16string& scratch) {
  std::size_t pos = 0;
  std::int64_t index = -1;
  if (!ReadDecimal(body, &pos, &index)) index = -1;
  std::int64_t width = 0;
  if (pos < body.size() && body[pos] == u',') {
    ++pos;
    if (pos < body.size() && body[pos] == u'*') {
      ++pos;
      std::int64_t from = -1;
      if (ReadDecimal(body, &pos, &from) && from < static_cast<std::int64_t>(args.size()) && args[from]) {
        width = static_cast<std::int32_t>(args[from]->low);
      }
    } else {
      const bool negative = pos < body.size() && body[pos] == u'-';
      if (negative) ++pos;
      if (ReadDecimal(body, &pos, &width) && negative) width = -width;
    }
  }
  std::u16string_view format;
  if (pos < body.size() && body[pos] == u':') {
    format = body.substr(pos + 1);
    const std::size_t at = format.find(u'@');
    if (at != std::u16string_view::npos) format = format.substr(0, at);
  }
  PlaceholderText text;
  if (index >= 0 && index < static_cast<std::int64_t>(args.size())) {
    const FormatArg& arg = args[index] ? *args[index] : kEmptyFormatArg;
    text = ConvertPlaceholder(arg, format, width, args, scratch);
  }
  if (text.printf_number && width > 255) width = 255;
  return out.Field(text.text, width);
}

}  // namespace

int FormatComposite(const FormatArgList& args, CFormatStringAllocator* allocator, char16_t** buffer,
                    int capacity, const char16_t* pattern, int arg_count) {
  if (!buffer) return -1;
  Output out(allocator, buffer, capacity);
  const std::u16string_view p = pattern ? std::u16string_view(pattern) : std::u16string_view();
  std::u16string scratch;
  for (std::size_t i = 0; i < p.size();) {
    const char16_t c = p[i];
    if (arg_count > 0 && c == u'{') {
      if (i + 1 < p.size() && p[i + 1] == u'{') {
        if (!out.Literal(&p[i], 1)) break;
        i += 2;
        continue;
      }
      const std::size_t close = p.find(u'}', i + 1);
      if (close == std::u16string_view::npos || close - (i + 1) >= kMaxPlaceholderBody) break;
      if (!Placeholder(p.substr(i + 1, close - (i + 1)), args, out, scratch)) break;
      i = close + 1;
      continue;
    }
    if (arg_count > 0 && c == u'}') {
      if (i + 1 < p.size() && p[i + 1] == u'}') {
        if (!out.Literal(&p[i], 1)) break;
        i += 2;
      } else {
        ++i;  // a lone closing brace is dropped
      }
      continue;
    }
    const std::int64_t n = IsHigh(c) && i + 1 < p.size() && IsLow(p[i + 1]) ? 2 : 1;
    if (!out.Literal(&p[i], n)) break;
    i += static_cast<std::size_t>(n);
  }
  return out.Finish();
}

char16_t* FormatCompositeAlloc(const FormatArg* first, const FormatArg* second,
                               CFormatStringAllocator* allocator, const char16_t* pattern) {
  FormatArgList args;
  args.fill(&kEmptyFormatArg);
  if (first) args[0] = first;
  if (second) args[1] = second;
  int count = 0;
  while (count < static_cast<int>(args.size()) && args[count]->type != kFormatEmpty) ++count;
  CFormatStringAllocator heap;
  CFormatStringAllocator* alloc = allocator ? allocator : &heap;
  char16_t* text = nullptr;
  if (FormatComposite(args, alloc, &text, 0, pattern, count) < 0) {
    if (text) alloc->Realloc(&text, 0);
    return nullptr;
  }
  return text;
}

std::u16string FormatWString(const char16_t* pattern, const FormatArg* first, const FormatArg* second) {
  CStdWStringAllocator allocator;
  if (!FormatCompositeAlloc(first, second, &allocator, pattern)) return {};
  std::u16string text = std::move(allocator.text());
  text.pop_back();  // the terminator that the block was fitted to
  return text;
}

}  // namespace KVStringUtils
