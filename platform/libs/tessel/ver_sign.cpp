/*
 * Answers both signature checks through one helper, which looks the path up in the current
 * machine's list for the given signer.
 */
#include "platform/libs/tessel/ver_sign.h"

#include "platform/libs/tessel/tessel_settings.h"
#include "platform/win/machine.h"

namespace {

win::BOOL Verify(tessel::Signer signer, win::LPCWSTR path) {
  win::Machine* machine = win::CurrentMachinePtr();
  // Both must be tested first: a null path cannot become the std::u16string that IsListedSigned
  // takes.
  if (machine == nullptr || path == nullptr) return win::FALSE;
  return tessel::IsListedSigned(*machine, signer, path) ? win::TRUE : win::FALSE;
}

}  // namespace

win::BOOL KVVerSign::VerifyKelmoryFileSignT(win::LPCWSTR path) { return Verify(tessel::Signer::kKelmory, path); }

win::BOOL KVVerSign::VerifyChattraFileSignT(win::LPCWSTR path) { return Verify(tessel::Signer::kChattra, path); }
