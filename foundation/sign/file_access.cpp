#include "foundation/sign/file_access.h"

#include "foundation/text/ascii_case.h"
#include "pending/path_utils.h"
#include "pending/process_hlp.h"
#include "pending/sys_redirect.h"
#include "platform/win/files.h"

namespace file_facts {

ScopedUserRead::ScopedUserRead(const std::u16string& path) {
  if (!path.empty() && path[0] == u'\\') began_ = pending::ImpersonateExplorerUser() != 0;
}

ScopedUserRead::~ScopedUserRead() {
  if (began_) pending::RevertToSelf();
}

win::HANDLE OpenForRead(const std::u16string& path, win::DWORD attributes) {
  bool switched = false;
  void* saved = nullptr;
  if (path.empty() || path[0] != u'\\') {
    if (CSysRedirect::Instance()->is_64bit()) {
      const std::u16string regedit = pending::RegeditPath();
      if (!regedit.empty() && path.size() == regedit.size() && KVStringUtils::AsciiEqualNoCase(path, regedit)) {
        switched = pending::DisableFsRedirection(&saved);
      }
    }
  }
  win::HANDLE file = win::CreateFileW(path.c_str(), win::GENERIC_READ, win::FILE_SHARE_READ, nullptr,
                                      win::OPEN_EXISTING, attributes, nullptr);
  if (switched) pending::RevertFsRedirection(saved);
  return file;
}

}  // namespace file_facts
