#include "platform/libs/tessel/path_helper.h"

#include <mutex>
#include <set>
#include <string>

#include "platform/win/file_system.h"
#include "platform/win/machine.h"

namespace fshelper {
namespace {

// Callers keep the returned pointers as long as they like, while tests switch machines whose
// folders differ: every distinct answer is kept for good. Neither the set nor its lock is ever
// destroyed, so the calls and their pointers also work during the exit clean-up of other
// libraries.
win::LPCWSTR Keep(const std::u16string& text) {
  static auto* mu = new std::mutex();
  static auto* texts = new std::set<std::u16string>();
  std::lock_guard<std::mutex> lock(*mu);
  return texts->insert(text).first->c_str();
}

std::u16string Folder(win::KnownFolder which) {
  win::Machine* machine = win::CurrentMachinePtr();
  if (machine == nullptr) return {};
  std::u16string path;
  if (machine->files().GetKnownFolder(which, &path) != win::ERROR_SUCCESS) return {};
  return path;
}

std::u16string WithBackslash(std::u16string path) {
  if (!path.empty() && path.back() != u'\\') path += u'\\';
  return path;
}

}  // namespace

win::LPCWSTR PathHelper::GetAppFolder() { return Keep(WithBackslash(Folder(win::KnownFolder::kProgramFolder))); }

win::LPCWSTR PathHelper::GetAppDataFolder() { return Keep(WithBackslash(Folder(win::KnownFolder::kAppData))); }

win::LPCWSTR PathHelper::GetProgramDataFolder() { return Keep(Folder(win::KnownFolder::kProgramData)); }

}  // namespace fshelper
