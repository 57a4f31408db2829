#include "foundation/sign/file_access.h"

#include "foundation/sys/process_hlp.h"
#include "foundation/sys/sys_redirect.h"
#include "platform/win/files.h"

namespace file_facts {

ScopedUserRead::ScopedUserRead(const std::u16string& path) {
  if (!path.empty() && path[0] == u'\\') began_ = ImpersonateExplorerUser() != 0;
}

ScopedUserRead::~ScopedUserRead() {
  if (began_) RevertToSelf();
}

win::HANDLE OpenForRead(const std::u16string& path, win::DWORD attributes) {
  void* saved = nullptr;
  const bool switched = IsRedirectedRegeditPath(path) && DisableFsRedirection(&saved);
  win::HANDLE file = win::CreateFileW(path.c_str(), win::GENERIC_READ, win::FILE_SHARE_READ, nullptr,
                                      win::OPEN_EXISTING, attributes, nullptr);
  if (switched) RevertFsRedirection(saved);
  return file;
}

}  // namespace file_facts
