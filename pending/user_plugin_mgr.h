// Placeholder of the extension-library host: the policy names no loadable extension, so no
// library is loaded and no extension function decides.
#pragma once

#include <cstdint>

class ISpecialPolicyDriverInterface;
class IHipsUserChoosePolicy;
struct HipsEvent;
struct MatchContext;
struct MonitorItem;
class HipsRule;

class CUserPluginMgr {
 public:
  void LoadPlugins() {}
  void UnloadPlugins() {}
  void InitDriverInterfaces(ISpecialPolicyDriverInterface* /*mgr*/) {}
  int OnEvent(MonitorItem*, HipsEvent*, HipsRule*, int*, MatchContext*) { return 0; }
  IHipsUserChoosePolicy* user_choices = nullptr;
  std::int32_t* firewall_flag = nullptr;
};
