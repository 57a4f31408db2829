// Signature checks of the common-utility library: whether a file bears the maker's signature or
// that of its messenger product, as the machine's trust settings say.
#pragma once

#include "platform/win/types.h"

// Both answer from the current machine's trust settings (tessel::TesselSettings): non-zero when
// `path` names an existing file listed for that signer, 0 otherwise (also for a null path or no
// current machine). Nothing is listed by default, so no check passes by accident. Thread-safe.
class KVVerSign {
 public:
  static win::BOOL VerifyKelmoryFileSignT(win::LPCWSTR path);
  static win::BOOL VerifyChattraFileSignT(win::LPCWSTR path);
};
