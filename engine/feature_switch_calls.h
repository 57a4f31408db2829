// What the feature switches send outside the engine: the file-system filter's control device
// (switches 9011 and 9021), the kernel-protect device (9012 on 32-bit Windows), and the exports
// and DUZA object of the program folder's file-filter library (9910, 9911, 9012 on 64-bit, 9020).
#pragma once

#include <atomic>
#include <cstdint>

// Device code 0x22E0C8 with the 4-byte `value` on "\\?\DravikControl": true when the device
// took it (false when it cannot be opened or refused the call).
bool SendDravikControl(std::uint32_t value);
// Device code 0x22E104 with the 4-byte `value` on the kernel-protect device, opened for the call
// with read and write sharing: true when the device took it.
bool SendKernelProtectSwitch(std::uint32_t value);
// The stub launch request (on: the program folder's "ORVStub.exe"; off: stop) with device code
// 0x22E0CC on "\\?\DravikControl". False when the device cannot be opened, the program folder is
// empty (on: nothing is sent) or the device refused it.
bool SendStubLaunchRequest(bool on);
// Loads the program folder's "ORVFileFlt.dll", calls its export `name` with (value, 0) and frees
// the library again: the export's answer, 0 when the folder is empty or the library or export is
// missing.
int CallFileFilterExport(const char* name, std::uint32_t value);
// Switch 9020: the file-filter library's DUZA object switched on (type 1) or off (type 2). A
// failed create, or a failed switch on, sets `*failed` (Start then tries type 1 again); a switch
// on that succeeded and every switch off clear it. Only an object the library made is handed to
// its delete export. 1, or 0 for another type or an empty program folder.
int SwitchDuzaInstance(std::uint32_t type, std::atomic<std::int32_t>* failed);
