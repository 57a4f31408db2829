// The components that the engine's Init, Start, Stop and UnInit call but that are not built
// yet, in one place: each header is a placeholder answering the "absent" result its caller
// tolerates, and is replaced by the real component when it lands (pending/README.md).
#pragma once

#include "pending/network_monitoring.h"     // network monitoring
