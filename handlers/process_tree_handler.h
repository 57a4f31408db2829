// ProcessTreeHandler: process creations grow the process tree; a listed procgroup number decides.
#pragma once

class HipsRule;
struct HipsEvent;
struct MatchContext;
struct MonitorItem;

// For a process event of operation 5 with a target process: the acting (new) process enters the
// tree when it is used; 1 (verdict untouched) when the target id is one of the numbers of the
// rule's procgroup list, else 0.
int ProcessTreeHandler(HipsRule* rule, MonitorItem* item, void* context, HipsEvent* event, int* verdict,
                       MatchContext* match);
