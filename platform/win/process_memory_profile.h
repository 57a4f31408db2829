// The profile keys of a process entry that describe its memory: window title, current folder,
// parameter-block form, modules, regions and each thread's stack frames.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include "platform/win/processes.h"

namespace win {

// Reads the optional keys into `record` (the thread list already read); throws nlohmann::json
// errors for a key of the wrong type. A profile without them loads as before.
void LoadProcessMemoryFields(const nlohmann::json& entry, ProcessRecord* record);
// Adds the keys that differ from their defaults to `entry` (the thread list already written).
void SaveProcessMemoryFields(const ProcessRecord& record, nlohmann::json& entry);

}  // namespace win
