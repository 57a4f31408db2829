// Placeholder of the optional trust interface: never present, so Stop has nothing to release.
#pragma once

#include "platform/win/types.h"

struct TrustInterfaceHolder {
  int present = 0;
  void* object = nullptr;
  win::HMODULE library = nullptr;
  void Release() {}
};
