// The file policy: its reader, the privilege matrix and the privilege texts applied to it.
#include "policy/file_policy.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <optional>
#include <set>

#include "foundation/sys/process_hlp.h"
#include "foundation/text/wtoi.h"
#include "foundation/xml/xml_document.h"
#include "platform/libs/tessel/path_helper.h"
#include "platform/libs/tessel/pattern_string.h"
#include "platform/win/environment.h"
#include "platform/win/known_folders.h"
#include "platform/win/threads.h"

namespace {

constexpr win::DWORD kPathUnits = 260;
constexpr std::int32_t kIdentityGroups = 128;
constexpr std::int32_t kOperations = 16;

// The Startup folders of the desktop user, as far as they could be had.
struct StartupFolders {
  std::optional<std::u16string> user;
  std::optional<std::u16string> common;
};

std::optional<std::u16string> ShellFolder(int csidl) {
  char16_t path[win::MAX_PATH] = {};
  if (!win::SHGetSpecialFolderPathW(nullptr, path, csidl, win::FALSE)) return std::nullopt;
  return std::u16string(path);
}

// The folders are those of the user whose desktop runs, so they are asked for while the thread
// impersonates that user.
StartupFolders ReadStartupFolders(const FilePolicySettings& settings) {
  StartupFolders folders;
  for (int attempt = 0; attempt < settings.impersonation_attempts; ++attempt) {
    if (ImpersonateExplorerUser()) {
      folders.user = ShellFolder(win::CSIDL_STARTUP);
      folders.common = ShellFolder(win::CSIDL_COMMON_STARTUP);
      RevertToSelf();
      break;
    }
    win::Sleep(settings.impersonation_pause_ms);
  }
  return folders;
}

// One expansion step on `path` (260 units, terminated): the step writes its result aside, and
// only a result that fits replaces the path, so a failing step leaves the path as it was.
template <class Step>
void ExpandStep(char16_t (&path)[261], Step step) {
  char16_t source[kPathUnits + 1] = {};
  char16_t result[kPathUnits + 1] = {};
  std::memcpy(source, path, sizeof(char16_t) * kPathUnits);
  source[kPathUnits - 1] = 0;
  if (!step(source, result)) return;
  result[kPathUnits - 1] = 0;
  std::memset(path, 0, sizeof(path));
  std::memcpy(path, result, sizeof(char16_t) * kPathUnits);
}

void ExpandItemPath(FileMonitorItem* item, const std::u16string& subject, const StartupFolders& folders) {
  const std::size_t n = std::min<std::size_t>(subject.size(), kPathUnits - 1);
  std::copy_n(subject.begin(), n, item->path);
  ExpandStep(item->path, [](const char16_t* in, char16_t* out) {
    const win::DWORD units = win::ExpandEnvironmentStringsW(in, out, kPathUnits);
    return units != 0 && units <= kPathUnits;
  });
  const auto replace = [&](const char16_t* placeholder, const char16_t* value) {
    ExpandStep(item->path, [&](const char16_t* in, char16_t* out) {
      return utils::ExpandPatternStringW(in, out, kPathUnits, placeholder, value) != win::FALSE;
    });
  };
  replace(u"{MODULEDIR}", fshelper::PathHelper::GetAppFolder());
  if (folders.user) replace(u"{STARTUP}", folders.user->c_str());
  if (folders.common) replace(u"{STARTUP_COMMON}", folders.common->c_str());
}

// A number of decimal digits only (the empty text is 0); none beyond 32 bits.
std::optional<std::uint32_t> Digits(std::u16string_view text) {
  std::uint64_t value = 0;
  for (char16_t c : text) {
    if (c < u'0' || c > u'9') return std::nullopt;
    value = value * 10 + static_cast<std::uint32_t>(c - u'0');
    if (value > 0xFFFFFFFFull) return std::nullopt;
  }
  return static_cast<std::uint32_t>(value);
}

// `text` cut at `sep` into exactly `count` parts.
bool SplitExactly(std::u16string_view text, char16_t sep, std::size_t count, std::u16string_view* parts) {
  std::size_t n = 0;
  for (;;) {
    const std::size_t at = text.find(sep);
    if (n == count) return false;
    parts[n++] = text.substr(0, at);
    if (at == std::u16string_view::npos) break;
    text.remove_prefix(at + 1);
  }
  return n == count;
}

struct Range {
  std::int64_t low = 0;
  std::int64_t high = 0;
};

std::optional<Range> ParseRange(std::u16string_view text) {
  if (text.find(u'-') == std::u16string_view::npos) {
    const auto n = Digits(text);
    if (!n) return std::nullopt;
    return Range{*n, *n};
  }
  std::u16string_view bounds[2];
  if (!SplitExactly(text, u'-', 2, bounds)) return std::nullopt;
  const auto low = Digits(bounds[0]);
  const auto high = Digits(bounds[1]);
  if (!low || !high) return std::nullopt;
  return Range{*low, *high};
}

// The index of `group` in the map, or -1. The maps hold the identity and then ascending groups.
std::int64_t IndexOf(const PrivilegeMap& map, std::int64_t group) {
  const auto it = std::lower_bound(map.entries.begin(), map.entries.end(), group);
  if (it == map.entries.end() || *it != group) return -1;
  return it - map.entries.begin();
}

bool InitMatrix(PrivilegeMatrix* m, const std::vector<std::int32_t>& extra_rows, std::int32_t columns) {
  const std::int64_t rows = kIdentityGroups + static_cast<std::int64_t>(extra_rows.size());
  if (rows < kIdentityGroups || columns < kIdentityGroups || rows > 0x7FFFFFFF) return false;
  try {
    PrivilegeMatrix built;
    built.rows = static_cast<std::int32_t>(rows);
    built.columns = columns;
    built.row_base = kIdentityGroups;
    built.column_base = kIdentityGroups;
    built.cube.bytes.assign(static_cast<std::size_t>(rows) * static_cast<std::size_t>(columns) * kOperations, 0);
    built.cube.rows = built.rows;
    built.cube.columns = columns;
    built.cube.depth = kOperations;
    built.cube.built = 1;
    for (PrivilegeMap* map : {&built.row_map, &built.column_map}) {
      for (std::int32_t g = 0; g < kIdentityGroups; ++g) map->entries.push_back(g);
      map->base = kIdentityGroups;
      map->built = 1;
    }
    built.row_map.entries.insert(built.row_map.entries.end(), extra_rows.begin(), extra_rows.end());
    built.column_map.entries.resize(static_cast<std::size_t>(columns));
    for (std::int32_t c = kIdentityGroups; c < columns; ++c) built.column_map.entries[c] = c;
    built.row_map.count = built.rows;
    built.column_map.count = columns;
    built.built = 1;
    *m = std::move(built);
    return true;
  } catch (const std::bad_alloc&) {
    return false;  // the matrix stays unbuilt
  }
}

}  // namespace

void EncodeFileMonitorItem(const FileMonitorItem& item, std::uint8_t out[kFileMonitorItemRecordBytes]) {
  std::memset(out, 0, kFileMonitorItemRecordBytes);
  auto put32 = [&](std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
  };
  put32(0, static_cast<std::uint32_t>(item.group));
  put32(4, static_cast<std::uint32_t>(item.id));
  // The path is cut to 259 characters so that the record stays terminated whatever it holds.
  for (std::size_t i = 0; i < 259 && item.path[i]; ++i) {
    out[8 + 2 * i] = static_cast<std::uint8_t>(item.path[i]);
    out[9 + 2 * i] = static_cast<std::uint8_t>(item.path[i] >> 8);
  }
}

int LoadFilePolicy(const std::u16string& text, FilePolicyState* policy, const FilePolicySettings& settings) {
  if (policy == nullptr) return 0;
  const StartupFolders folders = ReadStartupFolders(settings);
  CXmlDocument doc;
  if (!doc.LoadFromText(text)) return 0;
  if (!doc.FindElement(u"hips-file-config") || !doc.EnterElement()) return 0;
  if (!doc.FindElement(u"file-group") || !doc.EnterElement()) return 0;
  while (doc.FindElement(u"monitor-item")) {
    FileMonitorItem item;
    item.group = KVStringUtils::_wtol(doc.GetAttribute(u"group"));
    item.id = KVStringUtils::_wtol(doc.GetAttribute(u"id"));
    ExpandItemPath(&item, doc.GetAttribute(u"subject1"), folders);
    policy->items.push_back(item);
  }
  doc.LeaveElement();
  if (!doc.FindElement(u"privilege-table")) return 0;
  if (doc.EnterElement()) {
    while (doc.FindElement(u"privilege-item")) policy->privilege_texts.push_back(doc.GetAttribute(u"subject1"));
    doc.LeaveElement();
  }
  policy->loaded = 1;
  return 1;
}

int BuildPrivilegeMatrix(FilePolicyState* policy) {
  if (policy == nullptr) return 0;
  PrivilegeMatrix& m = policy->matrix;
  if (!m.built) {
    std::set<std::int32_t> extra;
    for (const FileMonitorItem& item : policy->items) {
      if (item.group >= kIdentityGroups) extra.insert(item.group);
    }
    // No extra column groups: the second item vector stays empty.
    if (!InitMatrix(&m, std::vector<std::int32_t>(extra.begin(), extra.end()), kIdentityGroups)) return 0;
  }
  for (const std::u16string& text : policy->privilege_texts) ApplyPrivilegeItem(&m, text);
  return m.built;
}

int ApplyPrivilegeItem(PrivilegeMatrix* m, std::u16string_view text) {
  if (m == nullptr || !m->built) return 0;
  std::u16string_view halves[2];
  if (!SplitExactly(text, u':', 2, halves)) return 0;
  const auto value = Digits(halves[1]);
  if (!value) return 0;
  std::u16string_view parts[3];
  if (!SplitExactly(halves[0], u',', 3, parts)) return 0;
  const auto rows = ParseRange(parts[0]);
  const auto columns = ParseRange(parts[1]);
  const auto operations = ParseRange(parts[2]);
  if (!rows || !columns || !operations) return 0;
  if (rows->high >= m->rows || columns->high >= m->columns || operations->high >= kOperations) return 0;
  const auto byte = static_cast<std::uint8_t>(*value & 0xFF);
  const std::int64_t row_count = m->rows;
  const std::int64_t column_count = m->columns;
  for (std::int64_t g = rows->low; g <= rows->high; ++g) {
    const std::int64_t r = IndexOf(m->row_map, g);
    if (r < 0) continue;
    for (std::int64_t h = columns->low; h <= columns->high; ++h) {
      const std::int64_t c = IndexOf(m->column_map, h);
      if (c < 0) continue;
      for (std::int64_t k = operations->low; k <= operations->high; ++k) {
        m->cube.bytes[static_cast<std::size_t>(r + (c + k * column_count) * row_count)] = byte;
      }
    }
  }
  return 1;
}
