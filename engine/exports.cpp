// The entry points that the service host calls.
#include <cstdint>

#define BULWARK_EXPORT extern "C" __attribute__((visibility("default")))

// Plug-in information query: the argument is not used.
BULWARK_EXPORT int ZpPluginInfo(std::uint32_t /*unused*/) { return 1; }
