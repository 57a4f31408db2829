// The stub launch request of feature switch 9021 to the file-filter control device: the bytes
// that ask the driver to start (on) or stop (off) launching the program folder's
// "ORVStub.exe", and the system test that the switch applies at all.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The "on" request for the stub in `app_folder` (with or without its closing backslash): u32 n
// (the buffer's size, 2 x length + 26), u32 1, u32 `create_process`, u32 0, u32 2 x length + 2,
// then the NT path "\??\FOLDER\ORVStub.exe" in UTF-16 and zero fill. Empty for an empty folder
// (nothing is sent then).
std::vector<std::uint8_t> StubLaunchRequestOn(const std::u16string& app_folder, std::uint32_t create_process);
// The "off" request: u32 24, then 20 zero bytes.
std::vector<std::uint8_t> StubLaunchRequestOff();
// The value of the request's third word: kernel32's CreateProcessW as the driver knows it, on
// Windows 5.1 and when the version cannot be read; 0 on every other version.
bool StubLaunchNeedsCreateProcess();
// Windows XP or later, not under WOW64; false when the version cannot be read.
bool IsDesktopWindowsAbove2000();
