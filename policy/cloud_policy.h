// The cloud-level settings of the main policy: the {level, action} pair lists of "CloudPolicy"
// texts, the process-wide white-valid flags, and the OS filter of an item's "system" attribute.
#pragma once

#include <cstdint>
#include <string>

#include "policy/monitor_item.h"

// "i-A|L" pieces separated by commas (index, action, level): pair i := {level L, action A} for
// i below 6. An empty text, a piece without a hyphen or without a bar after it, or an index of 6
// or more changes nothing; pairs not named keep their values.
void ParseCloudPolicy(const std::u16string& text, LevelActionPair pairs[6]);

// Comma-separated indexes: white-valid flag i := 1 for each i from 0 to 5. Flags are never
// cleared.
void ParsePolicyWhiteValidItems(const std::u16string& text);

// The six process-wide white-valid flags (all 0 until a policy sets them). They select which of
// the six pairs the trust handlers compare. Written only while the policy loads.
std::int32_t* PolicyWhiteValidFlags();

// Whether an item whose "system" attribute is `text` applies to the running Windows: never on a
// system whose version code is 0; an empty range list admits every other system; otherwise the
// code must lie in one of the ranges.
bool IsOsListed(const std::u16string& text);
