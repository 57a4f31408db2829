// Starting and stopping network monitoring: the network client (CNetDriverMgr) loaded and
// given the network policy's URLs, the engine's own process and every running process that the
// policy or the known-file cache trusts, then the engine's sink. Built here rather than beside
// the process walks in policy/network_monitoring.h, because it drives the engine and the
// network client, which stand above the policy.
#pragma once

#include <cstdint>
#include <string>

class CBulwark;
class CNetDriverMgr;

// On the network client singleton: Init, LoadDriver (either failing: 0), AddUrl for every URL
// item of Type 0, AddTrustedProcessId for the engine's process, SyncRunningProcesses, then
// SetEventSink, StartEvents and SetMonitorFlags({1, 0, 0}) with their results ignored: 1.
// Runs on the host's thread under the engine's network lock.
int StartNetworkMonitoring(CBulwark* engine);
// SetMonitorFlags({0, 0, 0}), StopEvents, Uninit on the singleton.
void StopNetworkMonitoring(CBulwark* engine);

// Classifies every running process once (at most 1024): one inside the program folder is
// trusted at once, any other goes to ClassifyRunningProcess. Always 0.
int SyncRunningProcesses(CBulwark* engine, CNetDriverMgr* client);
// Reads the file's six version strings and embedded signer (0 when it has no version
// information); a process matching a monitored item is left alone, else it is trusted when the
// known-file cache knows its file as clean or it matches a trusted item. 1 when the version
// information was read.
int ClassifyRunningProcess(const char16_t* image_path, CBulwark* engine, std::uint32_t process_id,
                           CNetDriverMgr* client);

// Whether the known-file cache knows the file as clean (status 1).
bool NetKnownCleanFile(const std::u16string& path);
