/*
 * Finds a driver's push log by name; the name check is separate because the lookup's null does not
 * tell an unknown name from a driver the run lacks.
 */
#include "host/push_logs.h"

#include "host/filter_road.h"

namespace host {

const simkernel::PushLog* PushLogOf(const RunState& run, const std::string& driver) {
  if (driver == "kernel") return run.driver ? &run.driver->pushes() : nullptr;
  if (driver == "filter") return run.filter ? &run.filter->driver().pushes() : nullptr;
  return nullptr;
}

void CheckPushDriverName(const LineContext& c, const std::string& key, const std::string& driver) {
  if (driver != "kernel" && driver != "filter") {
    c.Fail("\"" + key + "\" names no driver \"" + driver + "\" (known: kernel, filter)");
  }
}

}  // namespace host
