// Text helpers of the file layer: strict UTF-16 <-> UTF-8 for host file names and profile text,
// and the ASCII-only case folding that file names, variable names and module names compare with.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace win::path_text {

// Strict conversions: an unpaired surrogate or a malformed byte sequence gives nullopt, so that a
// name stored on the host always reads back as the same UTF-16 name.
std::optional<std::string> ToUtf8(std::u16string_view text);
std::optional<std::u16string> FromUtf8(std::string_view text);

// The profile's texts: throws std::runtime_error naming `what` when the text is not valid UTF-8
// (or UTF-16), so that a malformed profile is reported instead of loading altered names.
std::u16string ProfileText(std::string_view text, const char* what);
std::string ProfileUtf8(std::u16string_view text);

// ASCII letters only, as NTFS name comparison is modelled here; every other unit is unchanged.
constexpr char16_t FoldChar(char16_t c) { return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c + 32) : c; }
constexpr char16_t UpperChar(char16_t c) { return (c >= u'a' && c <= u'z') ? static_cast<char16_t>(c - 32) : c; }
std::u16string Fold(std::u16string_view text);
std::u16string Upper(std::u16string_view text);
bool EqualFold(std::u16string_view a, std::u16string_view b);
bool StartsWithFold(std::u16string_view text, std::u16string_view prefix);

}  // namespace win::path_text
