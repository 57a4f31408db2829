// The process matching of the network policy: whether a running or a starting process is one
// of the monitored or trusted process items. The two walks read an item's conditions by
// opposite Type conventions: a running process matches Type-0 conditions alone, a starting one
// matches Type non-zero against the started process and Type 0 against its parent. Starting
// and stopping network monitoring, which uses these walks, is the engine's
// (engine/network_monitoring.h).
#pragma once

#include <map>
#include <string>
#include <vector>

#include "policy/network_policy.h"

class IFileAttributeSource;

// The file name of a path: the part after its last backslash (the whole text without one).
std::u16string NetFileNameOf(const std::u16string& path);

// Whether an item's FileName names a process file: a case-insensitive wildcard match with the
// process's file name as the pattern and FileName as the text, so only an equal name (in any
// case) selects it, and "*" or "?" in FileName stand for themselves.
bool NetItemNamesFile(const NetProcessItem& item, const std::u16string& file_name);

// A running process by its file: the items of Process_Type 0 that its file name selects, in
// order. An item without conditions matches; otherwise the first Type-0 condition all of whose
// properties wildcard-match ("FileSign" the signer, "FilePath" the full path, any other name
// the version string of that name; a missing one fails; no properties fails), or an item with
// no Type-0 condition at all. 1 on a match, else 0.
int MatchNetProcessItemsByFile(const std::u16string& file_name,
                               const std::map<std::u16string, std::u16string>& version_strings,
                               const std::u16string& signer, const std::u16string& full_path,
                               const std::vector<NetProcessItem>& items);

// A starting process: each item is selected by the parent's file name when its Process_Type is
// non-zero, else by the started file name. A selected item without conditions answers 1;
// otherwise its conditions are tried in order against the started process (`object`, Type
// non-zero) or the parent (`subject`, Type 0), each property by CFileInfoEx::MatchAttribute; the
// first condition whose properties all match answers 1 (a condition without properties never
// does). 0 when no item matches. A null record matches none of its conditions.
int MatchNetProcessItems(const std::u16string& started_file_name, const std::u16string& parent_file_name,
                         IFileAttributeSource* object, IFileAttributeSource* subject,
                         const std::vector<NetProcessItem>& items);

// Whether `path` lies inside `folder` (which ends with a backslash): a case-sensitive prefix
// test after a leading "\\?\" or "\??\" is removed from the path. An empty folder holds nothing.
bool NetPathInFolder(const std::u16string& path, const std::u16string& folder);
