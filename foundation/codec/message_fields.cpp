#include "foundation/codec/message_fields.h"

#include <cstring>

namespace {

std::uint32_t LoadU32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

struct Token {
  const char* pattern;
  std::uint32_t length;
  std::uint32_t type;
};

// Tried in this order: the first whose pattern the format continues with is the token.
constexpr Token kTokens[] = {
    {"%ws", 3, message_fields::kTypeWideString},
    {"%d", 2, message_fields::kTypeInt32},
    {"%us", 3, message_fields::kTypeCountedString},
};

// The comparison ends at the format's terminator, so an empty format or a cut token such as "%w"
// gives null without reading past the end.
const Token* MatchToken(const char* format) {
  for (const Token& t : kTokens) {
    if (std::strncmp(format, t.pattern, t.length) == 0) return &t;
  }
  return nullptr;
}

}  // namespace

int UnpackMessageFields(const std::uint8_t* message, std::uint64_t size, const char* format,
                        const MessageFieldOut* outputs, std::size_t output_count) {
  constexpr std::uint64_t kItemHeader = 8;
  if (format == nullptr || message == nullptr || size < 13) return -1;
  const std::uint32_t stored_count = LoadU32(message);
  std::int64_t count = static_cast<std::int32_t>(stored_count);
  // Signed 64-bit: reduced by each item's length + 8, a remainder below 0 means the item ran
  // past the message.
  std::int64_t remaining = static_cast<std::int64_t>(size) - 4;
  std::uint64_t offset = 4;
  const MessageFieldOut* out = outputs;
  const MessageFieldOut* const outputs_end = outputs + output_count;
  const char* f = format;
  for (;;) {
    const Token* token = MatchToken(f);
    if (token == nullptr) return -1;
    f += token->length;
    if (remaining < static_cast<std::int64_t>(kItemHeader)) return -1;
    const std::uint8_t* header = message + offset;
    const std::uint32_t type = LoadU32(header);
    const std::uint32_t length = LoadU32(header + 4);
    remaining -= static_cast<std::int64_t>(length) + static_cast<std::int64_t>(kItemHeader);
    if (remaining < 0) return -1;
    if (type != token->type) return -1;
    if (out == outputs_end || out->type_ != token->type) return -1;
    const std::uint8_t* value = header + kItemHeader;
    switch (type) {
      case message_fields::kTypeWideString: {
        if (length < 2 || length % 2 != 0) return -1;
        if (value[length - 2] != 0 || value[length - 1] != 0) return -1;
        if (reinterpret_cast<std::uintptr_t>(value) % alignof(char16_t) != 0) return -1;
        *out->text_ = reinterpret_cast<const char16_t*>(value);
        break;
      }
      case message_fields::kTypeInt32:
        if (length < 4) return -1;
        *out->number_ = LoadU32(value);
        break;
      default:
        // A count of 16 bits: a longer text would wrap to a short one.
        if (length / 2 > 0xFFFF) return -1;
        out->counted_->count = static_cast<std::uint16_t>(length / 2);
        out->counted_->value = value;
        break;
    }
    ++out;
    offset += kItemHeader + length;
    --count;
    if (*f == '\0' || count == 0) return static_cast<std::int32_t>(stored_count);
  }
}
