// Placeholder of the WOW64 path rewriter: it keeps the 64-bit flag it is given but rewrites no
// path (every rewrite answers 0, "not rewritten").
#pragma once

#include <cstdint>

#include "foundation/sync/singleton.h"

class CSysRedirect : public KVUtils::CSingleton<CSysRedirect> {
 public:
  int Init(std::uint32_t is_64bit) {
    is_64bit_ = is_64bit;
    return 1;
  }
  int System32ToSysnative(char16_t* /*path*/) { return 0; }
  int SysnativeToSystem32(char16_t* /*path*/) { return 0; }
  std::uint32_t is_64bit() const { return is_64bit_; }

 private:
  std::uint32_t is_64bit_ = 0;
};
