#include "platform/win/path_text.h"

#include <cstdint>
#include <stdexcept>

namespace win::path_text {

std::optional<std::string> ToUtf8(std::u16string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    std::uint32_t c = s[i];
    if (c >= 0xD800 && c < 0xDC00) {
      if (i + 1 >= s.size() || s[i + 1] < 0xDC00 || s[i + 1] >= 0xE000) return std::nullopt;
      c = 0x10000 + ((c - 0xD800) << 10) + (s[++i] - 0xDC00);
    } else if (c >= 0xDC00 && c < 0xE000) {
      return std::nullopt;
    }
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

std::optional<std::u16string> FromUtf8(std::string_view s) {
  std::u16string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    const auto b = static_cast<unsigned char>(s[i]);
    std::uint32_t c;
    std::size_t n;
    std::uint32_t min;
    if (b < 0x80) { c = b; n = 1; min = 0; }
    else if ((b & 0xE0) == 0xC0) { c = b & 0x1F; n = 2; min = 0x80; }
    else if ((b & 0xF0) == 0xE0) { c = b & 0x0F; n = 3; min = 0x800; }
    else if ((b & 0xF8) == 0xF0) { c = b & 0x07; n = 4; min = 0x10000; }
    else return std::nullopt;
    if (n > s.size() - i) return std::nullopt;
    for (std::size_t k = 1; k < n; ++k) {
      const auto t = static_cast<unsigned char>(s[i + k]);
      if ((t & 0xC0) != 0x80) return std::nullopt;
      c = (c << 6) | (t & 0x3F);
    }
    // Overlong forms and encoded surrogates would let two byte strings name one file.
    if (c < min || c > 0x10FFFF || (c >= 0xD800 && c < 0xE000)) return std::nullopt;
    i += n;
    if (c >= 0x10000) {
      c -= 0x10000;
      out += static_cast<char16_t>(0xD800 + (c >> 10));
      out += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
    } else {
      out += static_cast<char16_t>(c);
    }
  }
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
