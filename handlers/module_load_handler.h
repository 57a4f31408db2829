// The module-load rule handler: a watched module loading into a program its rule does not name
// is allowed at once; into a named one the decision goes on with the next rules and the item's
// action. Also the rule matching and the dirPos wildcard test it uses.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "policy/module_protect.h"

struct HipsEvent;
struct MatchContext;
struct MonitorItem;
class HipsRule;
class ObjectInfo;

// The module-load record that the reporting client hands in with the event (its in-process
// result record, HipsEvent::client_result): which rule the module matched, and the size and
// attribute values of the load. The filter library's result record begins with it: three
// little-endian words at bytes 0, 4 and 8.
struct ModuleLoadRecord {
  std::uint32_t rule_id = 0;
  std::uint32_t size = 0;
  std::uint32_t attribute = 0;
};
// The record read from the first 12 bytes of a client result record.
ModuleLoadRecord ReadModuleLoadRecord(const void* client_result);

// The rule id whose matches are decided by the shortcut-launch check.
constexpr std::int32_t kShortcutLaunchRuleId = 0x3000001;
// Second feature-switch word: the shortcut-launch check is on.
constexpr std::uint32_t kShortcutLaunchSwitchBit = 0x4000000;

// "*" any run (also none), "?" one character, a to z without regard to case, anything else
// exactly. Linear in the text for each star: no backtracking blow-up.
bool ModuleWildcardMatch(std::u16string_view pattern, std::u16string_view text);
// Whether `path` matches one of the "|"-separated patterns.
bool MatchAnyModulePattern(std::u16string_view patterns, std::u16string_view path);

// The `action` of the first software entry that the loading program's record matches (its
// value for the entry's keytype begins with the key, without regard to case), or -1.
int MatchSoftwareEntries(const std::vector<ModuleSoftwareEntry>& entries, ObjectInfo* record);

// 0 when the rule names programs and the loading one is not among them, else 1, after the
// condition words were evaluated into `word_results` (16) and `*flag`. No results array: 0.
int MatchModuleRule(const std::u16string& module_path, ObjectInfo* subject, ObjectInfo* object,
                    const ModuleLibraryRule& rule, std::uint32_t size, std::uint32_t attribute,
                    std::uint32_t* word_results, int* flag);
// MatchModuleRule of the first rule with `id`; 0 without one.
int FindModuleRule(const std::vector<ModuleLibraryRule>& rules, std::int32_t id, ObjectInfo* subject,
                   ObjectInfo* object, const std::u16string& module_path, std::uint32_t size,
                   std::uint32_t attribute, std::uint32_t* word_results, int* flag);

// 0 when the switch is on and process `pid` was started from a shortcut in the module's folder
// with the module's name on its command line; else 1 (decided).
int CheckShortcutLaunch(std::uint32_t pid, const std::u16string& module_path, const std::u16string& module_name);

// The rule-handler contract; `context` is the engine.
int ModuleLoadHandler(HipsRule* rule, MonitorItem* item, void* context, HipsEvent* event, int* verdict,
                      MatchContext* match);
