// Reference counting for the objects of an in-process COM server stand-in, and the count of the
// server's live objects (`Live`, one per server) that its DllCanUnloadNow answers from.
#pragma once

#include <atomic>

#include "platform/win/com.h"

namespace com_server {

template <class Base, std::atomic<int>& Live>
class Counted : public Base {
 public:
  Counted() { ++Live; }
  virtual ~Counted() { --Live; }
  win::ULONG AddRef() override { return ++references_; }
  win::ULONG Release() override {
    const win::ULONG left = --references_;
    if (left == 0) delete this;
    return left;
  }

 private:
  std::atomic<win::ULONG> references_{1};
};

}  // namespace com_server
