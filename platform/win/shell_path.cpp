/*
 * Edits and inspects Windows path text without touching the file system, except for the existence
 * check. Joining runs in one chain: PathAppendW calls PathCombineW, which picks or builds the text
 * and hands it to Canonicalize, as PathCanonicalizeW also does. Functions that write take the
 * caller's buffer to hold MAX_PATH units, terminator included, while the finders return an address
 * inside the caller's own text.
 */
#include "platform/win/shell_path.h"

#include <algorithm>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "platform/win/files.h"
#include "platform/win/last_error.h"

namespace win {
namespace {

std::size_t Length(LPCWSTR s) {
  std::size_t n = 0;
  while (s[n]) ++n;
  return n;
}

bool IsUnc(std::u16string_view s) { return s.size() >= 2 && s[0] == u'\\' && s[1] == u'\\'; }

// Writes size() + 1 units with no bound of its own; callers pass text that Canonicalize has kept
// below MAX_PATH.
void Store(LPWSTR dest, const std::u16string& s) {
  std::copy(s.begin(), s.end(), dest);
  dest[s.size()] = 0;
}

// The root of a path: "X:\" (or "X:"), "\\server\share", "\", or nothing for a relative text.
std::u16string RootOf(const std::u16string& s) {
  // The root ends at the second backslash after the opening pair: \\srv\share\dir gives
  // \\srv\share, without a trailing backslash. With no such backslash the whole text is the root.
  if (IsUnc(s)) {
    std::size_t cut = s.find(u'\\', 2);
    if (cut != std::u16string::npos) cut = s.find(u'\\', cut + 1);
    return cut == std::u16string::npos ? s : s.substr(0, cut);
  }
  if (!s.empty() && s[0] == u'\\') return u"\\";
  if (s.size() >= 2 && s[1] == u':') return s.substr(0, s.size() >= 3 && s[2] == u'\\' ? 3 : 2);
  return {};
}

// PathCanonicalizeW on strings; nullopt when the result does not fit MAX_PATH.
std::optional<std::u16string> Canonicalize(const std::u16string& src) {
  if (src.empty()) return u"\\";
  std::u16string root;
  std::size_t start = 0;
  if (IsUnc(src)) {
    root = u"\\\\";
    start = 2;
  } else if (src[0] == u'\\') {
    root = u"\\";
    start = 1;
  } else if (src.size() >= 2 && src[1] == u':') {
    root = src.substr(0, 2);
    start = 2;
    if (src.size() > 2 && src[2] == u'\\') {
      root += u'\\';
      start = 3;
    }
  }
  const std::u16string rest = src.substr(start);
  std::vector<std::u16string> parts;
  std::size_t begin = 0;
  // Runs one past the end so that the last component is handled like the others. For a\.\b\..\c
  // the list goes a, then a and b, then a, then a and c. Empty components between doubled
  // backslashes are kept.
  for (std::size_t i = 0; i <= rest.size(); ++i) {
    if (i < rest.size() && rest[i] != u'\\') continue;
    std::u16string part = rest.substr(begin, i - begin);
    begin = i + 1;
    if (i == rest.size() && part.empty()) break;  // the text ended with a backslash
    if (part == u".") continue;
    if (part == u"..") {
      if (!parts.empty()) parts.pop_back();  // at the root ".." has nowhere to go
      continue;
    }
    parts.push_back(std::move(part));
  }
  std::u16string out = root;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i) out += u'\\';
    out += parts[i];
  }
  // The loop dropped the trailing backslash, and it returns only when a component precedes it; a
  // root brings its own.
  if (!rest.empty() && rest.back() == u'\\' && !parts.empty()) out += u'\\';
  if (out.size() == 2 && out[1] == u':') out += u'\\';
  if (out.empty()) out = u"\\";
  if (out.size() >= MAX_PATH) return std::nullopt;
  return out;
}

}  // namespace

BOOL PathCanonicalizeW(LPWSTR dest, LPCWSTR path) {
  // `dest` is emptied before `path` is read, so the two must be different buffers; a failure
  // leaves `dest` empty.
  if (dest) dest[0] = 0;
  if (!dest || !path) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  auto out = Canonicalize(std::u16string(path));
  if (!out) {
    SetLastError(ERROR_FILENAME_EXCED_RANGE);
    return FALSE;
  }
  Store(dest, *out);
  return TRUE;
}

LPWSTR PathCombineW(LPWSTR dest, LPCWSTR dir, LPCWSTR file) {
  if (!dest) return nullptr;
  if (!dir && !file) {
    dest[0] = 0;
    return nullptr;
  }
  // `dest` may be `dir` (PathAppendW): both inputs are copied before anything is written.
  const std::u16string d = dir ? std::u16string(dir) : std::u16string();
  const std::u16string f = file ? std::u16string(file) : std::u16string();
  std::u16string temp;
  if (f.empty() && dir) {
    temp = d;
  } else if (d.empty() || !PathIsRelativeW(f.c_str())) {
    // f[0] exists when it is read: an empty `file` counts as relative, so it gets this far only
    // with an empty `dir`, which is tested first.
    if (d.empty() || f[0] != u'\\' || IsUnc(f)) {
      temp = f;
    } else {
      temp = RootOf(d);  // "\name" goes on the root of `dir`
      if (!temp.empty() && temp.back() != u'\\') temp += u'\\';
      temp += f.substr(1);
    }
  } else {
    temp = d;
    if (temp.back() != u'\\') temp += u'\\';
    temp += f;
  }
  // Measured before canonicalising, so a joined text that is too long fails even where ".." would
  // have shortened it.
  if (temp.size() >= MAX_PATH) {
    dest[0] = 0;
    return nullptr;
  }
  auto out = Canonicalize(temp);
  if (!out) {
    dest[0] = 0;
    return nullptr;
  }
  Store(dest, *out);
  return dest;
}

BOOL PathAppendW(LPWSTR path, LPCWSTR more) {
  if (!path || !more) return FALSE;
  if (!IsUnc(more))
    while (*more == u'\\') ++more;
  return PathCombineW(path, path, more) ? TRUE : FALSE;
}

LPWSTR PathAddBackslashW(LPWSTR path) {
  if (!path) return nullptr;
  const std::size_t n = Length(path);
  if (n >= MAX_PATH) return nullptr;
  if (n == 0 || path[n - 1] == u'\\') return path + n;
  // The backslash and the terminator need n + 2 units, so 258 is the longest text that can grow.
  if (n + 1 >= MAX_PATH) return nullptr;
  path[n] = u'\\';
  path[n + 1] = 0;
  return path + n + 1;
}

BOOL PathRemoveFileSpecW(LPWSTR path) {
  if (!path) return FALSE;
  // `cut` is the index where the text will end. For C:\a.txt the colon sets it to 3, past the
  // backslash, and nothing later moves it; for C:\a\b.txt the backslash at 4 does. Without any
  // separator it stays 0 and the whole text goes.
  std::size_t i = 0, cut = 0;
  // A leading "\" or "\\" (a rooted or UNC path) stays.
  if (path[i] == u'\\') cut = ++i;
  if (path[i] == u'\\') cut = ++i;
  while (path[i]) {
    if (path[i] == u'\\') {
      cut = i;
    } else if (path[i] == u':') {
      cut = ++i;  // the drive stays, with its backslash
      if (path[i] == u'\\') ++cut;
      // For a bare C: the index is already on the terminator, and stepping on would read past it.
      if (!path[i]) break;
    }
    ++i;
  }
  if (!path[cut]) return FALSE;
  path[cut] = 0;
  return TRUE;
}

LPWSTR PathFindFileNameW(LPCWSTR path) {
  if (!path) return nullptr;
  LPCWSTR last = path;
  for (LPCWSTR p = path; *p; ++p) {
    if ((*p == u'\\' || *p == u'/' || *p == u':') && p[1] && p[1] != u'\\' && p[1] != u'/') last = p + 1;
  }
  return const_cast<LPWSTR>(last);
}

LPWSTR PathFindExtensionW(LPCWSTR path) {
  if (!path) return nullptr;
  LPCWSTR dot = nullptr;
  LPCWSTR p = path;
  for (; *p; ++p) {
    // A backslash or blank cancels an earlier dot: C:\dir.d\file has no extension.
    if (*p == u'\\' || *p == u' ') dot = nullptr;
    else if (*p == u'.') dot = p;
  }
  return const_cast<LPWSTR>(dot ? dot : p);
}

BOOL PathIsRelativeW(LPCWSTR path) {
  if (!path || !*path) return TRUE;
  if (path[0] == u'\\') return FALSE;
  if (path[1] == u':') return FALSE;
  return TRUE;
}

BOOL PathFileExistsW(LPCWSTR path) {
  if (!path) return FALSE;
  return GetFileAttributesW(path) != INVALID_FILE_ATTRIBUTES ? TRUE : FALSE;
}

LPWSTR PathGetArgsW(LPCWSTR path) {
  if (!path) return nullptr;
  bool quoted = false;
  for (; *path; ++path) {
    if (*path == u' ' && !quoted) return const_cast<LPWSTR>(path + 1);
    if (*path == u'"') quoted = !quoted;
  }
  return const_cast<LPWSTR>(path);
}

void PathRemoveArgsW(LPWSTR path) {
  if (!path) return;
  LPWSTR args = PathGetArgsW(path);
  // PathGetArgsW returns the address after the blank, so args[-1] is that blank. With no arguments
  // it may still be a trailing blank, and `args > path` keeps an empty text from being read before
  // its start.
  if (*args) {
    args[-1] = 0;
  } else if (args > path && args[-1] == u' ') {
    args[-1] = 0;
  }
}

BOOL PathUnquoteSpacesW(LPWSTR path) {
  if (!path || path[0] != u'"') return FALSE;
  const std::size_t n = Length(path);
  if (n < 2 || path[n - 1] != u'"') return FALSE;
  std::copy(path + 1, path + n - 1, path);
  path[n - 2] = 0;
  return TRUE;
}

int PathParseIconLocationW(LPWSTR path) {
  if (!path) return 0;
  int index = 0;
  for (LPWSTR p = path; *p; ++p) {
    if (*p != u',') continue;
    *p++ = 0;
    const bool negative = *p == u'-';
    if (negative) ++p;
    long long v = 0;
    // Capping at 2^32 keeps a long run of digits from overflowing, and stays beyond the int range
    // so that the clamp below still saturates for either sign.
    for (; *p >= u'0' && *p <= u'9'; ++p) v = std::min<long long>(v * 10 + (*p - u'0'), 1LL << 32);
    if (negative) v = -v;
    index = static_cast<int>(std::clamp<long long>(v, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
    break;
  }
  PathUnquoteSpacesW(path);
  // The blanks around the location go (PathRemoveBlanks).
  std::size_t n = Length(path), start = 0;
  while (start < n && path[start] == u' ') ++start;
  while (n > start && path[n - 1] == u' ') --n;
  std::copy(path + start, path + n, path);
  path[n - start] = 0;
  return index;
}

}  // namespace win
