// Engine members whose behaviour belongs to components that are not built yet. Each is a
// placeholder that answers the "absent" result its callers tolerate; the list of every
// placeholder of the system is pending/README.md.
#pragma once

#include "pending/delayed_monitor_switch.h"
#include "pending/engine_lists.h"
#include "policy/nt_query_process_api.h"
