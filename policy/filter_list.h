// FilterList: a named list of rule entries that a policy rule carries (its ext-param elements),
// built once while the policy loads and only read afterwards by the rule handlers' lookups.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "foundation/match/range_list.h"

// Entry texts are the 260-unit fields of the product's records: at most 259 characters. Numbers
// are the decimal reading of the attribute (0 when missing or not numeric). An entry's `mid`
// ranges say to which monitor items it applies; none means every item.

struct ChecklistEntry {
  std::u16string fileSign;  // signer pattern
  std::int32_t action = 0;
  std::vector<IdRange> mid;
};

struct PathFilterEntry {
  std::u16string fileName;  // expanded
  std::int32_t action = 0;
  std::vector<IdRange> mid;
};

struct FileInfoFilterEntry {
  std::u16string fileName;  // expanded
  std::u16string fileInfo;  // pattern of the file's first information string
  std::int32_t value = 0;   // "action" or "procgroup", by the list's handler
  std::vector<IdRange> mid;
};

struct Md5FilterEntry {
  std::u16string fileName;  // expanded
  std::u16string fileMd5;   // hexadecimal digest as written
  std::int32_t value = 0;
  std::vector<IdRange> mid;
};

struct SignerGroupEntry {
  std::u16string fileSign;
  std::int32_t procgroup = 0;
};

struct ScriptListEntry {
  std::u16string fileName;
  std::u16string monitorname;  // upper-case
  std::vector<IdRange> mid;
  std::u16string hash;  // 32 upper-case hex digits for the hashed lists, else empty
};

struct ArgListEntry {
  std::u16string fileName;     // upper-case
  std::u16string monitorname;  // upper-case
  std::vector<IdRange> mid;
};

struct SecFilterEntry {
  std::int32_t secLevel = 0;
  std::int32_t action = 0;
  std::vector<IdRange> mid;
};

struct HashLevelEntry {
  std::u16string md5;  // at most 32 characters, lower-case
  std::int32_t secLevel = 0;
  std::int32_t md5Type = 0;
  std::int32_t fileSizeLimit = 0;
  std::vector<IdRange> mid;
};

struct WidListEntry {
  std::int32_t Condition = 0;
  std::vector<std::uint32_t> procProperty;
  std::u16string procName;  // as written, uncut
  std::u16string fileSign;  // as written, uncut
  std::vector<IdRange> wid;
};

// The white-list driver entries with their index by monitor-item id. The index keeps each
// entry's "mid" ranges rather than one slot per id, so a range such as 1-4000000000 costs one
// record instead of billions.
class WidList {
 public:
  void Append(WidListEntry entry, const std::vector<IdRange>& mid);
  const std::vector<WidListEntry>& entries() const { return entries_; }
  // The positions in entries() listed under `id`, in document order: an entry appears once per
  // range of its "mid" that holds the id (so "5-7,6" lists it twice under 6); an entry without
  // "mid" is listed under no id.
  std::vector<std::size_t> PositionsOf(std::uint32_t id) const;

 private:
  struct IndexRange {
    IdRange range;
    std::size_t position;
  };
  std::vector<WidListEntry> entries_;
  std::vector<IndexRange> index_;
};

struct MidRangeList {
  std::vector<IdRange> ranges;
};

struct ProcGroupList {
  std::vector<std::int32_t> procgroups;
};

class FilterList {
 public:
  using Entries = std::variant<std::vector<ChecklistEntry>, std::vector<PathFilterEntry>,
                               std::vector<FileInfoFilterEntry>, std::vector<Md5FilterEntry>,
                               std::vector<SignerGroupEntry>, std::vector<ScriptListEntry>,
                               std::vector<ArgListEntry>, std::vector<SecFilterEntry>,
                               std::vector<HashLevelEntry>, WidList, MidRangeList, ProcGroupList>;

  explicit FilterList(Entries e) : entries(std::move(e)) {}

  // The list's entries when it holds `T` (e.g. std::vector<ChecklistEntry>), else null: a
  // lookup that meets a list of another kind under its name answers as for no list.
  template <class T>
  const T* As() const {
    return std::get_if<T>(&entries);
  }

  Entries entries;
};

// The list that `ext_param_markup` (a whole ext-param element) describes for a rule with
// `action_id` under the list name `list_name`: the parser is chosen by the actionId and the name,
// both compared case-insensitively. Null when no parser serves the pair, the markup is not
// well-formed XML or it has no top-level ext-param. An ext-param without param children gives
// an empty list. Allocation failures throw std::bad_alloc.
std::unique_ptr<FilterList> CreateFilterList(const std::u16string& ext_param_markup, const std::u16string& action_id,
                                             const std::u16string& list_name);
