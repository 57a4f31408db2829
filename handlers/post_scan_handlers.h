// The post-scan rule handlers: they hand the event being decided to the engine's post-scan
// manager and never decide (result 0, the verdict untouched). `context` is the engine.
#pragma once

class HipsRule;
struct HipsEvent;
struct MatchContext;
struct MonitorItem;

// While the manager is started and fewer than 1000 paths were queued: the target path.
int PostScanTargetHandler(HipsRule* rule, MonitorItem* item, void* context, HipsEvent* event, int* verdict,
                          MatchContext* match);
// Same gate: the acting image and the target path.
int PostScanSourceTargetHandler(HipsRule* rule, MonitorItem* item, void* context, HipsEvent* event, int* verdict,
                                MatchContext* match);
// While the manager is started: two more counted paths, then for a file event both paths.
int PostScanCountHandler(HipsRule* rule, MonitorItem* item, void* context, HipsEvent* event, int* verdict,
                         MatchContext* match);
