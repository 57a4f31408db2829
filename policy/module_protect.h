// Module-load protection rules: the `library` rules of a "hips-dll-sec" document, their
// condition words, the 2052-byte record that tells the drivers which module to watch, and the
// engine's immutable snapshot of the rules in force.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class CXmlDocument;

// One `software` entry of a rule: a program the rule names.
struct ModuleSoftwareEntry {
  std::u16string key;
  // 1 OriginalFilename, 2 CompanyName, 3 LegalCopyright, 4 file digest (32 upper-case hex
  // characters), 5 FileDescription; other values never match.
  std::int32_t keytype = 0;
  std::int32_t id = 0;
  std::int32_t action = 0;
};

// The bits of a condition word: which attributes its `and` / `or` element had, and its kind.
enum ModuleConditionWord : std::uint32_t {
  kModuleCondSign = 0x1,
  kModuleCondMinSize = 0x2,
  kModuleCondMaxSize = 0x4,
  kModuleCondAttribute = 0x8,
  kModuleCondExportTable = 0x10,
  kModuleCondNotExist = 0x20,
  kModuleCondDirPos = 0x40,
  kModuleCondOr = 0x10000000,
  kModuleCondAnd = 0x20000000,
};

struct ModuleLibraryRule {
  static constexpr std::uint32_t kMaxWords = 16;
  // Rule ids with this bit name the watched module by the key of the software entry of id 1.
  static constexpr std::int32_t kNameFromSoftwareBit = 0x1000000;

  std::int32_t id = 0;
  std::int32_t action = 0;
  std::u16string name;
  std::vector<ModuleSoftwareEntry> software;
  // The condition values: a later element's value overwrites an earlier one's.
  std::int32_t sign = 0;
  std::uint32_t minSize = 0;
  std::uint32_t maxSize = 0;
  std::int32_t attribute = 0;
  std::int32_t cloudCheck = 0;
  std::u16string exportTable;
  std::u16string notExist;  // a name relative to the module's folder, beginning with "\"
  std::u16string dirPos;    // expanded wildcard patterns separated by "|"
  std::uint32_t word_count = 0;
  std::uint32_t words[kMaxWords] = {};
};

// The record that tells the drivers a module to watch: the name in 1024 UTF-16 units (at most
// 1023 characters, NUL-terminated, zero-filled), then the rule id, little-endian.
constexpr std::size_t kModuleRecordSize = 2052;
std::array<std::uint8_t, kModuleRecordSize> EncodeModuleRecord(const ModuleLibraryRule& rule);

// Replaces each "<N>" by the shell folder of CSIDL N, then each "%NAME%" by the environment
// variable NAME, each search going on after the inserted text. 1 with `*out` the result; 0
// (out untouched) when a bracketed text is not a number, a folder cannot be had, or a variable
// is missing, empty or longer than 259 characters.
int ExpandDirPos(const std::u16string& text, std::u16string* out);

// The condition words of the `and` and then the `or` elements of the library element that `doc`
// has entered, after the software entries: at most 16 in all.
void ParseConditionWords(CXmlDocument& doc, ModuleLibraryRule* rule);

// Every `library` of a "hips-dll-sec" document, appended in document order: true, or false
// (nothing appended) when the text is not XML or has no "hips-dll-sec".
bool ParseModuleLibraries(const std::u16string& text, std::vector<ModuleLibraryRule>* rules);

// The rules in force, read by decisions without a lock: each load publishes a new snapshot
// holding the earlier rules and the new ones, so a reader keeps a whole list for as long as it
// holds its snapshot.
class ModuleProtectRules {
 public:
  using Snapshot = std::shared_ptr<const std::vector<ModuleLibraryRule>>;

  // Appends `added` behind the rules in force and marks the rules loaded.
  void Publish(std::vector<ModuleLibraryRule> added);
  Snapshot Rules() const { return rules_.load(std::memory_order_acquire); }
  bool loaded() const { return loaded_.load(std::memory_order_acquire); }
  // Drops every rule (a fresh engine).
  void Clear();

  // The first rule of `rules` with `id`, or null.
  static const ModuleLibraryRule* Find(const std::vector<ModuleLibraryRule>& rules, std::int32_t id);

 private:
  std::mutex publish_mu_;  // one publisher at a time
  std::atomic<Snapshot> rules_{std::make_shared<const std::vector<ModuleLibraryRule>>()};
  std::atomic<bool> loaded_{false};
};
