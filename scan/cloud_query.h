// The cloud verdict of an event from a stored cloud answer.
#pragma once

#include <cstdint>

struct MatchContext;

// An answer's type as a decision, with the match context's level already the answer's:
// 1 allows and 2 blocks (result 1, the verdict written); 3 asks the user at levels 1 to 3
// (kind 2, prompt pending) and is a tip otherwise (kind 4); 4 and 5 are tips that allow or block
// (kinds 5 and 6, prompt pending). Types 3 to 5 and any other type give 0 (the decision goes on);
// type 3 and unknown types leave the verdict alone.
int MapCloudVerdict(std::int32_t type, MatchContext* match, int* verdict);
