// What the digest and signer helpers share when they open a file: a read as the logged-on user
// for paths beginning with a backslash (network and device paths), and the open itself, with
// WOW64 redirection off for the 64-bit system's regedit.
#pragma once

#include <string>

#include "platform/win/types.h"

namespace file_facts {

// For a path beginning with a backslash, impersonates the logged-on user for the scope (a failed
// impersonation is no error: the read goes on as the service); reverts at the end of the scope.
class ScopedUserRead {
 public:
  explicit ScopedUserRead(const std::u16string& path);
  ~ScopedUserRead();
  ScopedUserRead(const ScopedUserRead&) = delete;
  ScopedUserRead& operator=(const ScopedUserRead&) = delete;
  bool began() const { return began_; }

 private:
  bool began_ = false;
};

// CreateFileW for reading (GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING, `attributes`). On a
// 64-bit system the Windows folder's "regedit.exe" (the same length, any letter case) is opened
// with file-system redirection off, so that the 64-bit program is the one read.
win::HANDLE OpenForRead(const std::u16string& path, win::DWORD attributes);

}  // namespace file_facts
