// MonitorNewAutorunFile: the rule handler of newly written autorun values. While autorun
// monitoring is on, the file named by a registry event's value data goes to the drivers as an
// autorun protection record; it never decides.
#pragma once

#include "engine/rule_handler.h"

int MonitorNewAutorunFile(HipsRule* rule, MonitorItem* item, void* context, HipsEvent* event, int* verdict,
                          MatchContext* match);
