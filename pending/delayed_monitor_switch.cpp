// Placeholder bodies of the delayed monitor switch: no delay thread is started, so there is no
// stop event to signal.
#include "engine/bulwark.h"

int CBulwark::StartDelayedMonitorSwitch() { return 0; }

int CBulwark::StopDelayedMonitorSwitch() { return 0; }
