#include "policy/filter_list_lookups.h"

#include <array>
#include <optional>

#include "foundation/match/range_list.h"
#include "foundation/text/ascii_case.h"
#include "foundation/text/hex_text.h"
#include "foundation/text/wildcard.h"
#include "foundation/sign/file_sign_hlp.h"
#include "foundation/sign/md5_hlp.h"
#include "platform/libs/tessel/file_helper.h"
#include "policy/filter_list.h"
#include "policy/hips_policy.h"

namespace {

// Files at or above this size are matched in the hashed script lists by path only: hashing them
// on a decision thread would cost too much.
constexpr std::uint64_t kScriptHashSizeLimit = 0x100000;
constexpr std::size_t kInfoBufferSize = 260;

template <class T>
const T* ListOf(const HipsRule* rule, const std::u16string& name) {
  if (rule == nullptr) return nullptr;
  const FilterList* list = rule->GetFilterList(name);
  // A list of another kind gives null rather than an exception. One name can therefore hold
  // different entry types: "fileInfoFilter" is read below both as FileInfoFilterEntry and as
  // ProcGroupList.
  return list ? list->As<T>() : nullptr;
}

// The pattern comes first; swapped arguments would still compile. Case is ignored, so "kel*"
// matches "Kelmory".
bool Wildcard(const std::u16string& pattern, const std::u16string& text) {
  return KVStringUtils::WildcardMatch(pattern.c_str(), text.c_str(), false) != 0;
}

// The file's first information string, or nothing when the file's information cannot be read.
std::optional<std::u16string> FirstInformationString(const std::u16string& path) {
  std::array<char16_t, kInfoBufferSize> info{}, second{}, third{};
  if (!fshelper::filehelper::KVGetFileInformation(path.c_str(), info.data(), second.data(), third.data())) {
    return std::nullopt;
  }
  // Forces a terminator into the last slot, so building the string below cannot run past the 260
  // units.
  info.back() = 0;
  return std::u16string(info.data());
}

// The file's MD5 as lower-case hex, computed on first need and kept for the rest of the call.
class LazyDigest {
 public:
  explicit LazyDigest(const std::u16string& path) : path_(path) {}
  const std::optional<std::u16string>& Get() {
    if (!asked_) {
      asked_ = true;
      char16_t hex[33] = {};
      if (GetFileMD5HexLower(path_.c_str(), hex)) digest_ = std::u16string(hex);
    }
    return digest_;
  }

 private:
  const std::u16string& path_;
  bool asked_ = false;
  std::optional<std::u16string> digest_;
};

template <class Entry>
int FirstFileInfoValue(const std::vector<Entry>& entries, const std::u16string& path, const std::uint32_t* item_id,
                       int fallback) {
  const std::optional<std::u16string> info = FirstInformationString(path);
  if (!info) return fallback;
  for (const Entry& e : entries) {
    // A null item_id skips the range test, which is how the group lookups try every entry whatever
    // its mid.
    if (item_id && !IsInRangeList(e.mid, *item_id)) continue;
    if (KVStringUtils::AsciiEqualNoCase(path, e.fileName) && Wildcard(e.fileInfo, *info)) return e.value;
  }
  return fallback;
}

// Runs the cheap tests first, so a file is hashed only when some entry passes both the item and
// the name test. When hashing fails no entry can match and the fallback is returned.
template <class Entry>
int FirstMd5Value(const std::vector<Entry>& entries, const std::u16string& path, const std::uint32_t* item_id,
                  int fallback) {
  LazyDigest digest(path);
  for (const Entry& e : entries) {
    if (item_id && !IsInRangeList(e.mid, *item_id)) continue;
    // This is a substring test, so "tool" matches "C:\tool.exe". An empty fileName would occur in
    // every path and leave the digest to decide.
    if (path.find(e.fileName) == std::u16string::npos) continue;
    const std::optional<std::u16string>& md5 = digest.Get();
    if (md5 && KVStringUtils::AsciiEqualNoCase(*md5, e.fileMd5)) return e.value;
  }
  return fallback;
}

}  // namespace

int MatchFileInfoFilter(HipsRule* rule, const std::u16string& path, std::uint32_t item_id) {
  const auto* list = ListOf<std::vector<FileInfoFilterEntry>>(rule, u"fileInfoFilter");
  return list ? FirstFileInfoValue(*list, path, &item_id, kNoFilterDecision) : kNoFilterDecision;
}

int FindFileInfoGroup(HipsRule* rule, const std::u16string& path) {
  const auto* list = ListOf<std::vector<FileInfoFilterEntry>>(rule, u"fileInfoFilter");
  return list ? FirstFileInfoValue(*list, path, nullptr, 1) : 1;
}

int MatchMd5Filter(HipsRule* rule, std::uint32_t item_id, const std::u16string& path) {
  const auto* list = ListOf<std::vector<Md5FilterEntry>>(rule, u"md5filter");
  return list ? FirstMd5Value(*list, path, &item_id, kNoFilterDecision) : kNoFilterDecision;
}

int FindMd5Group(HipsRule* rule, const std::u16string& path) {
  const auto* list = ListOf<std::vector<Md5FilterEntry>>(rule, u"md5filter");
  return list ? FirstMd5Value(*list, path, nullptr, 1) : 1;
}

int MatchProcessNameFilter(HipsRule* rule, std::uint32_t item_id, const std::u16string& process_path) {
  const auto* list = ListOf<std::vector<PathFilterEntry>>(rule, u"processNameFilter");
  if (list == nullptr) return kNoFilterDecision;
  for (const PathFilterEntry& e : *list) {
    if (IsInRangeList(e.mid, item_id) && Wildcard(e.fileName, process_path)) return e.action;
  }
  return kNoFilterDecision;
}

int MatchScriptList(HipsRule* rule, const std::u16string& path, std::uint32_t item_id, const std::u16string& list_name) {
  const auto* list = ListOf<std::vector<ScriptListEntry>>(rule, list_name);
  if (list == nullptr) return 0;
  std::optional<std::u16string> hash;
  if ((list_name == u"convertlist" || list_name == u"scriptHostList") &&
      fshelper::filehelper::KVGetFileSizeEx(path.c_str()) < kScriptHashSizeLimit) {
    std::array<std::uint8_t, 16> digest{};
    if (CHipsMd5Hlp::Instance()->GetFileMD5(path, digest.data())) hash = KVStringUtils::Md5ToHexUpper(digest.data());
  }
  for (const ScriptListEntry& e : *list) {
    if (!IsInRangeList(e.mid, item_id)) continue;
    if (KVStringUtils::AsciiEqualNoCase(path, e.fileName)) return 1;
    if (hash && KVStringUtils::AsciiEqualNoCase(*hash, e.hash)) return 1;
  }
  return 0;
}

int MatchArgList(HipsRule* rule, std::uint32_t item_id, const std::u16string& text) {
  const auto* list = ListOf<std::vector<ArgListEntry>>(rule, u"getarglist");
  if (list == nullptr) return 0;
  for (const ArgListEntry& e : *list) {
    if (IsInRangeList(e.mid, item_id) && text.find(e.fileName) != std::u16string::npos) return 1;
  }
  return 0;
}

int FindSignerGroup(HipsRule* rule, const std::u16string& path, SignerCache* cache) {
  const auto* list = ListOf<std::vector<SignerGroupEntry>>(rule, u"checklist");
  if (list == nullptr) return 1;
  std::u16string signer;
  if (!CHipsFileSignHlp::Instance()->GetTrustedSigner(cache, path, &signer) || signer.empty()) return 1;
  if (signer.size() > kInfoBufferSize - 1) signer.resize(kInfoBufferSize - 1);
  for (const SignerGroupEntry& e : *list) {
    if (Wildcard(e.fileSign, signer)) return e.procgroup;
  }
  return 1;
}

int MatchSecFilter(HipsRule* rule, std::uint32_t item_id, std::int32_t level) {
  const auto* list = ListOf<std::vector<SecFilterEntry>>(rule, u"secFilter");
  if (list == nullptr) return kNoFilterDecision;
  for (const SecFilterEntry& e : *list) {
    if (IsInRangeList(e.mid, item_id) && e.secLevel == level) return e.action;
  }
  return kNoFilterDecision;
}

std::int32_t HipsRule::HasProcGroup(std::int32_t procgroup) const {
  const auto* list = ListOf<ProcGroupList>(this, u"fileInfoFilter");
  if (list == nullptr) return 0;
  for (std::int32_t g : list->procgroups) {
    // Here 4 means that the group is listed and 0 that it is not or that there is no such list,
    // unlike the filters above, where 4 means no decision.
    if (g == procgroup) return kNoFilterDecision;
  }
  return 0;
}
