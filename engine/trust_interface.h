// The engine's optional trust interface: a COM-style object, held with its library, that
// answers whether a file is trusted. The user-choice handler asks it (while the trust-check
// switch is on) before it looks at the stored choices; Stop releases it.
#pragma once

#include "platform/win/types.h"

class ITrustCheck {
 public:
  virtual win::ULONG AddRef() = 0;                                    // 0
  virtual win::ULONG Release() = 0;                                   // 1
  virtual win::HRESULT Reserved2() = 0;                               // 2
  virtual win::HRESULT Reserved3() = 0;                               // 3
  // Non-zero when the file at `path` is trusted; `text` is passed empty.
  virtual int CheckTrust(const char16_t* path, const char16_t* text) = 0;  // 4

 protected:
  ~ITrustCheck() = default;
};

struct TrustInterfaceHolder {
  int present = 0;
  ITrustCheck* object = nullptr;
  win::HMODULE library = nullptr;

  // When held: the object's Release (operation 1) and then the library freed, in that order,
  // since the object's code lives in the library. Empties the holder.
  void Release();
};
