// The virtual-machine probes. On Windows each is a processor instruction; here the machine's OS
// facts answer for the processor (OsFacts::vm_probes), and every call is counted
// (Machine::vm_probe_counts).
#pragma once

#include "platform/win/types.h"

namespace win {

// The port and magic value of the hypervisor back door and its get-version command.
constexpr WORD kVmwareBackdoorPort = 0x5658;
constexpr DWORD kVmwareBackdoorMagic = 0x564D5868;
constexpr DWORD kVmwareBackdoorGetVersion = 10;

// What SLDT reads: the local descriptor table selector.
WORD ReadLdtSelector();
// The back-door call: `magic` in the accumulator, `command` in the counter, an IN from `port`.
// TRUE with the answer register in *answer; FALSE when the instruction faults (no hypervisor, or
// a port, magic or command it does not answer).
BOOL CallVmwareBackdoor(DWORD magic, DWORD command, WORD port, DWORD* answer);
// The Virtual PC guest instruction (0F 3F 07 0B) with `request` in the base register. TRUE with
// the answer in *answer when it executes; FALSE when it faults (invalid opcode).
BOOL CallVirtualPcGuest(DWORD request, DWORD* answer);

}  // namespace win
