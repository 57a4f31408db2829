// UnpackMessageFields on any message. The first byte picks a format of up to eight tokens (two
// bits each from the next two bytes); the outputs follow the format's tokens, so that a message
// can unpack in whole. Every text it hands out lies inside the message.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "foundation/codec/message_fields.h"
#include "tests/fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 3) return 0;
  static const char* const kTokens[] = {"%ws", "%d", "%us", "%x"};
  const std::size_t token_count = data[0] % 9;
  const unsigned picks = data[1] | (data[2] << 8);
  std::string format;
  std::vector<const char16_t*> texts(token_count, nullptr);
  std::vector<std::uint32_t> numbers(token_count, 0);
  std::vector<CountedWideString> counted(token_count);
  std::vector<MessageFieldOut> outputs;
  for (std::size_t i = 0; i < token_count; ++i) {
    const unsigned pick = (picks >> (2 * i)) & 3;
    format += kTokens[pick];
    // An unknown token gets a number output: the unpacker must refuse it either way.
    if (pick == 0) outputs.emplace_back(&texts[i]);
    else if (pick == 2) outputs.emplace_back(&counted[i]);
    else outputs.emplace_back(&numbers[i]);
  }
  const std::uint8_t* message = data + 3;
  const std::size_t message_size = size - 3;
  const int n = UnpackMessageFields(message, message_size, format.c_str(), outputs.data(), outputs.size());
  if (n < 0) return 0;
  for (std::size_t i = 0; i < token_count; ++i) {
    if (texts[i]) {
      const auto* at = reinterpret_cast<const std::uint8_t*>(texts[i]);
      fuzz::Check(at >= message && at < message + message_size, "a text outside the message");
      for (std::size_t units = 0;; ++units) {
        fuzz::Check(at + 2 * units + 1 < message + message_size, "a text runs past the message");
        if (texts[i][units] == 0) break;
      }
    }
    if (counted[i].value) {
      fuzz::Check(counted[i].value >= message && counted[i].value + 2 * std::size_t{counted[i].count} <= message + message_size,
                  "a counted text outside the message");
    }
  }
  return 0;
}
