// The lookups of the filter lists (the MatchFilterList family): each fetches one named list of a
// policy rule and answers with the value of the first applicable entry that matches, or with
// its default (4 "no entry decides" for most, as the table of each says).
#pragma once

#include <cstdint>
#include <string>

class HipsRule;
class ObjectInfo;
struct NtQueryProcessApi;
struct SignerCache;

// The answer of a lookup whose list has no entry that decides.
inline constexpr int kNoFilterDecision = 4;

// "checklist": the first entry for the item whose fileSign pattern matches the file's signer
// (embedded for a file kind of 1 or 5, else the catalog signer through `cache`) gives its action.
int MatchChecklist(HipsRule* rule, ObjectInfo* file, std::uint32_t item_id, SignerCache* cache);
// "fileInfoFilter": the path equals fileName (case-insensitive) and fileInfo matches the file's
// first information string; 4 at once when the file's information cannot be read.
int MatchFileInfoFilter(HipsRule* rule, const std::u16string& path, std::uint32_t item_id);
// "md5filter": fileName occurs in the path (case-sensitive) and the file's MD5, computed at most
// once per call, equals fileMd5 (case-insensitive).
int MatchMd5Filter(HipsRule* rule, std::uint32_t item_id, const std::u16string& path);
// "processNameFilter": fileName matches the process path as a wildcard pattern.
int MatchProcessNameFilter(HipsRule* rule, std::uint32_t item_id, const std::u16string& process_path);
// "childProcessFilter": the image path of the parent of `process_id` equals fileName
// (case-sensitive, at most 260 units compared). 4 without a list, without the query entry point,
// or when a process cannot be opened or queried.
int MatchChildProcessFilter(NtQueryProcessApi* api, HipsRule* rule, std::uint32_t item_id, std::uint32_t process_id);
// The script list `list_name`: 1 when an entry for the item has fileName equal to the path
// (case-insensitive) or, for "convertlist" and "scriptHostList" files below 1 MiB, a hash text
// equal to the file's MD5; else 0 (also without the list).
int MatchScriptList(HipsRule* rule, const std::u16string& path, std::uint32_t item_id, const std::u16string& list_name);
// "getarglist": 1 when an entry for the item has its fileName inside `text` (case-sensitive; the
// caller passes the text upper-cased, as the entries are kept), else 0.
int MatchArgList(HipsRule* rule, std::uint32_t item_id, const std::u16string& text);
// "fileInfoFilter", "md5filter" and "checklist" of the driver process list: the procgroup of
// the first matching entry; 1 without a list, a match or (for the signer) a trusted signer.
int FindFileInfoGroup(HipsRule* rule, const std::u16string& path);
int FindMd5Group(HipsRule* rule, const std::u16string& path);
int FindSignerGroup(HipsRule* rule, const std::u16string& path, SignerCache* cache);
// "secFilter": the first entry for the item whose secLevel equals `level` gives its action.
int MatchSecFilter(HipsRule* rule, std::uint32_t item_id, std::int32_t level);
