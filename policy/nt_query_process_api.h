// NtQueryProcessApi: the entry point of NtQueryInformationProcess and the ntdll module that
// holds it, loaded when the engine is constructed and freed when it is destroyed.
#pragma once

#include "platform/win/types.h"

struct NtQueryProcessApi {
  void* entry = nullptr;
  win::HMODULE module = nullptr;
  void Load();
  int Unload();
};
