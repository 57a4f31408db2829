// The composite formatter on any pattern, over ten arguments of every type but double: into a
// fixed buffer of any capacity (always terminated, never overrun) and into a growing one (the
// same text whenever it fits the fixed buffer).
//
// Field widths and double precisions are the caller's to bound (a width of 2^31 units is a
// block of 4 GB by design), so the growing pass skips patterns that ask for a wide field, and
// no argument is a double.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "foundation/text/composite_format.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

using KVStringUtils::FormatArg;

// Widest field the growing pass allows; widths taken from an argument (",*n") are refused too.
constexpr std::int64_t kWidestField = 4096;

bool NarrowFieldsOnly(const std::u16string& pattern) {
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] != u',') continue;
    std::size_t j = i + 1;
    if (j < pattern.size() && pattern[j] == u'-') ++j;
    if (j < pattern.size() && pattern[j] == u'*') return false;
    std::int64_t width = 0;
    for (; j < pattern.size() && pattern[j] >= u'0' && pattern[j] <= u'9'; ++j) {
      width = width * 10 + (pattern[j] - u'0');
      if (width > kWidestField) return false;
    }
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::TargetMachine();
  const std::u16string pattern = fuzz::Text(data, size);
  const win::SYSTEMTIME time{2024, 2, 4, 29, 23, 59, 58, 999};
  const char16_t wide[] = u"C:\\Windows\\\xD83D\xDE00\\x";
  const char narrow[] = "narrow \xC3\xA9";
  const FormatArg args[10] = {FormatArg::Wide(wide),          FormatArg::Int32(-42),
                              FormatArg::UInt32(4000000000u), FormatArg::Int64(INT64_MIN),
                              FormatArg::UInt64(~0ull),       FormatArg::Narrow(narrow),
                              FormatArg::SystemTime(&time),   FormatArg::Int32(7),
                              FormatArg::Wide(u"\xD800"),    FormatArg::UInt32(65001)};
  KVStringUtils::FormatArgList list;
  for (int i = 0; i < 10; ++i) list[i] = &args[i];
  const int arg_count = size ? data[size - 1] % 11 : 10;

  const int capacity = 1 + static_cast<int>(pattern.size() % 97);
  std::vector<char16_t> fixed(static_cast<std::size_t>(capacity) + 1, u'\xFFFF');
  char16_t* out = fixed.data();
  const int n = KVStringUtils::FormatComposite(list, nullptr, &out, capacity, pattern.c_str(), arg_count);
  fuzz::Check(n >= 0 && n < capacity, "the fixed output is longer than its buffer");
  fuzz::Check(fixed[static_cast<std::size_t>(n)] == 0, "the fixed output is not terminated");
  fuzz::Check(fixed[static_cast<std::size_t>(capacity)] == u'\xFFFF', "the fixed output ran past its buffer");

  if (!NarrowFieldsOnly(pattern)) return 0;
  KVStringUtils::CStdWStringAllocator allocator;
  char16_t* grown = nullptr;
  const int m = KVStringUtils::FormatComposite(list, &allocator, &grown, 0, pattern.c_str(), arg_count);
  if (m < 0) return 0;
  fuzz::Check(grown && grown[m] == 0, "the growing output is not terminated");
  if (m < capacity) {
    fuzz::Check(std::u16string(grown, static_cast<std::size_t>(m)) == std::u16string(fixed.data(), static_cast<std::size_t>(n)),
                "a text that fits the fixed buffer formats differently there");
  }
  // The two-argument forms on the same pattern.
  (void)KVStringUtils::FormatWString(pattern.c_str(), &args[0], &args[1]);
  return 0;
}
