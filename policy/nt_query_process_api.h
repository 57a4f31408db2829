// NtQueryProcessApi: the entry point of NtQueryInformationProcess and the ntdll module that
// holds it, loaded when the engine is constructed and freed when it is destroyed.
#pragma once

#include "platform/win/types.h"

// NtQueryInformationProcess (process, information class, buffer, its length, returned length).
using NtQueryInformationProcessFn = win::NTSTATUS (*)(win::HANDLE, win::ULONG, void*, win::ULONG, win::ULONG*);

struct NtQueryProcessApi {
  void* entry = nullptr;
  win::HMODULE module = nullptr;
  // Loads ntdll from the system folder and resolves NtQueryInformationProcess; both stay null
  // when that fails (entry alone when the export is missing).
  void Load();
  // Frees the module when one is held: FreeLibrary's result, or 0 when nothing was held.
  int Unload();
};
