// The shell's path-text functions (shlwapi) that the system uses, on UTF-16 text. They work on
// the text alone (PathFileExistsW excepted) and assume MAX_PATH buffers, as the originals do.
#pragma once

#include "platform/win/types.h"

namespace win {

// `dir` and `file` joined with one backslash, then canonicalised, into `dest` (MAX_PATH units).
// A `file` that is not relative (a drive or UNC path) replaces `dir`; one that begins with a
// single backslash is put on `dir`'s root. Returns `dest`, or null (with `dest` emptied) when
// both inputs are null or the result would not fit.
LPWSTR PathCombineW(LPWSTR dest, LPCWSTR dir, LPCWSTR file);
// PathCombineW(path, path, more) after dropping leading backslashes of a non-UNC `more`.
BOOL PathAppendW(LPWSTR path, LPCWSTR more);
// Adds a backslash unless the text is empty or already ends with one. Returns the address of
// the terminator, or null when the result would not fit MAX_PATH.
LPWSTR PathAddBackslashW(LPWSTR path);
// Cuts the last component and its backslash ("C:\a\b.txt" -> "C:\a", "C:\a.txt" -> "C:\").
// TRUE when something was removed.
BOOL PathRemoveFileSpecW(LPWSTR path);
// The address of the last component (after the last "\", "/" or ":" that something follows).
LPWSTR PathFindFileNameW(LPCWSTR path);
// The address of the last "." of the last component, or of the terminator when it has none.
LPWSTR PathFindExtensionW(LPCWSTR path);
// TRUE unless the text begins with a backslash or a drive letter and colon.
BOOL PathIsRelativeW(LPCWSTR path);
// "." components removed and ".." components applied ("C:\a\.\b\..\c" -> "C:\a\c"); ".." stops
// at the root; a bare "X:" gets its backslash, an empty text becomes "\". `dest` holds MAX_PATH
// units; FALSE with ERROR_INVALID_PARAMETER for null arguments, with ERROR_FILENAME_EXCED_RANGE
// when the result does not fit.
BOOL PathCanonicalizeW(LPWSTR dest, LPCWSTR path);
// GetFileAttributesW succeeds.
BOOL PathFileExistsW(LPCWSTR path);
// The address after the first blank outside double quotes (the arguments of a command line), or
// of the terminator.
LPWSTR PathGetArgsW(LPCWSTR path);
// Cuts the arguments and the blank before them (also a trailing blank).
void PathRemoveArgsW(LPWSTR path);
// Removes the enclosing double quotes of a text that begins and ends with one. TRUE when removed.
BOOL PathUnquoteSpacesW(LPWSTR path);
// Cuts ",N" at the first comma and returns N (decimal, optional minus sign; 0 when none), then
// unquotes the text and strips its leading and trailing blanks.
int PathParseIconLocationW(LPWSTR path);

}  // namespace win
