// The exports of the network-monitor plug-in "VEZoduDadozor.dll" as its client calls them. Each
// answers 0 for success and a non-zero code otherwise; an int out value, where present, receives
// the plug-in's own status.
#pragma once

#include <cstdint>

// The plug-in's callback, on its own thread: two pointer-sized values (the 4096-byte request in
// the kernel-protect request layout and the verdict slot it reads afterwards) → 0.
using NmNetworkCallback = int (*)(void* first, void* second);

using NmInitFn = int (*)(int* out);
using NmUninitFn = int (*)(int* out);
using NmLoadDriverFn = int (*)(int* out);
using NmUnLoadDriverFn = int (*)(int* out);
using NmRegisterCallbackFn = int (*)(NmNetworkCallback callback, int* out);
using NmStartFn = int (*)(int* out);
using NmStopFn = int (*)(int* out);
// code 0 to 5, data, data size in bytes, two reserved zeros, out.
using NmControlFn = int (*)(std::uint32_t code, const void* data, std::uint32_t size, std::uint32_t reserved1,
                            std::uint32_t reserved2, int* out);

// The control codes that the client sends.
enum NmControlCode : std::uint32_t {
  kNmAddUrl = 0,
  kNmRemoveUrl = 1,
  kNmControl2 = 2,
  kNmAddTrustedProcessId = 3,
  kNmControl4 = 4,
  kNmControl5 = 5,
};
