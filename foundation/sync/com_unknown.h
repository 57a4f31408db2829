// TCOMIUnknown: the reference-counting base of the COM-style interfaces. An interface declares
// AddRef and Release as its first two operations; TCOMIUnknown<I> implements them with an
// atomic count that starts at 1, and Release deletes the object when the count reaches 0.
#pragma once

#include <atomic>

#include "platform/win/types.h"

template <class I>
class TCOMIUnknown : public I {
 public:
  win::ULONG AddRef() override { return static_cast<win::ULONG>(++count_); }
  win::ULONG Release() override {
    long left = --count_;
    if (left == 0) {
      delete this;
      return 0;
    }
    return static_cast<win::ULONG>(left);
  }

 protected:
  TCOMIUnknown() = default;
  virtual ~TCOMIUnknown() = default;
  long RefCount() const { return count_.load(); }

 private:
  std::atomic<long> count_{1};
};
