// The small text grammars of policy documents on any input: wildcard patterns, id-range and
// number lists, GUID texts, and the UTF-8 codec, whose count and convert halves must agree.
// The input is cut at "\n" into a pattern, a text and a list.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "foundation/match/range_list.h"
#include "foundation/text/hex_text.h"
#include "foundation/text/utf8.h"
#include "foundation/text/wildcard.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

void Utf8Codec(const std::uint8_t* data, std::size_t size) {
  const char* bytes = reinterpret_cast<const char*>(data);
  const std::size_t units = KVStringUtils::Utf8ToUtf16(size, nullptr, 0, bytes);
  std::vector<char16_t> out(units + 1, u'\xFFFF');
  const std::size_t consumed = KVStringUtils::Utf8ToUtf16(size, out.data(), out.size(), bytes);
  fuzz::Check(consumed <= size, "the decoder consumed more bytes than it was given");
  fuzz::Check(out[units] == 0, "a buffer of count + 1 units did not take the whole text");
  for (std::size_t i = 0; i < units; ++i) fuzz::Check(out[i] != 0, "the converted text stops before its count");
  // A smaller buffer is cut, terminated, and never overrun.
  if (units > 0) {
    std::vector<char16_t> small(units, u'\xFFFF');
    KVStringUtils::Utf8ToUtf16(size, small.data(), small.size(), bytes);
    fuzz::Check(std::find(small.begin(), small.end(), u'\0') != small.end(), "a cut text is not terminated");
  }
  // UTF-16 back to UTF-8 gives valid UTF-8, which reads back to the same text.
  const std::u16string text = KVStringUtils::Utf8ToWString(fuzz::Bytes(data, size));
  const std::string utf8 = KVStringUtils::WStringToUtf8(text);
  const std::u16string again = KVStringUtils::Utf8ToWString(utf8);
  bool paired = true;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char16_t c = text[i];
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] < 0xE000) {
      ++i;
    } else if (c >= 0xD800 && c < 0xE000) {
      paired = false;
    }
  }
  if (paired) fuzz::Check(again == text, "UTF-8 of a text without lone surrogates does not read back");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Utf8Codec(data, size);

  const std::vector<std::u16string> parts = fuzz::Split(fuzz::Text(data, size), u'\n');
  const std::u16string& pattern = parts[0];
  const std::u16string& text = parts.size() > 1 ? parts[1] : parts[0];
  for (bool case_sensitive : {false, true}) {
    const int match = KVStringUtils::WildcardMatch(pattern.c_str(), text.c_str(), case_sensitive);
    fuzz::Check(match == 0 || match == 1, "the wildcard answer is neither 0 nor 1");
    fuzz::Check(KVStringUtils::WildcardMatch(u"*", text.c_str(), case_sensitive) == 1, "\"*\" did not match");
  }

  const std::u16string& list = parts.size() > 2 ? parts[2] : parts[0];
  std::vector<IdRange> ranges;
  ParseRangeVector(&ranges, list.c_str());
  for (const IdRange& r : ranges) {
    fuzz::Check(r.low <= r.high, "a range is reversed");
    fuzz::Check(IsInRangeList(ranges, r.low) && IsInRangeList(ranges, r.high), "a range does not hold its ends");
  }
  std::vector<IdRange> listed;
  ParseRangeList(list.c_str(), &listed);
  fuzz::Check(listed == ranges, "the two forms of the range grammar disagree");
  std::vector<std::uint32_t> numbers;
  ParseNumberList(&numbers, list.c_str());

  for (const std::u16string& part : parts) {
    win::GUID guid{};
    KVStringUtils::ParseGuidString(part.c_str(), &guid);
  }
  return 0;
}
