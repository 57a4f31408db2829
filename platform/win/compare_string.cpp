#include "platform/win/compare_string.h"

#include "platform/win/last_error.h"
#include "platform/win/path_text.h"

namespace win {

int CompareStringW(DWORD /*locale*/, DWORD flags, LPCWSTR a, int a_length, LPCWSTR b, int b_length) {
  if (a == nullptr || b == nullptr || (flags & ~NORM_IGNORECASE) != 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  auto length = [](LPCWSTR s, int n) {
    if (n >= 0) return static_cast<std::size_t>(n);
    std::size_t k = 0;
    while (s[k] != 0) ++k;
    return k;
  };
  const std::size_t na = length(a, a_length);
  const std::size_t nb = length(b, b_length);
  const bool fold = (flags & NORM_IGNORECASE) != 0;
  for (std::size_t i = 0; i < na && i < nb; ++i) {
    const char16_t ca = fold ? path_text::FoldChar(a[i]) : a[i];
    const char16_t cb = fold ? path_text::FoldChar(b[i]) : b[i];
    if (ca != cb) return ca < cb ? CSTR_LESS_THAN : CSTR_GREATER_THAN;
  }
  if (na == nb) return CSTR_EQUAL;
  return na < nb ? CSTR_LESS_THAN : CSTR_GREATER_THAN;
}

}  // namespace win
