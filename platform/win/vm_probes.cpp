#include "platform/win/vm_probes.h"

#include "platform/win/machine.h"

namespace win {

WORD ReadLdtSelector() {
  Machine& m = CurrentMachine();
  m.vm_probe_counts().ldt_selector.fetch_add(1);
  return m.os().vm_probes.ldt_selector;
}

BOOL CallVmwareBackdoor(DWORD magic, DWORD command, WORD port, DWORD* answer) {
  Machine& m = CurrentMachine();
  m.vm_probe_counts().backdoor.fetch_add(1);
  const auto& reply = m.os().vm_probes.backdoor_answer;
  if (!reply || magic != kVmwareBackdoorMagic || command != kVmwareBackdoorGetVersion ||
      port != kVmwareBackdoorPort) {
    return FALSE;
  }
  if (answer) *answer = *reply;
  return TRUE;
}

BOOL CallVirtualPcGuest(DWORD /*request*/, DWORD* answer) {
  Machine& m = CurrentMachine();
  m.vm_probe_counts().virtual_pc.fetch_add(1);
  const auto& reply = m.os().vm_probes.virtual_pc_answer;
  if (!reply) return FALSE;
  if (answer) *answer = *reply;
  return TRUE;
}

}  // namespace win
