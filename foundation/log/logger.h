// The process-wide text logger, chosen at first use by two registry switches under
// HKEY_LOCAL_MACHINE\Software\Kelmory\Varnholt\: "EnableLogToFile" 1 makes the file logger
// (LogFile), else "EnableLogToView" 1 the formatting-only logger (LogView), else the logger that
// does nothing (LogBase). Nothing in the engine writes log lines; the engine creates the logger
// and stops it when it uninitialises.
#pragma once

#include "foundation/log/log_base.h"

// 2 (file), 1 (view) or 0 (none, also when the key cannot be opened).
int ReadLogSwitch();

// The process-wide logger, created on first use and kept for the life of the process. A file
// logger is started (LogFile::Init, whose result is ignored) before it is published.
LogBase* GetLogger();

// Tests only: stops and deletes the process-wide logger so that the next GetLogger chooses anew.
// No other thread may be using the logger.
void ResetLoggerForTesting();
