// The product's log function of the common-utility library: one formatted line per call, kept
// on the machine for tests and appended to the machine's log file when one is configured.
#pragma once

#include "platform/win/types.h"

// Formats `format` (wide printf conversions, see tessel::FormatWideV) with the arguments and logs
// the text under `tag` (tessel_settings.h). Returns 1 when the line was logged, 0 when there was
// nothing to log (a null format) or no current machine; callers ignore it. Thread-safe.
int ORVLogV(win::LPCWSTR tag, win::LPCWSTR format, ...);
