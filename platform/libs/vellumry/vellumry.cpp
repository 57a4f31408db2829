/*
 * Records what callers ask of the process log instead of writing one. Register hands Init, UnInit
 * and AddLog to a machine's module loader; they note each call and the accepted paths, which Calls
 * and LoggedProcesses return as copies. The state is process-wide behind one mutex, so all
 * machines share it and Reset clears it for all.
 */
#include "platform/libs/vellumry/vellumry.h"

#include <mutex>

#include "platform/win/machine.h"
#include "platform/win/modules.h"

namespace vellumry {
namespace {

std::mutex g_mu;
std::vector<std::string> g_calls;
std::vector<std::u16string> g_logged;
bool g_initialised = false;

int Init() {
  std::lock_guard<std::mutex> lock(g_mu);
  g_calls.emplace_back("Init");
  g_logged.clear();
  g_initialised = true;
  return 1;
}

int UnInit() {
  std::lock_guard<std::mutex> lock(g_mu);
  g_calls.emplace_back("UnInit");
  // The logged paths stay, so they can still be read after UnInit; the next Init drops them.
  g_initialised = false;
  return 1;
}

// The path of a created process; logged only between Init and UnInit, like the real library,
// which keeps its log open only then.
int AddLog(const char16_t* path) {
  std::lock_guard<std::mutex> lock(g_mu);
  // Noted before the check, so a refused AddLog appears in Calls() but adds nothing to
  // LoggedProcesses().
  g_calls.emplace_back("AddLog");
  if (!path || !g_initialised) return 0;
  g_logged.emplace_back(path);
  return 1;
}

}  // namespace

void Register(win::Machine& machine) {
  machine.modules().Register(u"Vellumry.dll", {{"Init", win::ExportOf(&Init)},
                                               {"UnInit", win::ExportOf(&UnInit)},
                                               {"AddLog", win::ExportOf(&AddLog)}});
}

std::vector<std::string> Calls() {
  std::lock_guard<std::mutex> lock(g_mu);
  return g_calls;
}

std::vector<std::u16string> LoggedProcesses() {
  std::lock_guard<std::mutex> lock(g_mu);
  return g_logged;
}

void Reset() {
  std::lock_guard<std::mutex> lock(g_mu);
  g_calls.clear();
  g_logged.clear();
  g_initialised = false;
}

}  // namespace vellumry
