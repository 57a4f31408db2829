// LogCreatedProcess: hands the image path of a process that a driver reports as created to the
// engine's process-log library.
#pragma once

struct DriverEventType0;

// Acts only on a process creation (operation 4): logs the target image path, or the acting image
// path when that is empty; nothing when both are empty. Safe from any thread.
void LogCreatedProcess(const DriverEventType0& record);
