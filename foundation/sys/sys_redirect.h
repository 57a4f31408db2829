// The WOW64 path rewriter: System32 paths to their Sysnative form and back, for a 32-bit engine
// on 64-bit Windows, and the WOW64 file-system redirection switch of the calling thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "foundation/sync/singleton.h"

class CSysRedirect : public KVUtils::CSingleton<CSysRedirect> {
 public:
  // Remembers whether the system is 64-bit and reads its folders: the System32 folder and its
  // Sysnative twin (both with a trailing backslash) and "<Windows>\regedit.exe". A folder that
  // cannot be read stays empty and then never matches. Always 1.
  int Init(std::uint32_t is_64bit);

  // In place, in a buffer of `capacity` units (terminator included): on a 64-bit system a path
  // in the System32 folder gets "Sysnative" in place of its "system32" component, and the
  // reverse. 1 when rewritten; 0 on a 32-bit system, for any other path, and when the longer
  // form would not fit the buffer.
  int System32ToSysnative(char16_t* path, std::size_t capacity);
  int SysnativeToSystem32(char16_t* path, std::size_t capacity);

  std::uint32_t is_64bit() const { return is_64bit_; }
  // "<Windows>\regedit.exe", the path that WOW64 would redirect to its 32-bit copy.
  const std::u16string& regedit_path() const { return regedit_; }
  const std::u16string& system32_folder() const { return system32_; }
  const std::u16string& sysnative_folder() const { return sysnative_; }

 private:
  std::uint32_t is_64bit_ = 0;
  std::u16string system32_;
  std::u16string sysnative_;
  std::u16string regedit_;
};

// Switches WOW64 file-system redirection off for the calling thread (kernel32's
// Wow64DisableWow64FsRedirection, found by name on first use); `*saved` receives what
// RevertFsRedirection restores. False when the system has no such function or it fails (32-bit
// Windows). The two bracket one file operation on the same thread.
bool DisableFsRedirection(void** saved);
bool RevertFsRedirection(void* saved);

// True on a 64-bit system for the regedit path (any case), the one file whose operations are
// bracketed by the two calls above so that the 64-bit regedit is the file examined.
bool IsRedirectedRegeditPath(const std::u16string& path);
