/*
 * These queries turn a command line or a process id into text in caller buffers. Command lines are
 * parsed here, with file checks to settle where an unquoted name ends; process queries look up a
 * record in the process table and copy its fields out. Output buffers are emptied before the
 * lookup or parse, so a later failure does not leave old text behind. All copying goes through
 * tessel::CopyOut, whose failure becomes the method's own.
 */
#include "platform/libs/tessel/file_cmd_helper.h"

#include <string>
#include <string_view>

#include "platform/libs/tessel/process_records.h"
#include "platform/libs/tessel/tessel_settings.h"
#include "platform/win/file_system.h"
#include "platform/win/files.h"
#include "platform/win/last_error.h"
#include "platform/win/machine.h"
#include "platform/win/path_text.h"

namespace {

bool IsBlank(char16_t c) { return c == u' ' || c == u'\t'; }

// Folders are rejected so that a folder whose name matches a blank-ended prefix does not end the
// search for the executable.
bool IsExistingFile(const std::u16string& path) {
  const win::DWORD attributes = win::GetFileAttributesW(path.c_str());
  return attributes != win::INVALID_FILE_ATTRIBUTES && (attributes & win::FILE_ATTRIBUTE_DIRECTORY) == 0;
}

// A dot counts only after the last separator: "C:\v1.0\run" has no extension, while
// "C:\v1.0\run.exe" has one.
bool HasExtension(std::u16string_view path) {
  const std::size_t slash = path.find_last_of(u"\\/");
  const std::size_t dot = path.find_last_of(u'.');
  return dot != std::u16string_view::npos && (slash == std::u16string_view::npos || dot > slash);
}

// The executable of an unquoted command line: CreateProcessW tries each blank as the end of the
// name in turn ("C:\Program Files\a b\x.exe -s" is tried as "C:\Program", then "C:\Program
// Files\a", ...), with ".exe" added to a name without an extension.
std::u16string UnquotedExecutable(std::u16string_view text) {
  for (std::size_t end = 1; end <= text.size(); ++end) {
    // A candidate ends just before a blank or at the end of the text; other positions are skipped.
    // Starting at 1 means the empty prefix is never tried.
    if (end < text.size() && !IsBlank(text[end])) continue;
    const std::u16string candidate(text.substr(0, end));
    // The name as written wins over the same name with ".exe" added.
    if (IsExistingFile(candidate)) return candidate;
    if (!HasExtension(candidate) && IsExistingFile(candidate + u".exe")) return candidate + u".exe";
  }
  // No prefix names a file, so the answer is the first token; empty text gives an empty string,
  // which the caller turns into an error.
  std::size_t first_blank = 0;
  while (first_blank < text.size() && !IsBlank(text[first_blank])) ++first_blank;
  return std::u16string(text.substr(0, first_blank));
}

// A path inside the program folder with the folder part replaced by the folder's own text.
std::u16string SpellAsProgramFolder(const std::u16string& path) {
  win::Machine* machine = win::CurrentMachinePtr();
  if (machine == nullptr) return path;
  std::u16string folder;
  if (machine->files().GetKnownFolder(win::KnownFolder::kProgramFolder, &folder) != win::ERROR_SUCCESS) return path;
  // The closing backslash keeps a sibling such as "...\VarnholtX\a.exe" from matching the folder
  // "...\Varnholt".
  if (folder.empty() || folder.back() != u'\\') folder += u'\\';
  // The comparison ignores case, and a path no longer than the folder has nothing inside it to
  // respell.
  if (path.size() <= folder.size() || !win::path_text::StartsWithFold(path, folder)) return path;
  return folder + path.substr(folder.size());
}

}  // namespace

win::BOOL KVFileCmdHelper::KVGetPathFromCmdLine(win::LPCWSTR command_line, win::DWORD length, win::LPWSTR reserved,
                                                win::DWORD reserved_size, win::LPWSTR path, win::DWORD path_size) {
  (void)reserved;
  (void)reserved_size;
  if (command_line == nullptr || path == nullptr || path_size == 0) {
    win::SetLastError(win::ERROR_INVALID_PARAMETER);
    return win::FALSE;
  }
  path[0] = u'\0';
  // Reading stops at `length` or at a terminator, whichever comes first, so the input need not be
  // terminated within `length`.
  std::size_t n = 0;
  while (n < length && command_line[n] != u'\0') ++n;
  std::u16string_view text(command_line, n);
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);

  std::u16string executable;
  if (!text.empty() && text.front() == u'"') {
    text.remove_prefix(1);
    // Without a closing quote, find gives npos and the whole remainder is taken as the path.
    executable.assign(text.substr(0, text.find(u'"')));
  } else {
    executable = UnquotedExecutable(text);
  }
  // Reached by a blank-only line and by an empty pair of quotes.
  if (executable.empty()) {
    win::SetLastError(win::ERROR_INVALID_PARAMETER);
    return win::FALSE;
  }
  return tessel::CopyOut(executable, path, path_size) ? win::TRUE : win::FALSE;
}

win::BOOL KVFileCmdHelper::KVGetProcessImgPath(win::DWORD process_id, win::LPWSTR path, win::DWORD path_size) {
  if (path == nullptr) {
    win::SetLastError(win::ERROR_INVALID_PARAMETER);
    return win::FALSE;
  }
  if (path_size > 0) path[0] = u'\0';
  win::ProcessRecord record;
  // The last error stays as the lookup left it.
  if (!tessel::FindProcessRecord(process_id, &record)) return win::FALSE;
  if (record.image_path.empty()) {
    win::SetLastError(win::ERROR_FILE_NOT_FOUND);
    return win::FALSE;
  }
  return tessel::CopyOut(SpellAsProgramFolder(record.image_path), path, path_size) ? win::TRUE : win::FALSE;
}

win::BOOL KVFileCmdHelper::KVGetProcessCmdLineAndImgPathW(win::DWORD process_id, win::LPWSTR command_line,
                                                          win::DWORD command_line_size, win::LPWSTR image_path,
                                                          win::DWORD image_path_size) {
  const bool wants_command_line = command_line != nullptr;
  const bool wants_image_path = image_path != nullptr;
  if (!wants_command_line && !wants_image_path) {
    win::SetLastError(win::ERROR_INVALID_PARAMETER);
    return win::FALSE;
  }
  if (wants_command_line && command_line_size > 0) command_line[0] = u'\0';
  if (wants_image_path && image_path_size > 0) image_path[0] = u'\0';
  win::ProcessRecord record;
  if (!tessel::FindProcessRecord(process_id, &record)) return win::FALSE;
  // This is checked before anything is copied, so a missing image path fails without having
  // written the command line.
  if (wants_image_path && record.image_path.empty()) {
    win::SetLastError(win::ERROR_FILE_NOT_FOUND);
    return win::FALSE;
  }
  if (wants_command_line && !tessel::CopyOut(record.command_line, command_line, command_line_size)) {
    return win::FALSE;
  }
  if (wants_image_path && !tessel::CopyOut(record.image_path, image_path, image_path_size)) {
    // The command line was already copied, so it is erased again: the call delivers everything
    // asked for or nothing.
    if (wants_command_line && command_line_size > 0) command_line[0] = u'\0';
    return win::FALSE;
  }
  return win::TRUE;
}

win::BOOL KVFileCmdHelper::KVEnableDebugPrivilege(win::BOOL enable) {
  // With no current machine there is no state to switch, and the call still reports success.
  if (win::Machine* machine = win::CurrentMachinePtr()) tessel::SetDebugPrivilege(*machine, enable != win::FALSE);
  return win::TRUE;
}
