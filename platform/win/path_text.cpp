#include "platform/win/path_text.h"

#include <stdexcept>

#include "platform/win/utf8.h"

namespace win::path_text {

// Both directions use the project's one codec, which is lenient: it writes a lone surrogate as
// U+FFFD and reads malformed bytes as "?", overlong forms and encoded surrogates as values. A
// text is strict exactly when it survives the round trip through the codec unchanged, so that
// test stands in for a second, strict codec.
std::optional<std::string> ToUtf8(std::u16string_view s) {
  std::string out = KVStringUtils::WStringToUtf8(s);
  if (KVStringUtils::Utf8ToWString(out) != s) return std::nullopt;
  return out;
}

std::optional<std::u16string> FromUtf8(std::string_view s) {
  // Overlong forms and encoded surrogates would let two byte strings name one file.
  std::u16string out = KVStringUtils::Utf8ToWString(s);
  if (KVStringUtils::WStringToUtf8(out) != s) return std::nullopt;
  return out;
}

std::u16string ProfileText(std::string_view text, const char* what) {
  auto r = FromUtf8(text);
  if (!r) throw std::runtime_error(std::string(what) + ": not valid UTF-8");
  return *r;
}

std::string ProfileUtf8(std::u16string_view text) {
  auto r = ToUtf8(text);
  // Texts reach the profile only after the path and name checks, which refuse lone surrogates;
  // U+FFFD keeps the profile valid JSON should one slip through.
  if (!r) {
    std::u16string fixed(text);
    for (auto& c : fixed)
      if (c >= 0xD800 && c < 0xE000) c = 0xFFFD;
    return ToUtf8(fixed).value_or(std::string());
  }
  return *r;
}

std::u16string Fold(std::u16string_view text) {
  std::u16string out(text);
  for (auto& c : out) c = FoldChar(c);
  return out;
}

std::u16string Upper(std::u16string_view text) {
  std::u16string out(text);
  for (auto& c : out) c = UpperChar(c);
  return out;
}

bool EqualFold(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (FoldChar(a[i]) != FoldChar(b[i])) return false;
  return true;
}

bool StartsWithFold(std::u16string_view text, std::u16string_view prefix) {
  return text.size() >= prefix.size() && EqualFold(text.substr(0, prefix.size()), prefix);
}

}  // namespace win::path_text
