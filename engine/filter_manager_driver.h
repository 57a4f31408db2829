// The filter-manager driver "RaVadIze.sys" on 32-bit Windows: Start copies it from the program
// folder into the system's driver folder when the installed copy is missing or older and creates
// its boot-start service when there is none; Stop refreshes the file. Every failure only gives 0.
#pragma once

#include <cstdint>

#include "platform/win/types.h"

// 1 when the driver file is current and the service exists, else 0.
int InstallFilterManagerDriver();
// Non-zero when `target` is current (copied, or already up to date). A read-only or hidden
// target that refuses the copy has those attributes cleared and is copied once more.
int CopyDriverFile(const char16_t* target, const char16_t* source);
// 1 when `target` must be replaced by `source`: either file's attributes or version cannot be
// read, the sizes differ, or the target's version is lower.
int NeedsDriverCopy(const char16_t* target, const char16_t* source);
// Reads the "FileVersion" text of the file's last translation into `out` (numbers the text does
// not supply keep their value); 1 when a version was read.
int FileVersionOf(const char16_t* path, std::uint32_t out[4]);
// 1 when the service "RaVadIze" exists afterwards (an existing one is left as it is).
int CreateFilterManagerService(const char16_t* driver_path);
// VerQueryValueW, or FALSE when the block cannot be read.
win::BOOL SafeVerQueryValue(const void* block, const char16_t* sub_block, void** buffer, win::UINT* length);

// The driver's source (the program folder) and target (the system's driver folder) paths, each
// at most 260 units with its terminator; false when either cannot be read or does not fit.
bool FilterManagerDriverPaths(char16_t (&source)[win::MAX_PATH], char16_t (&target)[win::MAX_PATH]);

// Reads "%d.%d.%d.[%d]" from the start of a version text into `out`, number by number, stopping
// at the first part that does not match; the numbers it did not reach keep their value.
void ScanDriverVersion(const char16_t* text, std::size_t length, std::uint32_t out[4]);
