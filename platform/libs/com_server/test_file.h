// The antivirus test file as the scanner stand-ins recognise it. The 68-byte test string is put
// together at run time, so no source or fixture of the project holds it.
#pragma once

#include <optional>
#include <string>

namespace com_server {

// The standard 68-byte test string.
std::string TestFileString();
// The whole file: the test string at its start, at most 128 bytes, only whitespace after.
bool IsTestFile(const std::string& bytes);
// The file's bytes through the machine's file calls (at most `limit` bytes); nothing when it
// cannot be opened or read.
std::optional<std::string> ReadMachineFile(const std::u16string& path, std::size_t limit);
// Writes the whole file through the machine's file calls, making missing parent folders; false
// when it cannot. Tests and the host put scanned files on the machine with it.
bool WriteMachineFile(const std::u16string& path, const std::string& bytes);

}  // namespace com_server
