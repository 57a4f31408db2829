/*
 * Gives the process queries one shared way to look up a record and to copy a text out, each
 * setting the last error when it fails.
 */
#include "platform/libs/tessel/process_records.h"

#include <cstring>

#include "platform/win/last_error.h"
#include "platform/win/machine.h"

namespace tessel {

bool FindProcessRecord(win::DWORD process_id, win::ProcessRecord* record) {
  win::Machine* machine = win::CurrentMachinePtr();
  // The order matters: the machine is dereferenced only after the null test.
  if (process_id == 0 || machine == nullptr || !win::MachineProcesses(*machine).Find(process_id, record)) {
    win::SetLastError(win::ERROR_INVALID_PARAMETER);
    return false;
  }
  return true;
}

bool CopyOut(const std::u16string& text, win::LPWSTR buffer, win::DWORD size) {
  if (buffer == nullptr) {
    win::SetLastError(win::ERROR_INVALID_PARAMETER);
    return false;
  }
  // Equality fails too, because the terminator needs a place: five characters need a size of 6.
  if (text.size() >= size) {
    if (size > 0) buffer[0] = u'\0';
    win::SetLastError(win::ERROR_INSUFFICIENT_BUFFER);
    return false;
  }
  std::memcpy(buffer, text.data(), text.size() * sizeof(char16_t));
  buffer[text.size()] = u'\0';
  return true;
}

}  // namespace tessel
