// The remaining built-in rule handlers: the signer checklist, the COM server path, the event
// mark, the security-level filter, the "#1#" path prefix, the custom rules, the event reports,
// the server configuration and the thread's initiating module. Most prepare the event or feed
// the report queue and decide nothing (0).
#pragma once

#include <cstdint>
#include <string>

class HipsRule;
class ObjectInfo;
struct HipsEvent;
struct MatchContext;
struct MonitorItem;

// {81FB135C-FB4E-426c-8F07-E81C93FF57FF}: the signers of the event's verified files against
// the rule's "checklist"; 1 when the last file asked had an entry (see the .cpp for the rest).
int ChecklistHandler(HipsRule* rule, MonitorItem* item, void* context, HipsEvent* event, int* verdict,
                     MatchContext* match);
// {A3F6F909-75B6-43f7-B2B1-1B3F3512E42E}: a COM class registration's in-process server file
// becomes the event's object. 0.
int ComServerPathHandler(HipsRule* rule, MonitorItem* item, void* context, HipsEvent* event, int* verdict,
                         MatchContext* match);
// {FB0910F4-8992-4f8c-A864-80D555178E57}: sets the object set's mark bit. 0.
int MarkEventHandler(HipsRule* rule, MonitorItem* item, void* context, HipsEvent* event, int* verdict,
                     MatchContext* match);
// {928E9683-B534-474a-AE7A-0F704E7308EA}: process and file events whose "secFilter" entry for the
// item and level allows are allowed (1); else 0.
int SecFilterHandler(HipsRule* rule, MonitorItem* item, void* context, HipsEvent* event, int* verdict,
                     MatchContext* match);
// {F97D1E7E-5453-47d6-A435-D22B76F19F03}: removes a leading "#1#" from the second path of a
// registry, file or process-access record. 0.
int PathPrefixFixHandler(HipsRule* rule, MonitorItem* item, void* context, HipsEvent* event, int* verdict,
                         MatchContext* match);
// {78714F97-FC77-4b0c-BF14-0B0CF89AB2E3}: registry and file events against the engine's custom
// rules; a match is reported to the report queue. 0.
int CustomRuleHandler(HipsRule* rule, MonitorItem* item, void* context, HipsEvent* event, int* verdict,
                      MatchContext* match);
// {E9AC2DEF-C41A-4e2e-B10F-6698A756C020}: reports the event's processes to the report queue. 0.
int EventReportHandler(HipsRule* rule, MonitorItem* item, void* context, HipsEvent* event, int* verdict,
                       MatchContext* match);
// {E4AA27BB-B66B-46dc-BEC6-17D5BADE0CA1}: allows every event with a subject record. 1.
int ServerConfigHandler(HipsRule* rule, MonitorItem* item, void* context, HipsEvent* event, int* verdict,
                        MatchContext* match);
// {76E9A3A6-1CAB-4cc2-BA73-D9127D28F094}: the module that started the acting thread joins the
// subject's ancestors. 0.
int InitiatorModuleHandler(HipsRule* rule, MonitorItem* item, void* context, HipsEvent* event, int* verdict,
                           MatchContext* match);

// What the initiator handler asks: the path of the module that started `thread_id` of
// `process_id`; false when it cannot be had. The handler's own asks the process helper.
using InitiatingModuleLookup = bool (*)(std::uint32_t process_id, std::uint32_t thread_id, std::u16string* path);
// The initiator handler's last step: the module found by `lookup` is appended to the subject's
// parent chain (verify and ancestor mark) unless it is the subject's own file (compared without
// regard to case). The result of ObjectInfo::AddAncestor, or -1 when nothing was tried.
int AddInitiatingModule(ObjectInfo* subject, std::uint32_t process_id, std::uint32_t thread_id,
                        InitiatingModuleLookup lookup);
