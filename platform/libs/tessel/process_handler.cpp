/*
 * Looks up the child's record, then the parent's through the id found there, and copies out the
 * parent's image path.
 */
#include "platform/libs/tessel/process_handler.h"

#include "platform/libs/tessel/process_records.h"
#include "platform/win/last_error.h"

win::BOOL CKVProcessHandler::KVGetParentProcessPath(win::DWORD process_id, win::LPWSTR path, win::DWORD path_size,
                                                    win::DWORD* parent_id) {
  if (path == nullptr) {
    win::SetLastError(win::ERROR_INVALID_PARAMETER);
    return win::FALSE;
  }
  // Emptied before the lookups, so that a failed one leaves no old text behind.
  if (path_size > 0) path[0] = u'\0';
  win::ProcessRecord child;
  if (!tessel::FindProcessRecord(process_id, &child)) return win::FALSE;
  // Stored before the parent is looked up, which can still fail.
  if (parent_id != nullptr) *parent_id = child.parent_process_id;
  win::ProcessRecord parent;
  if (!tessel::FindProcessRecord(child.parent_process_id, &parent)) return win::FALSE;
  if (parent.image_path.empty()) {
    win::SetLastError(win::ERROR_FILE_NOT_FOUND);
    return win::FALSE;
  }
  return tessel::CopyOut(parent.image_path, path, path_size) ? win::TRUE : win::FALSE;
}
