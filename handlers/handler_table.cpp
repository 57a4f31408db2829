// The built-in handler registrations, in the order Init makes them.
#include "engine/handler_registry.h"
#include "handlers/autorun_handler.h"
#include "handlers/cloud_query_handler.h"
#include "handlers/file_classify_handlers.h"
#include "handlers/post_scan_handlers.h"
#include "handlers/module_load_handler.h"
#include "handlers/network_handlers.h"
#include "handlers/other_rule_handlers.h"
#include "handlers/process_rule_handlers.h"
#include "handlers/process_tree_handler.h"
#include "handlers/protection_mode_handler.h"
#include "handlers/reply_memory_handler.h"
#include "handlers/tray_prompt_handler.h"
#include "handlers/user_choice_handler.h"
#include "handlers/white_list_driver_handler.h"

namespace {

constexpr BuiltInHandlerRow kRows[] = {
    {u"{F5A2F496-0238-40d8-BDD7-98CCE431DFA6}", "UserChoiceHandler", &UserChoiceHandler},
    {u"{81FB135C-FB4E-426c-8F07-E81C93FF57FF}", "ChecklistHandler", &ChecklistHandler},
    {u"{21EA21E8-E693-4736-BF65-700E363E511D}", "CloudLevelCheckHandler", &CloudLevelCheckHandler},
    {u"{3F358F4D-2B14-4cac-9B5D-2B1FDF2A6EE9}", "ProcessFilterHandler", &ProcessFilterHandler},
    {u"{D61B436E-6D8C-41b7-86AF-F5EB0B3387C4}", "TrayPromptHandler", &TrayPromptHandler},
    {u"{A3F6F909-75B6-43f7-B2B1-1B3F3512E42E}", "ComServerPathHandler", &ComServerPathHandler},
    {u"{ADF5A842-D1F8-4262-9F25-4F0A44F57B2A}", "ScriptHostHandler", &ScriptHostHandler},
    {u"{1DDCFFC3-D356-4773-83AC-8978BD0966CA}", "NoDecisionHandler", &NoDecisionHandler},
    {u"{FD439FCE-9283-4ff6-BC3D-B8B4BC06C064}", "ProcessCreateRuleHandler", &ProcessCreateRuleHandler},
    {u"{4A7053E5-0BAA-476d-8D3B-DA3874204580}", "CloudQueryHandler", &CloudQueryHandler},
    {u"{FB0910F4-8992-4f8c-A864-80D555178E57}", "MarkEventHandler", &MarkEventHandler},
    {u"{9CD9A294-658E-4559-B17E-32807826A1F6}", "CmdLineTargetHandler", &CmdLineTargetHandler},
    {u"{B364AD6E-6ACE-4a95-B04E-A3B3C1431BBC}", "FileClassifyHandler", &FileClassifyHandler},
    {u"{C8A0E50E-C86B-45ed-9F95-6DE7ADA81474}", "DriverProcessListHandler", &DriverProcessListHandler},
    {u"{928E9683-B534-474a-AE7A-0F704E7308EA}", "SecFilterHandler", &SecFilterHandler},
    {u"{F97D1E7E-5453-47d6-A435-D22B76F19F03}", "PathPrefixFixHandler", &PathPrefixFixHandler},
    {u"{71CBDEEE-B545-4A5A-90F9-F79459613931}", "ReplyMemoryHandler", &ReplyMemoryHandler},
    {u"{ED810E05-53C1-47b3-ABE0-63DF8E7C846B}", "PostScanTargetHandler", &PostScanTargetHandler},
    {u"{13333F28-36F8-4B04-94BA-F42AFD7B2296}", "PostScanSourceTargetHandler", &PostScanSourceTargetHandler},
    {u"{55AC9B10-AD73-4494-BCBB-E450AEC96075}", "ExtensionRuleHandler", &ExtensionRuleHandler},
    {u"{85CC0B8C-3175-4561-9AB1-7A68FB4D209A}", "NoDecisionHandler", &NoDecisionHandler},
    {u"{A567B379-FFA6-44C6-8CFC-D015E1602260}", "NoDecisionHandler", &NoDecisionHandler},
    {u"{AADB178E-AF9B-48D5-8C59-81C44B1D61AD}", "PostScanCountHandler", &PostScanCountHandler},
    {u"{3FD5E2E2-C975-4e3d-8AF1-CE8392F24978}", "ProtectionModeHandler", &ProtectionModeHandler},
    {u"{D533E309-F4D5-4c20-A0A4-28C034540B31}", "TrayPromptHandler", &TrayPromptHandler},
    {u"{D5DF92BC-121F-4890-BC30-121AD3BDD5F1}", "TrayPromptHandler", &TrayPromptHandler},
    {u"{29F448FC-BCE6-4f90-9AE8-2FB0008BD65E}", "TrayPromptHandler", &TrayPromptHandler},
    {u"{42EBC380-4066-400e-9501-DD2C5CCF19A1}", "TrayPromptHandler", &TrayPromptHandler},
    {u"{3505B6BD-6B11-435b-8434-B61115DF7203}", "TrayPromptHandler", &TrayPromptHandler},
    {u"{637C6495-88EE-4afa-A53E-1F3F1C983D86}", "UrlCheckHandler", &UrlCheckHandler},
    {u"{D71DFFB9-B657-44b2-8F4C-9818C8282DB2}", "NetworkProcessHandler", &NetworkProcessHandler},
    {u"{6BC571D5-61E4-4673-9E3D-535225D22383}", "WhiteListDriverHandler", &WhiteListDriverHandler},
    {u"{78714F97-FC77-4b0c-BF14-0B0CF89AB2E3}", "CustomRuleHandler", &CustomRuleHandler},
    {u"{E9AC2DEF-C41A-4e2e-B10F-6698A756C020}", "EventReportHandler", &EventReportHandler},
    {u"{E4AA27BB-B66B-46dc-BEC6-17D5BADE0CA1}", "ServerConfigHandler", &ServerConfigHandler},
    {u"{52CD8D7D-9C05-4037-9BA2-2C7463DE4727}", "NoDecisionHandler", &NoDecisionHandler},
    {u"{76E9A3A6-1CAB-4cc2-BA73-D9127D28F094}", "InitiatorModuleHandler", &InitiatorModuleHandler},
    {u"{0E39F332-339C-41fa-8A31-B198304F5517}", "ModuleLoadHandler", &ModuleLoadHandler},
    {u"{60F80FBF-D274-43f7-8F1B-786849CDB25A}", "MonitorNewAutorunFile", &MonitorNewAutorunFile},
    {u"{D3123750-6971-430c-8C90-33E5416A19BC}", "ProcessTreeHandler", &ProcessTreeHandler},
};
static_assert(sizeof(kRows) / sizeof(kRows[0]) == 40);

}  // namespace

const BuiltInHandlerRow* BuiltInHandlerTable(std::size_t* count) {
  *count = sizeof(kRows) / sizeof(kRows[0]);
  return kRows;
}
