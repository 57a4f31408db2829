#include "engine/trust_interface.h"

#include "platform/win/modules.h"

void TrustInterfaceHolder::Release() {
  if (present == 0) return;
  if (object != nullptr) object->Release();
  if (library != nullptr) win::FreeLibrary(library);
  object = nullptr;
  library = nullptr;
  present = 0;
}
