/*
 * Lower-cases UTF-16 text unit by unit, using plain arithmetic for A to Z and the C library's
 * tables for the rest.
 */
#include "platform/win/char_case.h"

#include <locale.h>
#include <wctype.h>

namespace win {

namespace {

// The locale-independent Unicode case tables of the host's C library.
locale_t UnicodeLocale() {
  // Created once and kept for the whole process. When creation fails it is null, and only A to Z
  // are lowered.
  static const locale_t locale = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
  return locale;
}

}  // namespace

DWORD CharLowerBuffW(LPWSTR text, DWORD length) {
  if (text == nullptr) return 0;
  const locale_t locale = UnicodeLocale();
  for (DWORD i = 0; i < length; ++i) {
    const char16_t c = text[i];
    if (c >= 0xD800 && c <= 0xDFFF) continue;
    if (c >= u'A' && c <= u'Z') {
      text[i] = static_cast<char16_t>(c + (u'a' - u'A'));
    } else if (c >= 0x80 && locale != static_cast<locale_t>(0)) {
      const wint_t lower = towlower_l(static_cast<wint_t>(c), locale);
      // A mapping that does not fit one ordinary unit is dropped, so the length never changes.
      if (lower <= 0xFFFF && (lower < 0xD800 || lower > 0xDFFF)) text[i] = static_cast<char16_t>(lower);
    }
  }
  return length;
}

}  // namespace win
