#include "handlers/module_load_handler.h"

#include "engine/bulwark.h"
#include "engine/feature_switches.h"
#include "engine/match_context.h"
#include "engine/object_info.h"
#include "foundation/codec/driver_events.h"
#include "foundation/codec/rkksp_request.h"
#include "foundation/sys/process_params_reader.h"
#include "foundation/text/ascii_case.h"
#include "foundation/text/hex_text.h"
#include "platform/win/shell_path.h"

namespace {

constexpr std::size_t kParamUnits = 261;

bool SameChar(char16_t p, char16_t t) { return KVStringUtils::AsciiToLower(p) == KVStringUtils::AsciiToLower(t); }

// The loading program's value for a software keytype; false for an unknown keytype.
bool SoftwareValue(ObjectInfo* record, std::int32_t keytype, std::u16string* out) {
  switch (keytype) {
    case 1: *out = ObjectInfo::GetAttribute(record, u"OriginalFilename"); return true;
    case 2: *out = ObjectInfo::GetAttribute(record, u"CompanyName"); return true;
    case 3: *out = ObjectInfo::GetAttribute(record, u"LegalCopyright"); return true;
    case 4: *out = KVStringUtils::Md5ToHexUpper(record->GetMD5().data()); return true;
    case 5: *out = ObjectInfo::GetAttribute(record, u"FileDescription"); return true;
    default: return false;
  }
}

std::u16string FolderOf(const std::u16string& path) {
  const std::size_t slash = path.rfind(u'\\');
  return slash == std::u16string::npos ? std::u16string() : path.substr(0, slash);
}

// The tests of one condition word, in their order; each answers whether it hit.
std::uint32_t EvaluateWord(std::uint32_t word, const ModuleLibraryRule& rule, const std::u16string& module_path,
                           ObjectInfo* object, std::uint32_t size, std::uint32_t attribute) {
  const bool is_and = (word & kModuleCondAnd) != 0;
  std::uint32_t result = 0;
  struct Test {
    std::uint32_t bit;
    bool (*hit)(const ModuleLibraryRule&, const std::u16string&, ObjectInfo*, std::uint32_t, std::uint32_t);
  };
  static constexpr Test kTests[] = {
      {kModuleCondMinSize, [](const ModuleLibraryRule& r, const std::u16string&, ObjectInfo*, std::uint32_t s,
                              std::uint32_t) { return s < r.minSize; }},
      {kModuleCondMaxSize, [](const ModuleLibraryRule& r, const std::u16string&, ObjectInfo*, std::uint32_t s,
                              std::uint32_t) { return s > r.maxSize; }},
      {kModuleCondAttribute, [](const ModuleLibraryRule& r, const std::u16string&, ObjectInfo*, std::uint32_t,
                                std::uint32_t a) { return a == static_cast<std::uint32_t>(r.attribute); }},
      {kModuleCondSign, [](const ModuleLibraryRule& r, const std::u16string&, ObjectInfo* o, std::uint32_t,
                           std::uint32_t) { return r.sign != 0 && o != nullptr && !o->GetSigner().empty(); }},
      {kModuleCondNotExist, [](const ModuleLibraryRule& r, const std::u16string& path, ObjectInfo*, std::uint32_t,
                               std::uint32_t) { return !win::PathFileExistsW((FolderOf(path) + r.notExist).c_str()); }},
      {kModuleCondDirPos, [](const ModuleLibraryRule& r, const std::u16string& path, ObjectInfo*, std::uint32_t,
                             std::uint32_t) { return MatchAnyModulePattern(r.dirPos, path); }},
  };
  for (const Test& t : kTests) {
    if (!(word & t.bit)) continue;
    const bool hit = t.hit(rule, module_path, object, size, attribute);
    if (is_and && !hit) return 0;
    if (hit) {
      result |= t.bit;
      if (!is_and) return result;
    }
  }
  return result;
}

}  // namespace

bool ModuleWildcardMatch(std::u16string_view pattern, std::u16string_view text) {
  // Greedy with one resume point: at a mismatch after a star, the star takes one more
  // character. Each star is resumed at most once per text position.
  std::size_t p = 0, t = 0;
  std::size_t star = std::u16string_view::npos, resume = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == u'*') {
      star = p++;
      resume = t;
    } else if (p < pattern.size() && (pattern[p] == u'?' || SameChar(pattern[p], text[t]))) {
      ++p, ++t;
    } else if (star != std::u16string_view::npos) {
      p = star + 1;
      t = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == u'*') ++p;
  return p == pattern.size();
}

bool MatchAnyModulePattern(std::u16string_view patterns, std::u16string_view path) {
  std::size_t from = 0;
  for (;;) {
    const std::size_t bar = patterns.find(u'|', from);
    const std::u16string_view piece = patterns.substr(from, bar == std::u16string_view::npos ? bar : bar - from);
    if (ModuleWildcardMatch(piece, path)) return true;
    if (bar == std::u16string_view::npos) return false;
    from = bar + 1;
  }
}

int MatchSoftwareEntries(const std::vector<ModuleSoftwareEntry>& entries, ObjectInfo* record) {
  if (record == nullptr) return -1;
  for (const ModuleSoftwareEntry& e : entries) {
    std::u16string value;
    if (!SoftwareValue(record, e.keytype, &value)) continue;
    if (KVStringUtils::AsciiStartsWithNoCase(value, e.key)) return e.action;
  }
  return -1;
}

int MatchModuleRule(const std::u16string& module_path, ObjectInfo* subject, ObjectInfo* object,
                    const ModuleLibraryRule& rule, std::uint32_t size, std::uint32_t attribute,
                    std::uint32_t* word_results, int* flag) {
  if (word_results == nullptr) return 0;
  if (subject != nullptr && !rule.software.empty() && MatchSoftwareEntries(rule.software, subject) == -1) return 0;
  // The words are evaluated for the record of the match; the handler decides by the software
  // entries alone.
  bool all = true, any = false;
  for (std::uint32_t i = 0; i < rule.word_count && i < ModuleLibraryRule::kMaxWords; ++i) {
    word_results[i] = EvaluateWord(rule.words[i], rule, module_path, object, size, attribute);
    all = all && word_results[i] != 0;
    any = any || word_results[i] != 0;
  }
  if (flag) *flag = rule.action != 0 ? (all ? 1 : 0) : (any ? 1 : 0);
  return 1;
}

int FindModuleRule(const std::vector<ModuleLibraryRule>& rules, std::int32_t id, ObjectInfo* subject,
                   ObjectInfo* object, const std::u16string& module_path, std::uint32_t size,
                   std::uint32_t attribute, std::uint32_t* word_results, int* flag) {
  const ModuleLibraryRule* rule = ModuleProtectRules::Find(rules, id);
  if (rule == nullptr) return 0;
  return MatchModuleRule(module_path, subject, object, *rule, size, attribute, word_results, flag);
}

int CheckShortcutLaunch(std::uint32_t pid, const std::u16string& module_path, const std::u16string& module_name) {
  if (!FeatureSwitchSet(1, kShortcutLaunchSwitchBit)) return 1;
  ProcessParamsReader reader;
  if (!reader.Open(pid)) return 1;
  char16_t buffer[kParamUnits] = {};
  std::uint32_t bytes = 0;
  if (!reader.GetWindowTitle(buffer, &bytes)) return 1;
  const std::u16string_view title(buffer);
  if (title.size() < 4 || !KVStringUtils::AsciiEqualNoCase(title.substr(title.size() - 4), u".lnk")) return 1;

  // A module path without a folder is never in the current directory.
  const std::size_t slash = module_path.rfind(u'\\');
  if (slash == std::u16string::npos) return 1;
  if (!reader.GetCurrentDirectory(buffer, &bytes)) return 1;
  const std::u16string_view dir(buffer);
  if (dir.size() < slash || !KVStringUtils::AsciiEqualNoCase(dir.substr(0, slash), std::u16string_view(module_path).substr(0, slash))) {
    return 1;
  }
  if (dir.size() > slash && dir[slash] != u'\\') return 1;

  if (!reader.GetCommandLine(buffer, &bytes)) return 1;
  if (module_name.empty() || KVStringUtils::AsciiFindNoCase(buffer, module_name) == std::u16string_view::npos) return 1;
  return 0;
}

ModuleLoadRecord ReadModuleLoadRecord(const void* client_result) {
  const auto* bytes = static_cast<const std::uint8_t*>(client_result);
  return {rkksp::LoadU32(bytes), rkksp::LoadU32(bytes + 4), rkksp::LoadU32(bytes + 8)};
}

int ModuleLoadHandler(HipsRule*, MonitorItem*, void* context, HipsEvent* event, int*, MatchContext* match) {
  auto* engine = static_cast<CBulwark*>(context);
  if (engine == nullptr || !engine->module_protect_.loaded()) return 1;
  // The record comes only from an in-process client; a kernel-protect request has none.
  if (event == nullptr || event->client_result == nullptr) return 1;
  const ModuleLoadRecord load = ReadModuleLoadRecord(event->client_result);
  const ModuleLoadRecord* record = &load;
  if (match == nullptr || match->objects == nullptr) return 0;
  ObjectInfo* object = match->objects->objects[0];
  ObjectInfo* subject = match->objects->objects[1];
  if (object == nullptr || subject == nullptr) return 0;
  if (!subject->HasCachedDigest() && !subject->Exists()) return 0;

  // The module's path is the file record's second path.
  const auto* file = event->type == kEventFile ? static_cast<const DriverEventType3*>(event->record) : nullptr;
  const std::u16string module_path = file ? std::u16string(file->second_path) : std::u16string();
  const ModuleProtectRules::Snapshot rules = engine->module_protect_.Rules();
  std::uint32_t words[ModuleLibraryRule::kMaxWords] = {};
  int flag = 0;
  const auto id = static_cast<std::int32_t>(record->rule_id);
  if (!FindModuleRule(*rules, id, subject, object, module_path, record->size, record->attribute, words, &flag)) {
    return 1;
  }
  if (id != kShortcutLaunchRuleId) return 0;
  const std::size_t slash = module_path.rfind(u'\\');
  const std::u16string name = slash == std::u16string::npos ? module_path : module_path.substr(slash + 1);
  return CheckShortcutLaunch(file ? file->process_id : 0, module_path, name);
}
