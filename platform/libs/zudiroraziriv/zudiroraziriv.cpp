/*
 * Registers two exports with a machine's module loader and answers calls to them. Both go through
 * one helper, which records the call and then answers from a flag shared by the whole process, so
 * the failing switch affects every machine at once.
 */
#include "platform/libs/zudiroraziriv/zudiroraziriv.h"

#include <atomic>
#include <string>

#include "platform/win/machine.h"
#include "platform/win/modules.h"
#include "platform/win/stand_in_calls.h"

namespace zudiroraziriv {
namespace {

constexpr char kLibrary[] = "ZUDirOraZiriv.dll";

std::atomic<bool> g_failing{false};

// The call is recorded before the flag is read, so a failing call leaves the same record as a
// successful one.
int Switch(const char* name, int value) {
  win::RecordStandInCall(kLibrary, name, std::to_string(value));
  return g_failing.load() ? 0 : 1;
}

int RKFunctionEnable(int value) { return Switch("RKFunctionEnable", value); }
int RKOtherFunctionEnable(int value) { return Switch("RKOtherFunctionEnable", value); }

}  // namespace

void Register(win::Machine& machine) {
  machine.modules().Register(u"ZUDirOraZiriv.dll", {{"RKFunctionEnable", win::ExportOf(&RKFunctionEnable)},
                                                    {"RKOtherFunctionEnable", win::ExportOf(&RKOtherFunctionEnable)}});
}

void SetFailing(bool failing) { g_failing.store(failing); }

void Reset() { g_failing.store(false); }

}  // namespace zudiroraziriv
