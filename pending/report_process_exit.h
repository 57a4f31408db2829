// Placeholder of ReportProcessExit (the process record sent when a process ends) until the
// reporting handlers land: nothing is built or sent.
#pragma once

#include <cstdint>

namespace pending {

inline int ReportProcessExit(std::uint32_t /*process_id*/) { return 0; }

}  // namespace pending
