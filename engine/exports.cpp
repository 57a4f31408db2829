// The entry points that the service host calls. Nothing else of the library is exported.
#include <cstdint>

#include "engine/bulwark.h"
#include "engine/rule_engine.h"

#define BULWARK_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// The library's own file name, as the host knows it.
constexpr char16_t kLibraryName[] = u"Bulwark.dll";

const RuleEngineCreatorEntry g_creator_table[1] = {
    {4, 0, kLibraryName, 0, &CreateRuleEngine},
};

}  // namespace

// Builds the engine on first use, runs Init and then Start. 1 whatever they reported: the
// host cannot tell a failed start from a good one.
BULWARK_EXPORT int ZpLoad(void* host_table) {
  SetEngineHostTable(host_table);
  CBulwark* engine = CBulwark::Instance();
  engine->Init();
  StartBulwark();
  return 1;
}

// Stop, then UnInit. The engine object itself lives until the library is unloaded.
BULWARK_EXPORT int ZpUnload() {
  StopBulwark();
  CBulwark::Instance()->UnInit();
  return 1;
}

// The one-entry creator table and its count. With a null out pointer nothing is written.
BULWARK_EXPORT int ZpRkComInterface(const RuleEngineCreatorEntry** table, std::uint32_t* count) {
  if (!table || !count) return 1;
  *table = g_creator_table;
  *count = 1;
  return 1;
}

// Plug-in information query: the argument is not used.
BULWARK_EXPORT int ZpPluginInfo(std::uint32_t /*unused*/) { return 1; }

// The module-load rules of the host's "hips-dll-sec" text: 1 when it was read, else 0.
BULWARK_EXPORT int LoadModuleProtect(const char16_t* text) { return CBulwark::Instance()->LoadModuleProtect(text); }
