// VEZoduDadozor, the network-monitor plug-in (stand-in): the eight Nm exports, registered with
// the machine's module loader as "VEZoduDadozor.dll". It plays its driver: a host or test hands
// it a whole 4096-byte request, and the plug-in's own thread (started by NmInit, joined by
// NmUninit) calls the registered callback with the request and a verdict slot.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace win {
class Machine;
}

namespace vezodudadozor {

inline constexpr char16_t kLibraryName[] = u"VEZoduDadozor.dll";
inline constexpr std::size_t kRequestBytes = 4096;

// One NmControl call: its code and the bytes it was given.
struct ControlCall {
  std::uint32_t code = 0;
  std::vector<std::uint8_t> data;
};

// Codes that the exports answer instead of 0 ("NmInit", "NmStart", ...; "NmControl" fails every
// code), with the out value they write.
struct Failure {
  std::string function;
  int result = 0;
  int out = 0;
};

// Registers "VEZoduDadozor.dll" with the module loader of `machine`, with its eight exports.
void Register(win::Machine& machine);

// Makes `function` answer `result` (non-zero) and write `out`, until Reset.
void FailExport(const std::string& function, int result, int out = 0);

// The plug-in's driver reports a network event: the request (kRequestBytes) goes to the
// callback on the plug-in's thread with `*verdict` as its verdict slot; the call returns once
// the callback has, with the verdict the slot then holds. -1 (the slot untouched) while the
// plug-in is not initialised, has no callback or is not started.
int ReportNetworkEvent(const std::uint8_t* request, int* verdict);

// What the plug-in was told, for tests: every export call by name, oldest first ("NmInit",
// "NmControl", ...), and the NmControl calls with their bytes. Each call is also recorded in
// the machine's stand-in call log (library "VEZoduDadozor.dll"; NmControl's arguments are the
// code, then the URL text for codes 0 and 1 or the number for 3 and 4).
std::vector<std::string> Calls();
std::vector<ControlCall> Controls();
// The events the callback was given.
std::uint64_t EventsDelivered();
// Clears the calls, the counters and the failures.
void Reset();

}  // namespace vezodudadozor
