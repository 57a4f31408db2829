// ProtectionModeHandler: remembers the object process's path in the attribute cache and lets its
// file name switch the protection mode (HipsClientMode::CheckProcessName). It decides nothing.
#pragma once

#include <cstdint>
#include <string>

class HipsRule;
class ObjectInfo;
struct HipsEvent;
struct MatchContext;
struct MonitorItem;

// Where the object path goes: the attribute cache (kind 4, object path) in the handler; tests give
// their own.
using ObjectPathStore = void (*)(std::int32_t key, const std::u16string& path);

// The handler's work on the event's object record (null: nothing): the path stored under the
// record's cache key unless that is -1, the process record packed and dropped, the file name
// offered to the protection mode.
void ApplyProtectionMode(ObjectInfo* object, ObjectPathStore store);

// The HipsRuleHandler of {3FD5E2E2-C975-4e3d-8AF1-CE8392F24978}. Always 0.
int ProtectionModeHandler(HipsRule* rule, MonitorItem* item, void* context, HipsEvent* event, int* verdict,
                          MatchContext* match);
