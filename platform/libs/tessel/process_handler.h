// The parent-process query of the common-utility library: a process's parent id and the
// parent's image path, from the current machine's process table.
#pragma once

#include "platform/win/types.h"

class CKVProcessHandler {
 public:
  // Non-zero with the parent's image path in `path` (`path_size` characters, terminator
  // included) and its id in `*parent_id` (when given). The id is stored as soon as it is known,
  // also when the parent itself is gone. 0 with the last error set: ERROR_INVALID_PARAMETER for
  // an unknown process, a parent id of 0, a parent no longer in the table or a null `path`;
  // ERROR_FILE_NOT_FOUND when the parent has no image path on record; ERROR_INSUFFICIENT_BUFFER
  // when the path does not fit. Thread-safe.
  static win::BOOL KVGetParentProcessPath(win::DWORD process_id, win::LPWSTR path, win::DWORD path_size,
                                          win::DWORD* parent_id);
};
