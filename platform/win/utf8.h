// The project's one UTF-8 codec: UTF-8 bytes to UTF-16 text and back, plus the two-call
// count-then-convert decoder that the policy loaders use on decrypted policy bytes.
//
// It lives with the simulated machine because both the machine (CP_UTF8 of the code-page calls,
// the machine profile) and the system above it use this one codec; foundation/text/utf8.h
// gives it to the system.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>
#include <string>
#include <string_view>

namespace KVStringUtils {

// One decoded UTF-8 sequence: its value and how many input bytes it took.
struct Utf8Sequence {
  char32_t value;
  std::size_t consumed;
  bool valid;  // false when `value` is the "?" that stands for a malformed sequence
};

// Decodes the sequence at p[0] (n >= 1 bytes readable). The lead byte alone decides the length:
// below 0x80 one byte; bit 5 clear two bytes (5 payload bits); bits 5 and 4 set and bit 3 clear
// four bytes (3 bits); bits 5, 4 and 3 set is no lead ("?", one byte); otherwise three bytes
// (4 bits). Each following byte only needs its top bit set and adds 6 bits; a missing one (also
// the end of the input) gives "?" and is left for the next sequence, so no byte past `n` is read.
// Overlong forms and encoded surrogates are accepted as they are; a value above U+10FFFF has no
// UTF-16 form and becomes "?" with its whole sequence consumed.
inline Utf8Sequence DecodeUtf8Sequence(const unsigned char* p, std::size_t n) {
  const unsigned char lead = p[0];
  if (lead < 0x80) return {lead, 1, true};
  std::size_t trail;
  char32_t value;
  if ((lead & 0x20) == 0) {
    trail = 1;
    value = lead & 0x1F;
  } else if ((lead & 0x10) != 0) {
    if ((lead & 0x08) != 0) return {U'?', 1, false};
    trail = 3;
    value = lead & 0x07;
  } else {
    trail = 2;
    value = lead & 0x0F;
  }
  for (std::size_t k = 1; k <= trail; ++k) {
    if (k >= n || (p[k] & 0x80) == 0) return {U'?', k, false};
    value = (value << 6) | (p[k] & 0x3F);
  }
  if (value > 0x10FFFF) return {U'?', trail + 1, false};
  return {value, trail + 1, true};
}

// UTF-16 units that `value` (at most U+10FFFF) takes: 2 from U+10000 on.
inline std::size_t Utf16Width(char32_t value) { return value >= 0x10000 ? 2 : 1; }

// Writes `value` as one unit or a surrogate pair at out[0..]; returns the units written.
inline std::size_t PutUtf16(char32_t value, char16_t* out) {
  if (value < 0x10000) {
    out[0] = static_cast<char16_t>(value);
    return 1;
  }
  value -= 0x10000;
  out[0] = static_cast<char16_t>(0xD800 + (value >> 10));
  out[1] = static_cast<char16_t>(0xDC00 + (value & 0x3FF));
  return 2;
}

// Appends the UTF-8 form of `text` to `out`. A surrogate without its partner has no UTF-8 form
// and is written as U+FFFD, so the output is always valid UTF-8 (JSON and protobuf need that).
inline void AppendUtf8(std::u16string_view text, std::string& out) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    char32_t c = text[i];
    if (c >= 0xD800 && c < 0xE000) {
      if (c < 0xDC00 && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] < 0xE000) {
        c = 0x10000 + ((c - 0xD800) << 10) + (text[++i] - 0xDC00);
      } else {
        c = 0xFFFD;
      }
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
}

// Appends the UTF-16 form of all of `bytes` (NUL bytes included, as U+0000) to `out`.
inline void AppendUtf16(std::string_view bytes, std::u16string& out) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  std::size_t i = 0;
  while (i < bytes.size()) {
    const Utf8Sequence s = DecodeUtf8Sequence(p + i, bytes.size() - i);
    i += s.consumed;
    char16_t units[2];
    out.append(units, PutUtf16(s.value, units));
  }
}

// UTF-16 text to UTF-8 (WideCharToMultiByte with CP_UTF8). An empty text stays empty; a failed
// allocation gives an empty string.
inline std::string WStringToUtf8(std::u16string_view text) {
  try {
    std::string out;
    out.reserve(text.size());
    AppendUtf8(text, out);
    return out;
  } catch (const std::bad_alloc&) {
    return {};
  }
}

// The same for a NUL-terminated text; null gives an empty string.
inline std::string WideToUtf8(const char16_t* text) {
  return text ? WStringToUtf8(std::u16string_view(text)) : std::string();
}

// UTF-8 bytes (all of them) to UTF-16 text; a failed allocation gives an empty string.
inline std::u16string Utf8ToWString(std::string_view bytes) {
  try {
    std::u16string out;
    out.reserve(bytes.size());
    AppendUtf16(bytes, out);
    return out;
  } catch (const std::bad_alloc&) {
    return {};
  }
}

// The longest prefix of the UTF-8 `text` that holds at most `max_bytes` bytes and does not end
// inside a character: a sequence cut short at the end, by the limit or already in `text`, is
// dropped whole. Fixed-size records (the user-choice record's 259-byte texts) cut their texts
// this way, so that what they store stays UTF-8 that any reader takes.
inline std::string_view Utf8CutAtCharacter(std::string_view text, std::size_t max_bytes) {
  const std::size_t n = text.size() < max_bytes ? text.size() : max_bytes;
  std::size_t lead = n;
  std::size_t trail = 0;
  while (lead > 0 && trail < 3 && (static_cast<unsigned char>(text[lead - 1]) & 0xC0) == 0x80) {
    --lead;
    ++trail;
  }
  if (lead == 0) return text.substr(0, n);
  const auto b = static_cast<unsigned char>(text[lead - 1]);
  const std::size_t needs = b >= 0xF0 ? 3 : b >= 0xE0 ? 2 : b >= 0xC0 ? 1 : 0;
  return trail < needs ? text.substr(0, lead - 1) : text.substr(0, n);
}

// The count-then-convert decoder of the policy loaders. Decoding stops at the first sequence
// whose value is 0 (a NUL byte, or its overlong form) or after `byte_count` bytes.
// - `out` null: returns the number of UTF-16 units before the stop.
// - `out` given: writes those units and a terminating NUL, never more than `out_capacity` units
//   in all (a surrogate pair that does not fit is left out whole), and returns the number of
//   bytes consumed (a terminating 0 sequence included). A buffer of count + 1 units takes the
//   whole text. Capacity 0 writes nothing and returns 0.
// Null `bytes` reads as no bytes.
inline std::size_t Utf8ToUtf16(std::size_t byte_count, char16_t* out, std::size_t out_capacity,
                               const char* bytes) {
  if (!bytes) byte_count = 0;
  const auto* p = reinterpret_cast<const unsigned char*>(bytes);
  std::size_t i = 0;
  std::size_t units = 0;
  if (!out) {
    while (i < byte_count) {
      const Utf8Sequence s = DecodeUtf8Sequence(p + i, byte_count - i);
      if (s.value == 0) break;
      i += s.consumed;
      units += Utf16Width(s.value);
    }
    return units;
  }
  if (out_capacity == 0) return 0;
  while (i < byte_count) {
    const Utf8Sequence s = DecodeUtf8Sequence(p + i, byte_count - i);
    if (s.value == 0) {
      i += s.consumed;
      break;
    }
    if (units + Utf16Width(s.value) > out_capacity - 1) break;
    units += PutUtf16(s.value, out + units);
    i += s.consumed;
  }
  out[units] = 0;
  return i;
}

}  // namespace KVStringUtils
