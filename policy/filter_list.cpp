// The parsers of the filter lists: one per entry kind, chosen by the rule's actionId and the
// list's name, each reading the param children of one ext-param element.
#include "policy/filter_list.h"

#include <algorithm>
#include <array>
#include <functional>
#include <string_view>

#include "foundation/text/ascii_case.h"
#include "foundation/text/hex_text.h"
#include "foundation/text/wtoi.h"
#include "foundation/xml/xml_document.h"
#include "foundation/sign/md5_hlp.h"
#include "platform/libs/tessel/path_helper.h"
#include "platform/libs/tessel/pattern_string.h"
#include "platform/win/environment.h"
#include "platform/win/modules.h"
#include "platform/win/os_version.h"

namespace {

// The fixed text fields of the entries hold 260 units: 259 characters and the terminator.
constexpr std::size_t kFieldSize = 260;
// An MD5 digest has 16 bytes, written as two hex digits each.
constexpr std::size_t kMaxHashChars = 32;

// Handler GUIDs whose rules carry filter lists.
constexpr char16_t kChecklistHandler[] = u"{81FB135C-FB4E-426c-8F07-E81C93FF57FF}";
constexpr char16_t kProcessFilterHandler[] = u"{3F358F4D-2B14-4cac-9B5D-2B1FDF2A6EE9}";
constexpr char16_t kScriptHostHandler[] = u"{ADF5A842-D1F8-4262-9F25-4F0A44F57B2A}";
constexpr char16_t kCmdLineTargetHandler[] = u"{9CD9A294-658E-4559-B17E-32807826A1F6}";
constexpr char16_t kDriverProcessListHandler[] = u"{C8A0E50E-C86B-45ed-9F95-6DE7ADA81474}";
constexpr char16_t kSecFilterHandler[] = u"{928E9683-B534-474a-AE7A-0F704E7308EA}";
constexpr char16_t kInstallDirHandler[] = u"{85CC0B8C-3175-4561-9AB1-7A68FB4D209A}";
constexpr char16_t kHashLevelRule[] = u"{419EE0AC-E440-4d7b-8CAA-E6AA92FE70DC}";
constexpr char16_t kWhiteListDriverHandler[] = u"{6BC571D5-61E4-4673-9E3D-535225D22383}";
constexpr char16_t kReplyMemoryHandler[] = u"{71CBDEEE-B545-4A5A-90F9-F79459613931}";
constexpr char16_t kProcessTreeRule[] = u"{D3123750-6971-430c-8C90-33E5416A19BC}";

// Script lists whose entries carry the digest of their file (computed at load).
bool IsHashedScriptList(const std::u16string& name) {
  // An exact, case-sensitive comparison, unlike the list names tested through Is in
  // CreateFilterList.
  return name == u"convertlist" || name == u"scriptHostList" || name == u"Topproc";
}

// Cuts without expanding anything: a text of 300 characters keeps its first 259.
std::u16string Field(std::u16string text) {
  if (text.size() > kFieldSize - 1) text.resize(kFieldSize - 1);
  return text;
}

std::u16string Lower(std::u16string text) {
  for (char16_t& c : text) c = KVStringUtils::AsciiToLower(c);
  return text;
}

// Environment variables expanded into a 260-unit field. A text whose expansion does not fit is
// kept as written (cut to the field): an empty field would be found in every path.
std::u16string ExpandEnvironment(const std::u16string& text) {
  std::array<char16_t, kFieldSize> buffer{};
  // The returned count includes the terminator: "C:\Windows" gives 11, so n - 1 characters are
  // kept. A count above 260 is the size that would have been needed, and 0 is a failure; both take
  // the fallback.
  const win::DWORD n = win::ExpandEnvironmentStringsW(text.c_str(), buffer.data(), kFieldSize);
  if (n == 0 || n > kFieldSize) return Field(text);
  return std::u16string(buffer.data(), n - 1);
}

// Which placeholder an expanded file name may carry, by the list's handler.
enum class Placeholder { kNone, kModuleDir, kInstallDir };

// Environment variables are expanded first and the placeholder is looked for in that result.
// Either placeholder stands for the same application folder; the handler only decides which
// spelling is recognised.
std::u16string ExpandedFileName(const std::u16string& text, Placeholder placeholder) {
  std::u16string expanded = ExpandEnvironment(text);
  if (placeholder == Placeholder::kNone) return expanded;
  const char16_t* name = placeholder == Placeholder::kModuleDir ? u"{MODULEDIR}" : u"{JBInstallDir}";
  std::array<char16_t, kFieldSize> buffer{};
  // A result that does not fit comes back cut to the field (FALSE), which is kept.
  utils::ExpandPatternStringW(expanded.c_str(), buffer.data(), kFieldSize, name,
                              fshelper::PathHelper::GetAppFolder());
  return std::u16string(buffer.data());
}

// Text that is not a number reads as 0, so an entry cannot tell a written 0 from a malformed
// value.
std::int32_t Number(const CXmlDocument& doc, const char16_t* attribute) {
  return KVStringUtils::_wtoi(doc.GetAttribute(attribute));
}

// An empty text gives an empty list, which IsInRangeList takes as admitting every id. An entry
// with an empty "mid" therefore applies everywhere.
std::vector<IdRange> Ranges(const CXmlDocument& doc, const char16_t* attribute) {
  std::vector<IdRange> ranges;
  const std::u16string text = doc.GetAttribute(attribute);
  ParseRangeList(text.c_str(), &ranges);
  return ranges;
}

// Whether the engine's own process runs under WOW64, asked as the product asks it: through
// kernel32's IsWow64Process looked up by name (a system without the export is not WOW64).
bool EngineRunsUnderWow64() {
  using IsWow64ProcessFn = win::BOOL (*)(win::HANDLE, win::BOOL*);
  // GetModuleHandleW adds no reference to the module, so there is nothing to release.
  win::HMODULE kernel32 = win::GetModuleHandleW(u"kernel32");
  auto fn = reinterpret_cast<IsWow64ProcessFn>(kernel32 ? win::GetProcAddress(kernel32, "IsWow64Process") : nullptr);
  win::BOOL wow64 = win::FALSE;
  // A failed call counts as not running under WOW64, the same as a missing export.
  return fn != nullptr && fn(win::GetCurrentProcess(), &wow64) && wow64;
}

// Walks the param children of the top-level ext-param element of `markup`; null when the
// markup is not well-formed or has no ext-param.
template <class List>
std::unique_ptr<FilterList> Parse(const std::u16string& markup, const std::function<void(CXmlDocument&, List*)>& read) {
  CXmlDocument doc;
  // FindElement moves the document's cursor, and the steps below continue from the ext-param it
  // stopped at. A `read` callback that entered an element would have to leave it again, or the
  // search for the next param would go on at the wrong depth.
  if (!doc.LoadFromText(markup) || !doc.FindElement(u"ext-param")) return nullptr;
  List list{};
  // An ext-param without children skips the walk and still yields a list, an empty one, so callers
  // can tell it from the null of unusable markup.
  if (doc.EnterElement()) {
    while (doc.FindElement(u"param")) read(doc, &list);
    doc.LeaveElement();
  }
  // The concrete list type is wrapped here, and a lookup names the same type to get it back, as
  // MatchChecklist does with As<std::vector<ChecklistEntry>>. Changing an entry or container type
  // means changing its lookups too.
  return std::make_unique<FilterList>(std::move(list));
}

std::unique_ptr<FilterList> ParseChecklist(const std::u16string& markup) {
  return Parse<std::vector<ChecklistEntry>>(markup, [](CXmlDocument& doc, std::vector<ChecklistEntry>* list) {
    // The values are matched to the entry's fields by position, here and in the similar parsers
    // below, so reordering a struct's fields changes what they receive.
    list->push_back({Field(doc.GetAttribute(u"fileSign")), Number(doc, u"action"), Ranges(doc, u"mid")});
  });
}

std::unique_ptr<FilterList> ParsePathFilter(const std::u16string& markup, Placeholder placeholder) {
  return Parse<std::vector<PathFilterEntry>>(markup, [placeholder](CXmlDocument& doc, std::vector<PathFilterEntry>* list) {
    list->push_back({ExpandedFileName(doc.GetAttribute(u"fileName"), placeholder), Number(doc, u"action"),
                     Ranges(doc, u"mid")});
  });
}

// `value_attribute` is "action" or "procgroup"; `with_mid` says whether the entries read "mid".
std::unique_ptr<FilterList> ParseFileInfoFilter(const std::u16string& markup, const char16_t* value_attribute,
                                                bool with_mid, Placeholder placeholder) {
  return Parse<std::vector<FileInfoFilterEntry>>(
      markup, [=](CXmlDocument& doc, std::vector<FileInfoFilterEntry>* list) {
        // The number goes into the same field whether it was read from "action" or "procgroup", so
        // its meaning depends on the handler that owns the list. Without `with_mid` the range list
        // stays empty.
        list->push_back({ExpandedFileName(doc.GetAttribute(u"fileName"), placeholder),
                         Field(doc.GetAttribute(u"fileInfo")), Number(doc, value_attribute),
                         with_mid ? Ranges(doc, u"mid") : std::vector<IdRange>()});
      });
}

std::unique_ptr<FilterList> ParseMd5Filter(const std::u16string& markup, const char16_t* value_attribute,
                                           bool with_mid, Placeholder placeholder) {
  return Parse<std::vector<Md5FilterEntry>>(markup, [=](CXmlDocument& doc, std::vector<Md5FilterEntry>* list) {
    // The digest text keeps its written case and may be up to 259 characters long, unlike the one
    // in ParseHashLevels.
    list->push_back({ExpandedFileName(doc.GetAttribute(u"fileName"), placeholder),
                     Field(doc.GetAttribute(u"fileMd5")), Number(doc, value_attribute),
                     with_mid ? Ranges(doc, u"mid") : std::vector<IdRange>()});
  });
}

std::unique_ptr<FilterList> ParseSignerGroups(const std::u16string& markup) {
  return Parse<std::vector<SignerGroupEntry>>(markup, [](CXmlDocument& doc, std::vector<SignerGroupEntry>* list) {
    list->push_back({Field(doc.GetAttribute(u"fileSign")), Number(doc, u"procgroup")});
  });
}

std::unique_ptr<FilterList> ParseScriptList(const std::u16string& markup, const std::u16string& list_name) {
  const bool hashed = IsHashedScriptList(list_name);
  int wow64 = -1;  // asked once, when the first entry needs it
  return Parse<std::vector<ScriptListEntry>>(markup, [&](CXmlDocument& doc, std::vector<ScriptListEntry>* list) {
    if (Number(doc, u"IsWow64") == 1) {
      if (wow64 < 0) wow64 = EngineRunsUnderWow64() ? 1 : 0;
      if (wow64 == 0) return;
    }
    ScriptListEntry entry;
    entry.monitorname = KVStringUtils::AsciiUpper(Field(doc.GetAttribute(u"monitorname")));
    entry.mid = Ranges(doc, u"mid");
    if (hashed) {
      entry.fileName = ExpandEnvironment(doc.GetAttribute(u"fileName"));
      std::array<std::uint8_t, 16> digest{};
      entry.hash = CHipsMd5Hlp::Instance()->GetFileMD5(entry.fileName, digest.data()) ? KVStringUtils::Md5ToHexUpper(digest.data())
                                                                : std::u16string(32, u'0');
    } else {
      entry.fileName = Field(doc.GetAttribute(u"fileName"));
    }
    list->push_back(std::move(entry));
  });
}

std::unique_ptr<FilterList> ParseArgList(const std::u16string& markup) {
  return Parse<std::vector<ArgListEntry>>(markup, [](CXmlDocument& doc, std::vector<ArgListEntry>* list) {
    // Both names are stored in upper case, so whatever is compared with them exactly must be in
    // upper case too.
    list->push_back({KVStringUtils::AsciiUpper(Field(doc.GetAttribute(u"fileName"))),
                     KVStringUtils::AsciiUpper(Field(doc.GetAttribute(u"monitorname"))), Ranges(doc, u"mid")});
  });
}

std::unique_ptr<FilterList> ParseSecFilter(const std::u16string& markup) {
  return Parse<std::vector<SecFilterEntry>>(markup, [](CXmlDocument& doc, std::vector<SecFilterEntry>* list) {
    list->push_back({Number(doc, u"secLevel"), Number(doc, u"action"), Ranges(doc, u"mid")});
  });
}

std::unique_ptr<FilterList> ParseHashLevels(const std::u16string& markup) {
  return Parse<std::vector<HashLevelEntry>>(markup, [](CXmlDocument& doc, std::vector<HashLevelEntry>* list) {
    std::u16string md5 = doc.GetAttribute(u"md5");
    // Cut first, then lower-cased: a text of 40 characters keeps its first 32. These digests are
    // in lower case while ParseScriptList stores upper case, so the two forms do not compare equal
    // as they stand.
    if (md5.size() > kMaxHashChars) md5.resize(kMaxHashChars);
    list->push_back({Lower(md5), Number(doc, u"secLevel"), Number(doc, u"md5Type"), Number(doc, u"fileSizeLimit"),
                     Ranges(doc, u"mid")});
  });
}

std::unique_ptr<FilterList> ParseWidList(const std::u16string& markup) {
  return Parse<WidList>(markup, [](CXmlDocument& doc, WidList* list) {
    const std::u16string condition = doc.GetAttribute(u"Condition");
    // Skips a param with an empty condition. A written "0" is not empty, so it is kept with the
    // value 0.
    if (condition.empty()) return;
    WidListEntry entry;
    entry.Condition = KVStringUtils::_wtoi(condition);
    const std::u16string property = doc.GetAttribute(u"procProperty");
    if (!property.empty()) ParseNumberList(&entry.procProperty, property.c_str());
    // The process name and signer are taken whole here, with neither the 260-unit cut nor any
    // expansion.
    entry.procName = doc.GetAttribute(u"procName");
    entry.fileSign = doc.GetAttribute(u"fileSign");
    const std::u16string wid = doc.GetAttribute(u"wid");
    ParseRangeVector(&entry.wid, wid.c_str());
    // The "wid" ranges stay inside the entry, whereas the "mid" ranges only go to the list's
    // index, which is how entries are later found.
    std::vector<IdRange> mid;
    const std::u16string mid_text = doc.GetAttribute(u"mid");
    ParseRangeVector(&mid, mid_text.c_str());
    list->Append(std::move(entry), mid);
  });
}

std::unique_ptr<FilterList> ParseMidRanges(const std::u16string& markup) {
  return Parse<MidRangeList>(markup, [](CXmlDocument& doc, MidRangeList* list) {
    const std::u16string mid = doc.GetAttribute(u"mid");
    // Every param adds to the same vector, so the result is one flat set of ranges with no trace
    // of which param each came from.
    ParseRangeVector(&list->ranges, mid.c_str());
  });
}

std::unique_ptr<FilterList> ParseProcGroups(const std::u16string& markup) {
  return Parse<ProcGroupList>(markup, [](CXmlDocument& doc, ProcGroupList* list) {
    list->procgroups.push_back(Number(doc, u"procgroup"));
  });
}

// Ignores the case of ASCII letters, so a GUID matches whether its hex digits are written as
// "426c" or "426C".
bool Is(const std::u16string& text, std::u16string_view expected) {
  return KVStringUtils::AsciiEqualNoCase(text, expected);
}

}  // namespace

// The entry is stored before its ranges are indexed, which makes size() - 1 its own position. For
// a second entry with the ranges 5 to 5 and 10 to 12, two index records are added, both with
// position 1. With an empty `mid` the entry is stored but no id leads to it, the opposite of an
// empty list in IsInRangeList.
void WidList::Append(WidListEntry entry, const std::vector<IdRange>& mid) {
  entries_.push_back(std::move(entry));
  for (const IdRange& r : mid) index_.push_back({r, entries_.size() - 1});
}

// Tests every index record, with both ends of a range included, and returns positions in the order
// the entries were added. An entry whose ranges overlap is reported once per matching range: 1 to
// 5 and 3 to 9 on entry 0 give {0, 0} for id 4.
std::vector<std::size_t> WidList::PositionsOf(std::uint32_t id) const {
  std::vector<std::size_t> positions;
  for (const IndexRange& i : index_) {
    if (i.range.low <= id && id <= i.range.high) positions.push_back(i.position);
  }
  return positions;
}

// The handler is chosen first and the list name second, because one name can stand for different
// entries: "checklist" yields signer patterns with actions under one handler and signer groups
// under others. Null means an unknown handler, a name that handler does not know, or markup that
// Parse rejected.
std::unique_ptr<FilterList> CreateFilterList(const std::u16string& markup, const std::u16string& action_id,
                                             const std::u16string& list_name) {
  const std::u16string& name = list_name;
  if (Is(action_id, kChecklistHandler)) {
    if (Is(name, u"checklist")) return ParseChecklist(markup);
  } else if (Is(action_id, kProcessFilterHandler)) {
    if (Is(name, u"md5filter")) return ParseMd5Filter(markup, u"action", true, Placeholder::kModuleDir);
    if (Is(name, u"fileInfoFilter")) return ParseFileInfoFilter(markup, u"action", true, Placeholder::kModuleDir);
    // Both names share one entry format; which process's path is compared is up to the lookup that
    // asks for the list.
    if (Is(name, u"processNameFilter") || Is(name, u"childProcessFilter")) {
      return ParsePathFilter(markup, Placeholder::kModuleDir);
    }
  } else if (Is(action_id, kScriptHostHandler)) {
    // Any list name is accepted here. It is passed on because it decides whether the entries get a
    // digest.
    return ParseScriptList(markup, list_name);
  } else if (Is(action_id, kCmdLineTargetHandler)) {
    return ParseArgList(markup);
  } else if (Is(action_id, kDriverProcessListHandler)) {
    if (Is(name, u"fileInfoFilter")) return ParseFileInfoFilter(markup, u"procgroup", false, Placeholder::kModuleDir);
    if (Is(name, u"md5filter")) return ParseMd5Filter(markup, u"procgroup", false, Placeholder::kModuleDir);
    if (Is(name, u"checklist")) return ParseSignerGroups(markup);
  } else if (Is(action_id, kSecFilterHandler)) {
    if (Is(name, u"secFilter")) return ParseSecFilter(markup);
  } else if (Is(action_id, kInstallDirHandler)) {
    if (Is(name, u"fileInfoFilter")) return ParseFileInfoFilter(markup, u"action", false, Placeholder::kInstallDir);
    if (Is(name, u"md5filter")) return ParseMd5Filter(markup, u"procgroup", false, Placeholder::kInstallDir);
    if (Is(name, u"checklist")) return ParseSignerGroups(markup);
  } else if (Is(action_id, kHashLevelRule)) {
    return ParseHashLevels(markup);
  } else if (Is(action_id, kWhiteListDriverHandler)) {
    return ParseWidList(markup);
  } else if (Is(action_id, kReplyMemoryHandler)) {
    return ParseMidRanges(markup);
  } else if (Is(action_id, kProcessTreeRule)) {
    if (Is(name, u"fileInfoFilter")) return ParseProcGroups(markup);
  }
  // Reached for an unknown handler, and also when a known one falls through its name tests.
  return nullptr;
}
