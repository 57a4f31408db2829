// Autorun monitoring: tells the drivers which executable files the machine starts by itself, so
// that the system-monitor filter can protect them. The engine's Start enumerates the image files
// of the services and the programs of the Run keys (EnumAutorunFiles) while the autorun flag is
// set; the rule handler MonitorNewAutorunFile adds the file a newly written autorun value names.
// Files in the Windows system folders and in the program folder are left out.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/win/types.h"

class CBulwark;
class ISpecialPolicyDriverInterface;

// The autorun protection record: u32 1, u32 0, the path in 261 UTF-16LE units, zero-padded.
constexpr std::uint32_t kAutorunRecordSize = 530;
constexpr std::size_t kAutorunPathChars = 260;
using AutorunRecord = std::array<std::uint8_t, kAutorunRecordSize>;
AutorunRecord BuildAutorunRecord(std::u16string_view path);  // at most 260 characters are kept

// Registry data are read into buffers of this many bytes, and a program path is expanded within
// as many units.
constexpr std::uint32_t kAutorunDataBytes = 2048;
constexpr std::size_t kAutorunTextUnits = kAutorunDataBytes / 2;

// Switch 9916's handler: type 1 sets the engine's autorun flag and answers 1; any other type
// clears it and answers 0. The parameter is not used.
int SetAutorunMonitoring(std::uintptr_t parameter, std::uint32_t type);

// The whole enumeration (the 64-bit flag, the two system-folder patterns, then the services and
// the four Run keys): the number of files that qualified, sent or not. 0 when the Windows folder
// cannot be read.
int EnumAutorunFiles(CBulwark* engine);
int EnumServiceImageFiles(CBulwark* engine);
int EnumRunKeyFiles(win::HKEY root, const char16_t* sub_key, CBulwark* engine);

// Whether a dot-suffix of `text` (from the last character back to the second) occurs in
// ".exe|.dll|.scr|.sys|.bat|.cmd", case-sensitively.
bool IsAutorunFileExtension(const char16_t* text);
// Expands "%NAME%" variables in place (with the 64-bit flag, "%ProgramFiles%" and
// "%CommonProgramFiles%" through their W6432 twins). False when a variable is not defined, or
// when an expansion would not fit kAutorunTextUnits: the text then stays as far as it got.
bool ExpandAutorunPath(std::u16string* text);
// Sends the record of one path: dropped when longer than 260 characters; a leading "\\?\" is
// taken off; nothing is sent for a path in the program folder.
void AddAutorunMonitorPath(std::size_t length, const char16_t* path, CBulwark* engine);

// One value's registry data as read (`size` bytes): terminated within what was read, split at
// ',' for its program path, which is counted and sent when it qualifies. 1 when it was counted.
// A null engine counts without sending.
int ExamineAutorunValue(const std::uint8_t* data, std::uint32_t size, CBulwark* engine);
// The text of registry data: the UTF-16LE units read, up to the first NUL.
std::u16string AutorunDataText(const std::uint8_t* data, std::uint32_t size);

// Whether `text` contains either system-folder pattern (case-sensitively). Before the first
// enumeration both patterns are empty, and every text contains them.
bool ContainsSystemFolderPattern(std::u16string_view text);
// Whether `path` begins with the program folder (ASCII case folded over the folder's length).
bool IsInProgramFolder(std::u16string_view path);
// Builds the record of `path` and hands it to `drivers` (SetModuleProtect, kind 1).
void SendAutorunRecord(ISpecialPolicyDriverInterface* drivers, std::u16string_view path);

// The process-wide patterns and 64-bit flag as they stand, and their reset (tests).
std::u16string AutorunSystemPattern(int which);
void ResetAutorunStateForTesting();
