// The process record (PackProcessRecord): a cloud field list of four items describing one
// process (its cache key, path, the caller's value and file kind), built when the protection-mode
// handler meets a process and when a process ends (ReportProcessExit). Nothing of the system
// sends these records: each caller frees the list it built.
#pragma once

#include <cstdint>

class CDataPackHelper;
class ObjectInfo;

namespace process_record {
constexpr std::uint16_t kTagCacheKey = 7001;  // u32, the record's process id
constexpr std::uint16_t kTagPath = 7002;      // UTF-8, no terminator
constexpr std::uint16_t kTagValue = 7003;     // u32, the caller's value
constexpr std::uint16_t kTagFileKind = 7004;  // u32
}  // namespace process_record

// Appends the four items of `record` to `list`. 1 when all four were appended; 0 for a null
// record or list, or when an item could not be made (the items before it stay).
int PackProcessRecord(const ObjectInfo* record, std::uint32_t value, CDataPackHelper* list);

// A process ended: its object path kept in the attribute cache gives its process record (value
// 0), built and freed unsent; the report queue forgets the report it remembers for the id, so a
// new process given the same id is not folded into the old one's report. Always 0.
int ReportProcessExit(std::uint32_t process_id);
