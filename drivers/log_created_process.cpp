/*
 * Forwards at most one path for each driver event, that of a created process, to the process-log
 * singleton and drops the other events.
 */
#include "drivers/log_created_process.h"

#include "engine/process_log_library.h"
#include "foundation/codec/driver_events.h"

void LogCreatedProcess(const DriverEventType0& record) {
  constexpr std::uint32_t kProcessCreation = 4;
  if (record.operation != kProcessCreation) return;
  const char16_t* path = record.target_image_path[0] ? record.target_image_path : record.image_path;
  if (!path[0]) return;
  ProcessLogLibrary::Instance().AddLog(path);
}
