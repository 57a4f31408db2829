// Paths and command lines as the engine meets them in registry values, driver records and
// autorun entries: the existing file a text names, program paths split from their arguments and
// normalised, and NT device paths turned into DOS paths.
#pragma once

#include <string>
#include <vector>

#include "platform/win/types.h"

// Non-zero when `text`, or a path read out of it (quotes, icon index, leading "@", arguments,
// environment variables, blank-ended prefixes), names an existing file; `*out` then holds that
// path. A bare name (no backslash) and any text naming "rundll32" count as found as they stand.
// Otherwise 0 with `*out` set to the text itself.
int ExtractExistingPath(std::u16string* out, const std::u16string& text);

// Appends to `parts` the command line's normalised program path, then each normalised argument
// (split at `separator` outside double quotes). An unquoted command line is one program path.
void SplitProgramAndArguments(const std::u16string& command_line, std::vector<std::u16string>* parts,
                              char16_t separator);

// The absolute, canonical form of a program path: one leading blank and the quotes dropped,
// "\??\X:" made verbatim, "\systemroot\" and rooted paths put on the Windows folder, bare names
// in the system folder; drive paths, "%VAR%" texts, UNC paths and switches ("-k") only have their
// slashes turned and are canonicalised.
std::u16string NormalizeProgramPath(const std::u16string& text);

// Splits `text` at each `separator` outside double quotes, appending each piece normalised; every
// piece after the first begins with the separator (a blank one is skipped by the normalisation).
void SplitArguments(std::vector<std::u16string>* parts, const std::u16string& text, char16_t separator);

// The DOS form of an NT path: a drive's device prefix becomes its letter; "\SystemRoot\" the
// Windows folder; the redirector, MUP and "\??\UNC" prefixes a UNC path; "\??\" is dropped. Any
// other path is copied unchanged. S_OK, or the Win32 error as an HRESULT when the Windows folder
// that "\SystemRoot\" needs cannot be read.
win::HRESULT NtPathToDosPath(const std::u16string& nt_path, std::u16string* dos_path);

// The first step of NtPathToDosPath alone: the device of a drive (QueryDosDeviceW of each
// GetLogicalDriveStringsW drive, under 260 units) at the head of `nt_path`, followed by a
// backslash, replaced by "X:". False when no drive's device matches.
bool DriveDevicePathToDosPath(const std::u16string& nt_path, std::u16string* dos_path);
