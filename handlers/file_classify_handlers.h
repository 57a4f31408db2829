// The two handlers that settle what is known about the event's files before a prompt or a
// cloud query: FileClassifyHandler (file kinds from the caches, and the mark of process
// operations on a driver-known process) and CloudLevelCheckHandler (catalog signers). Neither
// decides: both leave the verdict to the rule's trust-class fallback and the rules after it.
#pragma once

#include <cstdint>
#include <string>

class HipsRule;
class ObjectInfo;
struct HipsEvent;
struct LevelActionPair;
struct MatchContext;
struct MonitorItem;

// Where ClassifyFile takes the caches' answers: the engine's own by default; tests give theirs.
struct FileKindSources {
  // CCacheManger::GetFileKind: non-zero with the kind cached for the process key.
  int (*cached_file_kind)(std::int32_t key, std::int32_t* kind);
  // CTroJanCache::QueryFile: its status (1 a file the engine knows to be clean).
  int (*known_file_status)(const std::u16string& path);
};
const FileKindSources& EngineFileKindSources();

// Sets the record's file kind, with the classified flag, when it can: kind 1 for a file above
// the cloud size limit or one the engine cache knows clean, else the kind cached for a record
// whose digest is cached. A record without a cached digest that is not a PE image stays
// unclassified. Always 1.
int ClassifyFile(ObjectInfo* record, const FileKindSources& sources = EngineFileKindSources());

// 1 when all six {level, action} pairs are equal.
int AllPairsEqual(const LevelActionPair pairs[6]);
// 1 when the pairs selected by the policy's white-valid flags are not all equal (0 with fewer
// than two selected).
int SelectedPairsDiffer(const LevelActionPair pairs[6]);

// The HipsRuleHandler of {B364AD6E-6ACE-4a95-B04E-A3B3C1431BBC}. Always 0.
int FileClassifyHandler(HipsRule* rule, MonitorItem* item, void* context, HipsEvent* event, int* verdict,
                        MatchContext* match);
// The HipsRuleHandler of {21EA21E8-E693-4736-BF65-700E363E511D}. Always 0.
int CloudLevelCheckHandler(HipsRule* rule, MonitorItem* item, void* context, HipsEvent* event, int* verdict,
                           MatchContext* match);
