#include "foundation/sys/path_utils.h"

#include <algorithm>
#include <array>
#include <string_view>

#include "foundation/text/ascii_case.h"
#include "platform/win/environment.h"
#include "platform/win/files.h"
#include "platform/win/known_folders.h"
#include "platform/win/last_error.h"
#include "platform/win/shell_path.h"

namespace {

// The shell's path calls work in MAX_PATH buffers; copies handed to them are cut to 260 units.
constexpr std::size_t kCopyUnits = win::MAX_PATH;

// A terminated buffer of MAX_PATH + 1 units holding at most 260 units of `text`.
struct PathBuffer {
  std::array<char16_t, win::MAX_PATH + 1> units{};
  explicit PathBuffer(std::u16string_view text) {
    const std::size_t n = std::min(text.size(), kCopyUnits);
    std::copy_n(text.begin(), n, units.begin());
    units[n] = 0;
  }
  char16_t* data() { return units.data(); }
  std::u16string text() const { return std::u16string(units.data()); }
};

bool Exists(const std::u16string& path) { return !path.empty() && win::PathFileExistsW(path.c_str()) != 0; }

std::u16string ParsedIconLocation(std::u16string_view text) {
  PathBuffer b(text);
  win::PathParseIconLocationW(b.data());
  win::PathUnquoteSpacesW(b.data());
  return b.text();
}

std::u16string Unquoted(std::u16string_view text) {
  PathBuffer b(text);
  win::PathUnquoteSpacesW(b.data());
  return b.text();
}

std::u16string WithoutArguments(std::u16string_view text) {
  PathBuffer b(text);
  win::PathRemoveArgsW(b.data());
  win::PathUnquoteSpacesW(b.data());
  return b.text();
}

std::u16string Expanded(const std::u16string& text) {
  std::array<char16_t, win::MAX_PATH> out{};
  const win::DWORD n = win::ExpandEnvironmentStringsW(text.c_str(), out.data(), win::MAX_PATH);
  if (n == 0 || n > win::MAX_PATH) return {};
  return std::u16string(out.data());
}

// The text between the first run of double quotes and the next double quote.
std::u16string FirstQuoted(const std::u16string& text) {
  std::size_t start = text.find(u'"');
  if (start == std::u16string::npos) return {};
  while (start < text.size() && text[start] == u'"') ++start;
  const std::size_t end = text.find(u'"', start);
  return text.substr(start, end == std::u16string::npos ? std::u16string::npos : end - start);
}

std::u16string WindowsFolder() {
  std::array<char16_t, win::MAX_PATH> folder{};
  const win::UINT n = win::GetWindowsDirectoryW(folder.data(), win::MAX_PATH);
  if (n == 0 || n >= win::MAX_PATH) return u"%systemroot%";
  return std::u16string(folder.data(), n);
}

bool StartsWith(std::u16string_view text, std::u16string_view prefix) {
  return KVStringUtils::AsciiStartsWithNoCase(text, prefix);
}

}  // namespace

int ExtractExistingPath(std::u16string* out, const std::u16string& text) {
  // Most texts are plain paths, for which the unquoted, icon-parsed and argument-free copies are
  // the text itself: a candidate equal to the last one found missing is not asked for again
  // (each ask is a file-system lookup, several per decided event).
  // (An empty candidate, the first `last_missing`, never exists.)
  std::u16string last_missing;
  auto found = [out, &last_missing](const std::u16string& path) {
    if (path == last_missing) return false;
    if (!Exists(path)) {
      last_missing = path;
      return false;
    }
    *out = path;
    return true;
  };
  if (found(text)) return 1;
  if (text.find(u'\\') == std::u16string::npos ||
      KVStringUtils::AsciiFindNoCase(text, u"rundll32") != std::u16string::npos) {
    *out = text;
    return 1;
  }

  std::u16string unquoted;  // step 3's copy, when the text is quoted
  if (!text.empty() && text[0] == u'"') {
    unquoted = Unquoted(text);
    if (found(unquoted)) return 1;
  }

  std::u16string without_at;  // step 4's copy in its last form, when the text began with "@"
  if (!text.empty() && text[0] == u'@') {
    const std::size_t first = text.find_first_not_of(u'@');
    const std::u16string stripped = first == std::u16string::npos ? std::u16string() : text.substr(first);
    if (found(PathBuffer(stripped).text())) return 1;
    without_at = ParsedIconLocation(stripped);
    if (found(without_at)) return 1;
  }

  const std::u16string icon_parsed = ParsedIconLocation(text);
  if (found(icon_parsed)) return 1;
  const std::u16string program_part = WithoutArguments(icon_parsed);
  if (found(program_part)) return 1;

  // Steps 6 to 8 try the same four candidates in this order; a step whose copy was not made
  // has no candidate.
  const std::array<const std::u16string*, 4> candidates = {&text, &unquoted, &program_part, &without_at};
  for (const std::u16string* c : candidates) {
    if (c->find(u'%') != std::u16string::npos && found(Expanded(*c))) return 1;
  }
  for (const std::u16string* c : candidates) {
    if (c->find(u' ') == std::u16string::npos) continue;
    for (std::size_t blank = c->find(u' '); blank != std::u16string::npos; blank = c->find(u' ', blank + 1)) {
      if (found(c->substr(0, blank))) return 1;
    }
    if (found(ParsedIconLocation(*c))) return 1;
  }
  for (const std::u16string* c : candidates) {
    if (found(FirstQuoted(*c))) return 1;
  }
  *out = text;
  return 0;
}

std::u16string NormalizeProgramPath(const std::u16string& input) {
  if (input.empty()) return input;
  std::u16string text = input;
  const bool as_is = text[0] == u'-';
  if (!as_is) {
    if (text[0] == u' ') text.erase(0, 1);
    if (!text.empty() && text[0] == u'"') {
      const std::size_t close = text.find(u'"', 1);
      text = text.substr(1, close == std::u16string::npos ? std::u16string::npos : close - 1);
    }
    if (text.size() >= 6 && text.compare(0, 4, u"\\??\\") == 0 && text[5] == u':') {
      text = u"\\\\?\\" + text.substr(4);
    }
    // A text under three units has no third unit to look at: it is put on the Windows folder.
    const bool keep = text.size() >= 3 && (text[1] == u':' || text[2] == u'?' || text[0] == u'%' ||
                                           text.compare(0, 2, u"\\\\") == 0 || text.compare(0, 2, u"//") == 0);
    if (!keep) {
      const std::u16string windows = WindowsFolder();
      if (StartsWith(text, u"\\systemroot\\")) {
        text = windows + u"\\" + text.substr(12);
      } else if (!text.empty() && (text[0] == u'\\' || text[0] == u'/')) {
        text = windows.substr(0, 2) + text;
      } else if (text.find(u'\\') == std::u16string::npos) {
        text = windows + u"\\system32\\" + text;
      } else {
        text = windows + u"\\" + text;
      }
    }
  }
  std::replace(text.begin(), text.end(), u'/', u'\\');
  std::array<char16_t, win::MAX_PATH> canonical{};
  if (text.size() < win::MAX_PATH && win::PathCanonicalizeW(canonical.data(), text.c_str())) {
    return std::u16string(canonical.data());
  }
  return text;
}

void SplitArguments(std::vector<std::u16string>* parts, const std::u16string& text, char16_t separator) {
  std::u16string piece;
  bool in_quotes = false;
  for (char16_t c : text) {
    if (c == u'"') in_quotes = !in_quotes;
    if (c == separator && !in_quotes) {
      parts->push_back(NormalizeProgramPath(piece));
      piece.assign(1, c);
      continue;
    }
    piece.push_back(c);
  }
  parts->push_back(NormalizeProgramPath(piece));
}

void SplitProgramAndArguments(const std::u16string& command_line, std::vector<std::u16string>* parts,
                              char16_t separator) {
  const std::u16string text =
      (!command_line.empty() && command_line[0] == u'"') ? command_line : u"\"" + command_line + u"\"";
  const char16_t* arguments = win::PathGetArgsW(text.c_str());
  if (arguments != nullptr && *arguments != 0) {
    const std::size_t start = static_cast<std::size_t>(arguments - text.c_str());
    parts->push_back(NormalizeProgramPath(text.substr(0, start)));
    SplitArguments(parts, text.substr(start), separator);
    return;
  }
  parts->push_back(NormalizeProgramPath(text));
}

bool DriveDevicePathToDosPath(const std::u16string& nt_path, std::u16string* dos_path) {
  std::array<char16_t, 512> drives{};
  const win::DWORD n = win::GetLogicalDriveStringsW(static_cast<win::DWORD>(drives.size()), drives.data());
  if (n == 0 || n >= drives.size()) return false;
  for (const char16_t* d = drives.data(); *d != 0; d += std::char_traits<char16_t>::length(d) + 1) {
    const char16_t name[3] = {d[0], u':', 0};
    std::array<char16_t, win::MAX_PATH> device{};
    if (win::QueryDosDeviceW(name, device.data(), win::MAX_PATH) == 0) continue;
    const std::u16string_view prefix(device.data());
    if (prefix.empty() || prefix.size() >= win::MAX_PATH || nt_path.size() <= prefix.size()) continue;
    if (StartsWith(nt_path, prefix) && nt_path[prefix.size()] == u'\\') {
      *dos_path = std::u16string(name) + nt_path.substr(prefix.size());
      return true;
    }
  }
  return false;
}

win::HRESULT NtPathToDosPath(const std::u16string& nt_path, std::u16string* dos_path) {
  if (DriveDevicePathToDosPath(nt_path, dos_path)) return win::S_OK;
  if (StartsWith(nt_path, u"\\systemroot\\")) {
    std::array<char16_t, win::MAX_PATH> folder{};
    const win::UINT length = win::GetSystemWindowsDirectoryW(folder.data(), win::MAX_PATH);
    if (length == 0 || length >= win::MAX_PATH) {
      const win::DWORD error = win::GetLastError();
      return error == 0 ? win::E_FAIL : win::HRESULT_FROM_WIN32(error);
    }
    std::u16string windows(folder.data(), length);
    while (!windows.empty() && windows.back() == u'\\') windows.pop_back();
    *dos_path = windows + u"\\" + nt_path.substr(12);
    return win::S_OK;
  }
  for (std::u16string_view redirector : {std::u16string_view(u"\\Device\\LanmanRedirector"),
                                         std::u16string_view(u"\\Device\\MUP"), std::u16string_view(u"\\??\\UNC")}) {
    if (StartsWith(nt_path, redirector)) {
      *dos_path = u"\\" + nt_path.substr(redirector.size());
      return win::S_OK;
    }
  }
  *dos_path = StartsWith(nt_path, u"\\??\\") ? nt_path.substr(4) : nt_path;
  return win::S_OK;
}
