// The control device of the file-system filter driver: its name and the two codes the feature
// switches send it.
#pragma once

#include <cstdint>

namespace dravik {

// Opened through the verbatim prefix, as the switches do.
inline constexpr char16_t kDeviceName[] = u"DravikControl";
inline constexpr char16_t kDevicePath[] = u"\\\\?\\DravikControl";

enum Code : std::uint32_t {
  kSetFeatureState = 0x22E0C8,  // in: u32 1 on / 0 off (switch 9011)
  kStubLaunch = 0x22E0CC,       // in: a request whose first u32 is its own size (switch 9021)
};

// The stub launch request: u32 size, u32 mode (1 launch, 0 stop), u32 CreateProcessW's address
// or 0, u32 0, u32 the path's bytes with its terminator, then the NT path in UTF-16.
inline constexpr std::uint32_t kStubLaunchHeaderBytes = 20;
inline constexpr std::uint32_t kStubLaunchOffBytes = 24;

}  // namespace dravik
