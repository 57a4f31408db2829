#include "scan/file_upload.h"

#include "platform/win/machine.h"
#include "platform/win/modules.h"

CFileUpLoad::~CFileUpLoad() {
  // At library unload the machine that held the library may be gone; an interface it gave is
  // then gone too.
  if (win::CurrentMachinePtr() != nullptr) Shutdown();
}

void CFileUpLoad::Attach(IFileUpLoad* upload, win::HMODULE library) {
  Shutdown();
  upload_ = upload;
  library_ = library;
}

void CFileUpLoad::Shutdown() {
  if (upload_ != nullptr) {
    upload_->Shutdown(0);
    upload_->Release();
    upload_ = nullptr;
  }
  if (library_ != nullptr) {
    win::FreeLibrary(library_);
    library_ = nullptr;
  }
}
