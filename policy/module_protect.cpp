/*
 * Reads module-load rules out of XML text, packs a rule's watched name and id into the fixed-size
 * driver record, and keeps the shared list of rules. Parsing moves one document cursor forward, so
 * the order of the find, enter and leave calls decides which elements are seen. Path patterns met
 * on the way go through ExpandDirPos, which replaces folders before variables. Publish and Clear
 * build a whole new list under the mutex and swap it in, while Rules hands out the current list
 * without taking that mutex.
 */
#include "policy/module_protect.h"

#include <cstring>

#include "foundation/text/wtoi.h"
#include "foundation/xml/xml_document.h"
#include "platform/win/environment.h"
#include "platform/win/known_folders.h"

namespace {

constexpr std::size_t kRecordNameUnits = 1024;
constexpr win::DWORD kVariableUnits = 260;

bool IsNumber(std::u16string_view text) {
  if (text.empty()) return false;
  for (char16_t c : text) {
    if (c < u'0' || c > u'9') return false;
  }
  return true;
}

// Replaces each `open`NAME`close` of `*text` by `lookup(NAME)`, searching on after the inserted
// value; false when a lookup fails.
template <class Lookup>
bool ReplaceEnclosed(std::u16string* text, char16_t open, char16_t close, Lookup lookup) {
  std::size_t from = 0;
  for (;;) {
    const std::size_t start = text->find(open, from);
    if (start == std::u16string::npos) return true;
    const std::size_t end = text->find(close, start + 1);
    // An opening character with no partner is plain text, so the search ends in success and the
    // tail stays as written.
    if (end == std::u16string::npos) return true;
    std::u16string value;
    if (!lookup(text->substr(start + 1, end - start - 1), &value)) return false;
    text->replace(start, end - start + 1, value);
    // Skipping the inserted value keeps its own delimiters from being expanded. With PCT set to
    // "a%b%", "%PCT%c%PCT%" becomes "a%b%c%PCT%" and the search resumes at index 4, the "c".
    from = start + value.size();
  }
}

bool ShellFolder(const std::u16string& number, std::u16string* out) {
  // Nine digits give at most 999999999, which fits a 32-bit int, so the conversion below cannot
  // overflow.
  if (!IsNumber(number) || number.size() > 9) return false;
  char16_t path[win::MAX_PATH] = {};
  if (!win::SHGetSpecialFolderPathW(nullptr, path, KVStringUtils::_wtoi(number), win::FALSE)) return false;
  out->assign(path);
  return true;
}

bool Variable(const std::u16string& name, std::u16string* out) {
  char16_t value[kVariableUnits] = {};
  const win::DWORD n = win::GetEnvironmentVariableW(name.c_str(), value, kVariableUnits);
  // The call returns 0 for a missing or empty variable, and the needed size, terminator included,
  // when the buffer is too small. A count below 260 is therefore a complete value.
  if (n == 0 || n >= kVariableUnits) return false;
  out->assign(value, n);
  return true;
}

std::int32_t Number(const CXmlDocument& doc, const char16_t* name) {
  return KVStringUtils::_wtol(doc.GetAttribute(name));
}

// One `and` / `or` element: its values into the rule, its bits into the word.
std::uint32_t ConditionWord(const CXmlDocument& doc, std::uint32_t kind, ModuleLibraryRule* rule) {
  std::uint32_t word = 0;
  // An empty value neither sets a bit nor touches the rule, so what an earlier element stored
  // stays in force.
  auto take = [&](const char16_t* name, std::uint32_t bit, auto&& store) {
    const std::u16string value = doc.GetAttribute(name);
    if (value.empty()) return;
    store(value);
    word |= bit;
  };
  take(u"sign", kModuleCondSign, [&](const std::u16string& v) { rule->sign = KVStringUtils::_wtol(v); });
  take(u"notExist", kModuleCondNotExist, [&](const std::u16string& v) { rule->notExist = v; });
  take(u"exportTable", kModuleCondExportTable, [&](const std::u16string& v) { rule->exportTable = v; });
  take(u"maxSize", kModuleCondMaxSize,
       [&](const std::u16string& v) { rule->maxSize = static_cast<std::uint32_t>(KVStringUtils::_wtol(v)); });
  take(u"minSize", kModuleCondMinSize,
       [&](const std::u16string& v) { rule->minSize = static_cast<std::uint32_t>(KVStringUtils::_wtol(v)); });
  take(u"attribute", kModuleCondAttribute,
       [&](const std::u16string& v) { rule->attribute = KVStringUtils::_wtol(v); });
  // A pattern that does not expand leaves the rule's earlier one; the bit is still set.
  take(u"dirPos", kModuleCondDirPos, [&](const std::u16string& v) { ExpandDirPos(v, &rule->dirPos); });
  return word | kind;
}

}  // namespace

std::array<std::uint8_t, kModuleRecordSize> EncodeModuleRecord(const ModuleLibraryRule& rule) {
  std::array<std::uint8_t, kModuleRecordSize> out{};
  const std::u16string* name = &rule.name;
  // Static because `name` may point at it until the copy below is done. A rule with the bit but no
  // entry of id 1 gets an empty name, not its own.
  static const std::u16string kNone;
  if (rule.id & ModuleLibraryRule::kNameFromSoftwareBit) {
    name = &kNone;
    for (const ModuleSoftwareEntry& e : rule.software) {
      if (e.id == 1) {
        name = &e.key;
        break;
      }
    }
  }
  // The cap of 1023 leaves the last unit at the zero that `out{}` gave it, which terminates even a
  // cut name.
  const std::size_t units = std::min(name->size(), kRecordNameUnits - 1);
  for (std::size_t i = 0; i < units; ++i) {
    out[2 * i] = static_cast<std::uint8_t>((*name)[i]);
    out[2 * i + 1] = static_cast<std::uint8_t>((*name)[i] >> 8);
  }
  // Unsigned, so the shifts bring in zeros for a negative id too. Id 0x1000005 is stored as 05 00
  // 00 01 from offset 2048.
  const auto id = static_cast<std::uint32_t>(rule.id);
  for (int i = 0; i < 4; ++i) out[2 * kRecordNameUnits + i] = static_cast<std::uint8_t>(id >> (8 * i));
  return out;
}

int ExpandDirPos(const std::u16string& text, std::u16string* out) {
  // Both passes work on a copy, so a failure in the second cannot leave a half-expanded text in
  // `*out`.
  std::u16string result = text;
  if (!ReplaceEnclosed(&result, u'<', u'>', ShellFolder)) return 0;
  if (!ReplaceEnclosed(&result, u'%', u'%', Variable)) return 0;
  *out = std::move(result);
  return 1;
}

void ParseConditionWords(CXmlDocument& doc, ModuleLibraryRule* rule) {
  for (auto [name, kind] : {std::pair{u"and", kModuleCondAnd}, std::pair{u"or", kModuleCondOr}}) {
    // Both kinds share one count, and it is tested before the search, so a full array stops the
    // cursor as well as the writes.
    while (rule->word_count < ModuleLibraryRule::kMaxWords && doc.FindElement(name)) {
      rule->words[rule->word_count++] = ConditionWord(doc, kind, rule);
    }
  }
}

bool ParseModuleLibraries(const std::u16string& text, std::vector<ModuleLibraryRule>* rules) {
  CXmlDocument doc;
  doc.LoadFromText(text);
  if (!doc.IsWellFormed() || !doc.FindElement(u"hips-dll-sec") || !doc.EnterElement()) return false;
  while (doc.FindElement(u"library")) {
    // A fresh rule for each library keeps words and condition values from carrying over to the
    // next.
    ModuleLibraryRule rule;
    rule.id = Number(doc, u"id");
    rule.name = doc.GetAttribute(u"name");
    rule.action = Number(doc, u"action");
    rule.cloudCheck = Number(doc, u"cloudCheck");
    // A library that cannot be entered is still appended, with no software entries and no words.
    if (doc.EnterElement()) {
      while (doc.FindElement(u"software")) {
        rule.software.push_back({doc.GetAttribute(u"key"), Number(doc, u"keytype"), Number(doc, u"id"),
                                 Number(doc, u"action")});
      }
      ParseConditionWords(doc, &rule);
      // Returns to the library level, where the next search for a sibling has to start.
      doc.LeaveElement();
    }
    rules->push_back(std::move(rule));
  }
  return true;
}

void ModuleProtectRules::Publish(std::vector<ModuleLibraryRule> added) {
  // Held over copy and store: two publishers copying the same list would otherwise each store
  // their own, and one batch would be lost.
  std::lock_guard<std::mutex> lock(publish_mu_);
  auto next = std::make_shared<std::vector<ModuleLibraryRule>>(*Rules());
  next->insert(next->end(), std::make_move_iterator(added.begin()), std::make_move_iterator(added.end()));
  // The list is stored before the flag, so a reader that sees the flag set by this call also finds
  // this batch, unless Clear has run since.
  rules_.store(std::move(next), std::memory_order_release);
  loaded_.store(true, std::memory_order_release);
}

void ModuleProtectRules::Clear() {
  std::lock_guard<std::mutex> lock(publish_mu_);
  // An empty list rather than null, so callers can dereference a snapshot without a check. Readers
  // holding the old list keep it.
  rules_.store(std::make_shared<const std::vector<ModuleLibraryRule>>(), std::memory_order_release);
  loaded_.store(false, std::memory_order_release);
}

// The pointer leads into `rules`, so the caller must keep the snapshot that owns the list for as
// long as it uses the result.
const ModuleLibraryRule* ModuleProtectRules::Find(const std::vector<ModuleLibraryRule>& rules, std::int32_t id) {
  for (const ModuleLibraryRule& r : rules) {
    if (r.id == id) return &r;
  }
  return nullptr;
}
