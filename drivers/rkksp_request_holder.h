// RkkspRequestHolder: one job of the kernel-protect pool, a request read from the device and the
// client that read it. The job decides the request through the engine's sink and answers it.
#pragma once

#include "foundation/codec/rkksp_request.h"
#include "platform/win/types.h"

class RKKPLIB;

struct RkkspRequestHolder {
  RKKPLIB* owner = nullptr;
  RkkspRequest request{};

  // The pool's job: Dispatch when the holder has an owner, then frees the holder. `key` is the
  // holder. Dispatch's result, or E_FAIL without an owner.
  static int Process(win::ULONG_PTR key);
  // The pool's fallback for a job that cannot be run: the default reply when the request asked
  // for one, then frees the holder.
  static void Reject(win::ULONG_PTR key);

  // Decides one request on the calling worker: tells the watchdog, calls the sink for the
  // request's kind and sends the reply with its verdict, unless the watchdog has answered
  // already or no reply is wanted. A request that asked for a reply but could not be decided
  // gets the default reply. S_OK, or E_FAIL when the reply could not be sent.
  win::HRESULT Dispatch();
  // Sends a reply with verdict 0 for the request (E_FAIL when it cannot be built or sent).
  win::HRESULT SendDefaultReply();
};
