// The Windows sockets conversion the engine applies to the host part of a URL.
#pragma once

#include "platform/win/types.h"

namespace win {

constexpr ULONG INADDR_NONE = 0xFFFFFFFF;

// The IPv4 address in dotted form ("a.b.c.d", and the shorter "a.b.c", "a.b", "a" forms, each
// part decimal, octal with a leading 0 or hexadecimal with 0x) in network byte order, as four
// bytes in memory; INADDR_NONE for a null pointer or a text that is not such an address.
// Thread-safe.
ULONG inet_addr(const char* text);

}  // namespace win
