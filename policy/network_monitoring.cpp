/*
 * Decides whether a process fits a list of network rule items, and whether a path lies under a
 * folder. Items are alternatives, and so are the conditions within an item, while the properties
 * of one condition must all hold; the first success returns 1. MatchNetProcessItemsByFile works
 * from strings the caller has already gathered, whereas MatchNetProcessItems puts each property to
 * a file attribute source.
 */
#include "policy/network_monitoring.h"

#include "foundation/match/file_info_ex.h"
#include "foundation/text/wildcard.h"

namespace {

bool PropertyHolds(const std::u16string& name, const std::u16string& pattern,
                   const std::map<std::u16string, std::u16string>& version_strings, const std::u16string& signer,
                   const std::u16string& full_path) {
  const std::u16string* text = nullptr;
  if (name == u"FileSign") {
    text = &signer;
  } else if (name == u"FilePath") {
    text = &full_path;
  } else {
    auto it = version_strings.find(name);
    // A version string the file lacks fails the property whatever the pattern is, even "*".
    if (it == version_strings.end()) return false;
    text = &it->second;
  }
  return KVStringUtils::WildcardMatch(pattern.c_str(), text->c_str(), false) != 0;
}

}  // namespace

// A path without a backslash is returned whole, and one that ends in a backslash gives an empty
// name.
std::u16string NetFileNameOf(const std::u16string& path) {
  const std::size_t slash = path.rfind(u'\\');
  return slash == std::u16string::npos ? path : path.substr(slash + 1);
}

bool NetItemNamesFile(const NetProcessItem& item, const std::u16string& file_name) {
  return KVStringUtils::WildcardMatch(file_name.c_str(), item.FileName.c_str(), false) != 0;
}

int MatchNetProcessItemsByFile(const std::u16string& file_name,
                               const std::map<std::u16string, std::u16string>& version_strings,
                               const std::u16string& signer, const std::u16string& full_path,
                               const std::vector<NetProcessItem>& items) {
  for (const NetProcessItem& item : items) {
    if (item.Process_Type != 0 || !NetItemNamesFile(item, file_name)) continue;
    if (item.conditions.empty()) return 1;
    bool any_type0 = false;
    for (const NetProcessCondition& c : item.conditions) {
      if (c.Type != 0) continue;
      // Set before the check for empty properties: a type 0 condition without properties cannot
      // match, but it still keeps the item from passing on its name alone below.
      any_type0 = true;
      if (c.properties.empty()) continue;
      bool all = true;
      for (const auto& [name, pattern] : c.properties) {
        if (!PropertyHolds(name, pattern, version_strings, signer, full_path)) {
          all = false;
          break;
        }
      }
      if (all) return 1;
    }
    // Conditions of other types are not judged here, so an item that has only those matches by
    // file name.
    if (!any_type0) return 1;
  }
  return 0;
}

int MatchNetProcessItems(const std::u16string& started_file_name, const std::u16string& parent_file_name,
                         IFileAttributeSource* object, IFileAttributeSource* subject,
                         const std::vector<NetProcessItem>& items) {
  CFileInfoEx matcher;
  for (const NetProcessItem& item : items) {
    // Process_Type chooses whose name is compared: the parent's when nonzero, otherwise that of
    // the started file.
    if (!NetItemNamesFile(item, item.Process_Type != 0 ? parent_file_name : started_file_name)) continue;
    if (item.conditions.empty()) return 1;
    for (const NetProcessCondition& c : item.conditions) {
      if (c.properties.empty()) continue;
      IFileAttributeSource* record = c.Type != 0 ? object : subject;
      // Without a source the condition cannot be shown to hold, so it is passed over and the next
      // one is tried.
      if (record == nullptr) continue;
      bool all = true;
      for (const auto& [name, pattern] : c.properties) {
        if (!matcher.MatchAttribute(name.c_str(), record, nullptr, pattern.c_str())) {
          all = false;
          break;
        }
      }
      if (all) return 1;
    }
  }
  return 0;
}

bool NetPathInFolder(const std::u16string& path, const std::u16string& folder) {
  // An empty folder would be a prefix of every path, and `back()` below needs at least one
  // character.
  if (folder.empty()) return false;
  std::u16string_view p(path);
  if (p.starts_with(u"\\\\?\\") || p.starts_with(u"\\??\\")) p.remove_prefix(4);
  // The folder ends with its backslash, so a prefix test stops at the folder's boundary:
  // "C:\Program Files\Product\" never holds "C:\Program Files\ProductX\tool.exe".
  std::u16string_view f(folder);
  if (f.back() != u'\\') {
    // "C:\P" holds "C:\P\a.exe" but neither "C:\PX\a.exe" nor "C:\P" itself. The size test comes
    // first so that the index stays in range.
    return p.size() > f.size() && p.starts_with(f) && p[f.size()] == u'\\';
  }
  return p.starts_with(f);
}
