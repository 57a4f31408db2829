// The acting process of an event as the process rule handlers see it: where its id and image
// path are in the decoded driver record, and how a handler makes another program the acting one.
#pragma once

#include <cstdint>
#include <string>

struct EventObjectSet;
struct HipsEvent;

struct ActingProcess {
  std::uint32_t* process_id = nullptr;  // in the record
  char16_t* image_path = nullptr;       // in the record, 260 characters
};

// Types 0, 2, 3 and 5; with `kernel_kind1` also type 1 (the id of field 1). Null fields for
// any other type or a missing record.
ActingProcess FindActingProcess(HipsEvent* event, bool kernel_kind1 = false);

// Copies `path` into a 260-character record field (259 kept).
void CopyRecordPath(char16_t* field, const std::u16string& path);

// Replaces the subject record (slot 1) by a new one for `path` and `process_id` (-1: none),
// with the PE flag and, when the set's verify mask is 0 or has bit 1, the verify flag.
void ReplaceSubject(EventObjectSet* objects, const std::u16string& path, std::int32_t process_id);
