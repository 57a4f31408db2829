// The object that the file-filter library's DUZACreateInstance makes (switch 9020): of its
// operations the engine calls only operation 5, which switches the feature on (1) or off (0).
// The library deletes it again through DUZADeleteInstance.
#pragma once

#include <cstdint>

#include "platform/win/types.h"

class IDuzaInstance {
 public:
  virtual win::HRESULT Reserved0() = 0;                            // 0
  virtual win::HRESULT Reserved1() = 0;                            // 1
  virtual win::HRESULT Reserved2() = 0;                            // 2
  virtual win::HRESULT Reserved3() = 0;                            // 3
  virtual win::HRESULT Reserved4() = 0;                            // 4
  virtual win::HRESULT SetEnabled(std::uint32_t enable) = 0;       // 5

 protected:
  ~IDuzaInstance() = default;
};

// The library's exports: create fills `*out` (S_OK) or fails (negative); delete takes it back.
using DuzaCreateInstanceFn = win::HRESULT (*)(IDuzaInstance** out);
using DuzaDeleteInstanceFn = void (*)(IDuzaInstance* object);
// The feature exports "ZELChange...": (value 1 on / 0 off, reserved 0) → the library's result.
using FileFilterSwitchFn = int (*)(std::uint32_t value, std::uint32_t reserved);
