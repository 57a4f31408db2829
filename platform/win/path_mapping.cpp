#include "platform/win/path_mapping.h"

#include "platform/win/path_text.h"

namespace win {
namespace {

constexpr std::size_t kMaxPathUnits = 32767;  // the longest path the Unicode calls take
constexpr std::size_t kMaxComponentUnits = 255;

bool IsSep(char16_t c) { return c == u'\\'; }

bool IsLetter(char16_t c) { return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z'); }

bool IsForbidden(char16_t c) {
  if (c < 32) return true;
  switch (c) {
    case u'<': case u'>': case u':': case u'"': case u'|': case u'?': case u'*': case u'/':
      return true;
    default:
      return false;
  }
}

std::vector<std::u16string_view> Split(std::u16string_view s) {
  std::vector<std::u16string_view> parts;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= s.size(); ++i) {
    if (i == s.size() || IsSep(s[i])) {
      parts.push_back(s.substr(start, i - start));
      start = i + 1;
    }
  }
  return parts;
}

// Applies the components of `rest` to `out`. Empty components (doubled separators) drop out as
// Win32 collapses them.
DWORD AddComponents(std::u16string_view rest, bool verbatim, WindowsPath* out) {
  for (std::u16string_view part : Split(rest)) {
    if (part.empty()) continue;
    if (part == u"." || part == u"..") {
      // Verbatim paths reach the file system unaltered; a literal ".." there would be a host
      // directory step, so it is refused rather than passed on.
      if (verbatim) return ERROR_INVALID_NAME;
      if (part == u"..") {
        if (out->components.empty()) return ERROR_PATH_NOT_FOUND;
        out->components.pop_back();
      }
      continue;
    }
    std::u16string name(part);
    if (!verbatim) {
      while (!name.empty() && (name.back() == u'.' || name.back() == u' ')) name.pop_back();
      if (name.empty()) return ERROR_INVALID_NAME;  // "...", " . ": nothing left to name
    }
    if (name.size() > kMaxComponentUnits) return ERROR_INVALID_NAME;
    for (char16_t c : name)
      if (IsForbidden(c)) return ERROR_INVALID_NAME;
    if (IsReservedDeviceName(name)) return ERROR_INVALID_NAME;
    out->components.push_back(std::move(name));
  }
  return ERROR_SUCCESS;
}

DWORD ParseDrivePath(std::u16string_view s, std::u16string_view cwd, bool verbatim, WindowsPath* out);

// The current directory as a parsed path; it is always a full drive path, else C:\ is used.
WindowsPath CurrentDirectory(std::u16string_view cwd) {
  WindowsPath dir;
  if (cwd.size() >= 3 && IsLetter(cwd[0]) && cwd[1] == u':' && IsSep(cwd[2])) {
    if (ParseDrivePath(cwd, u"C:\\", false, &dir) == ERROR_SUCCESS) return dir;
  }
  dir = WindowsPath();
  return dir;
}

DWORD ParseDrivePath(std::u16string_view s, std::u16string_view cwd, bool verbatim, WindowsPath* out) {
  out->kind = WindowsPath::Kind::kDrive;
  out->components.clear();
  out->verbatim = verbatim;
  out->trailing_separator = s.size() > 0 && IsSep(s.back());
  if (s.size() >= 2 && s[1] == u':') {
    if (!IsLetter(s[0])) return ERROR_INVALID_NAME;
    out->drive = path_text::UpperChar(s[0]);
    std::u16string_view rest = s.substr(2);
    if (!rest.empty() && IsSep(rest[0])) return AddComponents(rest, verbatim, out);
    if (verbatim) return ERROR_INVALID_NAME;
    // "X:name": relative to the current directory when it is on X, else to X's root.
    WindowsPath dir = CurrentDirectory(cwd);
    if (dir.drive == out->drive) out->components = dir.components;
    if (rest.empty()) out->trailing_separator = true;
    return AddComponents(rest, false, out);
  }
  if (verbatim) return ERROR_INVALID_NAME;  // "\\?\" must be followed by a drive or "UNC\"
  WindowsPath dir = CurrentDirectory(cwd);
  out->drive = dir.drive;
  if (!s.empty() && IsSep(s[0])) return AddComponents(s, false, out);  // rooted on cwd's drive
  out->components = dir.components;
  return AddComponents(s, false, out);
}

// A device's bare name: no separator, no drive, no character a name may not hold.
bool IsDeviceName(std::u16string_view name) {
  if (name.empty() || (name.size() >= 2 && name[1] == u':')) return false;
  for (char16_t c : name) {
    if (c == u'\\' || c == u'/' || IsForbidden(c)) return false;
  }
  return true;
}

}  // namespace

bool IsReservedDeviceName(std::u16string_view name) {
  std::u16string_view base = name.substr(0, name.find(u'.'));
  while (!base.empty() && base.back() == u' ') base.remove_suffix(1);
  const std::u16string up = path_text::Upper(base);
  if (up == u"CON" || up == u"PRN" || up == u"AUX" || up == u"NUL") return true;
  if (up.size() == 4 && (up.starts_with(u"COM") || up.starts_with(u"LPT")) && up[3] >= u'1' && up[3] <= u'9')
    return true;
  return false;
}

std::u16string WindowsPath::Text() const {
  if (kind == Kind::kDevice) return u"\\\\.\\" + device;
  std::u16string s;
  s += drive;
  s += u":\\";
  for (std::size_t i = 0; i < components.size(); ++i) {
    if (i) s += u'\\';
    s += components[i];
  }
  return s;
}

DWORD ParseWindowsPath(std::u16string_view text, std::u16string_view current_directory, WindowsPath* out) {
  *out = WindowsPath();
  if (text.empty()) return ERROR_PATH_NOT_FOUND;
  if (text.size() > kMaxPathUnits) return ERROR_FILENAME_EXCED_RANGE;
  if (text.find(u'\0') != std::u16string_view::npos) return ERROR_INVALID_NAME;

  if (text.starts_with(u"\\\\?\\") || text.starts_with(u"\\??\\")) {
    std::u16string_view rest = text.substr(4);
    if (path_text::StartsWithFold(rest, u"UNC\\")) return ERROR_BAD_NETPATH;
    // "\\?\NAME" without a drive names an object of the Win32 device namespace, as "\\.\NAME"
    // does (a driver's control device such as "\\?\DravikControl").
    if (text[1] == u'\\' && IsDeviceName(rest)) {
      out->kind = WindowsPath::Kind::kDevice;
      out->device = std::u16string(rest);
      return ERROR_SUCCESS;
    }
    return ParseDrivePath(rest, current_directory, true, out);
  }
  std::u16string s(text);
  for (auto& c : s)
    if (c == u'/') c = u'\\';
  if (s.starts_with(u"\\\\.\\")) {
    std::u16string_view name = std::u16string_view(s).substr(4);
    if (path_text::StartsWithFold(name, u"Global\\")) name.remove_prefix(7);
    if (name.empty() || name.find(u'\\') != std::u16string_view::npos) return ERROR_INVALID_NAME;
    for (char16_t c : name)
      if (IsForbidden(c) && c != u':') return ERROR_INVALID_NAME;  // "\\.\C:" is a volume name
    out->kind = WindowsPath::Kind::kDevice;
    out->device = std::u16string(name);
    return ERROR_SUCCESS;
  }
  if (s.starts_with(u"\\\\?\\")) {  // "//?/": the verbatim prefix spelled with slashes
    std::u16string_view rest = std::u16string_view(s).substr(4);
    if (path_text::StartsWithFold(rest, u"UNC\\")) return ERROR_BAD_NETPATH;
    if (rest.size() < 2 || rest[1] != u':') return ERROR_INVALID_NAME;
    return ParseDrivePath(rest, current_directory, false, out);
  }
  if (s.starts_with(u"\\\\")) return ERROR_BAD_NETPATH;
  return ParseDrivePath(s, current_directory, false, out);
}

}  // namespace win
