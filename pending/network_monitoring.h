// Placeholder of network monitoring: the network plug-in is never started, so Start answers 0
// (not started) and Stop has nothing to stop.
#pragma once

class CBulwark;

inline int StartNetworkMonitoring(CBulwark* /*engine*/) { return 0; }
inline void StopNetworkMonitoring(CBulwark* /*engine*/) {}
