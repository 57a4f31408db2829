// The rule handlers about processes: two decide (the process-start rules and the process filter
// lists); three prepare the event for the rules after them (the program behind a script host or
// a WMI provider, the file a program was told to open, the process group the driver knows a
// process by). All have the HipsRuleHandler signature with the engine as context.
#pragma once

#include <cstdint>

class CBulwark;
class HipsRule;
struct HipsEvent;
struct MatchContext;
struct MonitorItem;

// Decides a process start (type 0 with a subject record) by the process-creation rules; 0 for
// any other event.
int ProcessCreateRuleHandler(HipsRule* rule, MonitorItem* item, void* context, HipsEvent* event, int* verdict,
                             MatchContext* match);
// Decides by the four filter lists when nothing decided before (kind 4): 1 when a list answers.
int ProcessFilterHandler(HipsRule* rule, MonitorItem* item, void* context, HipsEvent* event, int* verdict,
                         MatchContext* match);
// Makes the program behind a chain of converters and script hosts the acting process. Always 0.
int ScriptHostHandler(HipsRule* rule, MonitorItem* item, void* context, HipsEvent* event, int* verdict,
                      MatchContext* match);
// Names the file that a listed program was told to open as the event's target. Always 0.
int CmdLineTargetHandler(HipsRule* rule, MonitorItem* item, void* context, HipsEvent* event, int* verdict,
                         MatchContext* match);
// Tells the driver the process group of a starting process. Always 1.
int DriverProcessListHandler(HipsRule* rule, MonitorItem* item, void* context, HipsEvent* event, int* verdict,
                             MatchContext* match);

// When the acting path is the engine's WMI provider host path (never an empty one) and the
// kernel-protect device answers with a client process, that client becomes the acting process:
// `path` (260 characters) and `*pid` are rewritten, the subject record replaced and a report
// queued.
void AttributeWmiClient(MatchContext* match, char16_t* path, CBulwark* engine, std::uint32_t* pid,
                        std::uint32_t item_id);
