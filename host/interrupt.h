// Ctrl-C and SIGTERM during a run: the host's temporary work folder is removed, then the host
// ends by the signal as it would have without the clean-up.
#pragma once

#include <filesystem>

namespace host {

// Blocks SIGINT and SIGTERM in the calling thread and in every thread started after, and starts
// the thread that waits for them. Call first in main, before any other thread starts.
void WatchInterrupts();

// The folder removed when an interrupt comes; empty: none. Thread-safe.
void SetInterruptCleanup(const std::filesystem::path& folder);

}  // namespace host
