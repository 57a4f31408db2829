// Expectations on what the engine pushed to the drivers at Start: "rules_pushed" (the item ids
// of each rule packet, per driver and event class) and "registry" (the item ids of the registry
// rules each driver accepted); the family kRulePushSteps of the step table.
#pragma once

namespace host {}  // the family is reached through the step table only
