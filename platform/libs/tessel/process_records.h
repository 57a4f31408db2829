// Inside the library: the process-table lookups and the text copy-out rule that the process
// queries of KVFileCmdHelper and CKVProcessHandler share.
#pragma once

#include <string>

#include "platform/win/processes.h"
#include "platform/win/types.h"

namespace tessel {

// The record of `process_id` on the current machine. False with ERROR_INVALID_PARAMETER for id
// 0, an unknown process or no current machine.
bool FindProcessRecord(win::DWORD process_id, win::ProcessRecord* record);

// Copies `text` with its terminator into `buffer` of `size` characters. False with
// ERROR_INSUFFICIENT_BUFFER when it does not fit (the buffer is then emptied when it has room
// for the terminator), ERROR_INVALID_PARAMETER for a null buffer.
bool CopyOut(const std::u16string& text, win::LPWSTR buffer, win::DWORD size);

}  // namespace tessel
