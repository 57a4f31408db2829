// The counted field lists of the system-monitor filter library's messages (u32 item count, then
// items of u32 type, u32 length, value) and their unpacker, driven by a format of "%ws", "%d"
// and "%us" tokens.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>

namespace message_fields {

constexpr std::uint32_t kTypeWideString = 1;     // characters with their NUL
constexpr std::uint32_t kTypeInt32 = 2;          // 32-bit integer
constexpr std::uint32_t kTypeCountedString = 3;  // characters without a terminator

}  // namespace message_fields

// A counted wide string inside a message: `count` UTF-16 units at `value` (no terminator).
struct CountedWideString {
  std::uint16_t count = 0;
  const std::uint8_t* value = nullptr;
};

// One output of the unpacker, typed after the token it receives: "%ws" a pointer to the text
// inside the message (no copy), "%d" the value's first 32-bit word, "%us" a counted string.
class MessageFieldOut {
 public:
  MessageFieldOut(const char16_t** text) : type_(message_fields::kTypeWideString), text_(text) {}
  MessageFieldOut(std::uint32_t* number) : type_(message_fields::kTypeInt32), number_(number) {}
  MessageFieldOut(CountedWideString* counted)
      : type_(message_fields::kTypeCountedString), counted_(counted) {}

 private:
  friend int UnpackMessageFields(const std::uint8_t*, std::uint64_t, const char*, const MessageFieldOut*,
                                 std::size_t);
  std::uint32_t type_;
  const char16_t** text_ = nullptr;
  std::uint32_t* number_ = nullptr;
  CountedWideString* counted_ = nullptr;
};

// Unpacks the items of `message` (`size` bytes) by `format`, one output per token in order.
// Returns the item count stored in the message's first word, or -1 when: the format is null, the
// message is shorter than 13 bytes, a token is not one of the three, fewer than 8 bytes remain
// for an item's header, an item's value runs past the message, an item's type is not its
// token's, a "%d" item holds fewer than 4 bytes, a "%ws" item does not end in a NUL unit inside
// the item (or does not start on a 2-byte boundary, so that no misaligned text pointer is handed
// out), or the outputs run out or do not fit the token. Outputs filled before a failure keep
// their values. The call returns after the last token, or as soon as the message's count is used
// up; text after the last token is not a token, so with "%d\r\n" a message of more items fails.
int UnpackMessageFields(const std::uint8_t* message, std::uint64_t size, const char* format,
                        const MessageFieldOut* outputs, std::size_t output_count);
inline int UnpackMessageFields(const std::uint8_t* message, std::uint64_t size, const char* format,
                               std::initializer_list<MessageFieldOut> outputs) {
  return UnpackMessageFields(message, size, format, outputs.begin(), outputs.size());
}
