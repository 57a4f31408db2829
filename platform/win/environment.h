// The environment variables of the engine's process on the simulated machine, with the Win32
// calls that read, set and expand them. Defaults follow Windows 7 and the machine's known folders.
#pragma once

#include <string>
#include <string_view>

#include "platform/win/types.h"

namespace win {

// The defaults are those of a 32-bit process: SystemRoot, windir, SystemDrive, ProgramFiles (the
// 32-bit folder), CommonProgramFiles, ProgramData, ALLUSERSPROFILE, APPDATA, LOCALAPPDATA,
// USERPROFILE, USERNAME, HOMEDRIVE, HOMEPATH, PUBLIC, TEMP, TMP, ComSpec, Path, PATHEXT, OS,
// PROCESSOR_ARCHITECTURE; on 64-bit Windows also ProgramFiles(x86), ProgramW6432,
// CommonProgramFiles(x86), CommonProgramW6432 and PROCESSOR_ARCHITEW6432. The profile's
// "environment" object sets others or removes defaults. Names compare with ASCII case folding.
// All calls are thread-safe.

// Copies the value and returns its length; when `size` is too small returns the size needed
// (with the terminator) and leaves the buffer alone. 0 with ERROR_ENVVAR_NOT_FOUND when the
// variable is not set (an empty value also gives 0, with the last error 0).
DWORD GetEnvironmentVariableW(LPCWSTR name, LPWSTR buffer, DWORD size);
// Sets the variable, or removes it when `value` is null. FALSE with ERROR_INVALID_PARAMETER for
// an empty name or one holding "=" after its first character, ERROR_ENVVAR_NOT_FOUND when
// removing a variable that is not set.
BOOL SetEnvironmentVariableW(LPCWSTR name, LPCWSTR value);
// Replaces each %NAME% by its value, as Windows does: an unknown name is copied as "%NAME" and
// its closing "%" starts the next reference; a "%" without a closing one is kept. Returns the
// units of the result including the terminator; when `size` is smaller, writes nothing and
// returns that count. 0 with ERROR_INVALID_PARAMETER for a null source.
DWORD ExpandEnvironmentStringsW(LPCWSTR source, LPWSTR destination, DWORD size);

// The expansion of ExpandEnvironmentStringsW as a string.
std::u16string ExpandEnvironmentText(std::u16string_view source);

}  // namespace win
