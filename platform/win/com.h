// The COM that the system's stand-in libraries and their clients speak: IUnknown in its slot
// order and the identifier of IUnknown. Further COM pieces (class factories, IDispatch,
// connection points, VARIANT and BSTR) join this header as their users arrive.
#pragma once

#include "platform/win/types.h"

namespace win {

// {00000000-0000-0000-C000-000000000046}
inline constexpr IID IID_IUnknown = {0x00000000, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

// Slots 0-2 of every COM interface. QueryInterface answers S_OK with a new reference in *out for
// an interface the object has, else E_NOINTERFACE with *out null (E_POINTER for a null out).
class IUnknown {
 public:
  virtual HRESULT QueryInterface(REFIID iid, void** out) = 0;  // 0
  virtual ULONG AddRef() = 0;                                  // 1
  virtual ULONG Release() = 0;                                 // 2

 protected:
  ~IUnknown() = default;
};

}  // namespace win
