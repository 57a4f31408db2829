// CompareStringW of the simulated machine: an ordinal comparison of UTF-16 texts that ignores
// the locale; NORM_IGNORECASE folds only the ASCII letters, as every comparison of the system does.
#pragma once

#include "platform/win/types.h"

namespace win {

constexpr DWORD NORM_IGNORECASE = 0x00000001u;
constexpr DWORD LOCALE_USER_DEFAULT = 0x0400u;
constexpr DWORD LOCALE_SYSTEM_DEFAULT = 0x0800u;
constexpr int CSTR_LESS_THAN = 1;
constexpr int CSTR_EQUAL = 2;
constexpr int CSTR_GREATER_THAN = 3;

// Compares `a` (`a_length` units, or up to its NUL for -1) with `b`. CSTR_LESS_THAN, CSTR_EQUAL
// or CSTR_GREATER_THAN; 0 with ERROR_INVALID_PARAMETER for a null text or a flag other than
// NORM_IGNORECASE. Thread-safe.
int CompareStringW(DWORD locale, DWORD flags, LPCWSTR a, int a_length, LPCWSTR b, int b_length);

}  // namespace win
