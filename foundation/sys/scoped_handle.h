// ScopedHandle: closes a kernel-object handle when it goes out of scope. A failed open (null, or
// INVALID_HANDLE_VALUE from the calls that answer so) is held and never closed.
#pragma once

#include "platform/win/handles.h"

class ScopedHandle {
 public:
  explicit ScopedHandle(win::HANDLE h) : h_(h) {}
  ~ScopedHandle() {
    if (h_ != nullptr && h_ != win::INVALID_HANDLE_VALUE) win::CloseHandle(h_);
  }
  ScopedHandle(const ScopedHandle&) = delete;
  ScopedHandle& operator=(const ScopedHandle&) = delete;
  win::HANDLE get() const { return h_; }

 private:
  win::HANDLE h_;
};
