// KVUtils::CSingleton<T>: the lazily built process-wide object of class T, constructed in static
// storage by the first caller of Instance() and destroyed at library unload in reverse order of
// construction. After construction Instance() is one load and two compares.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <thread>

namespace KVUtils {

template <class T>
class CSingleton {
 public:
  static T* Instance();

  virtual ~CSingleton() = default;

 protected:
  CSingleton() = default;

 private:
  static void Destroy();

  // 0: not built; 1: being built; anything else: the object's address.
  static inline std::atomic<std::uintptr_t> word_{0};
  static inline bool constructed_ = false;
  // Thread that is building, so that a constructor that asks for its own instance stops the
  // process with a message instead of waiting for itself for ever.
  static inline std::atomic<std::thread::id> builder_{};
  // Static storage of the one object (constant-initialised, so no guard runs on access).
  static unsigned char* Storage() {
    alignas(T) static unsigned char storage[sizeof(T)];
    return storage;
  }
};

template <class T>
T* CSingleton<T>::Instance() {
  std::uintptr_t w = word_.load(std::memory_order_acquire);
  if (w > 1) return reinterpret_cast<T*>(w);

  std::uintptr_t expected = 0;
  if (!word_.compare_exchange_strong(expected, 1, std::memory_order_acq_rel)) {
    if (expected == 1 && builder_.load(std::memory_order_relaxed) == std::this_thread::get_id()) {
      std::fprintf(stderr, "CSingleton: a constructor asked for its own instance\n");
      std::abort();
    }
    // Another thread is building; wait until it publishes the object or gives up. When it
    // gave up (its constructor threw), the word is 0 again and this caller builds.
    for (;;) {
      w = word_.load(std::memory_order_acquire);
      if (w > 1) return reinterpret_cast<T*>(w);
      if (w == 0) return Instance();
      std::this_thread::yield();
    }
  }

  builder_.store(std::this_thread::get_id(), std::memory_order_relaxed);
  T* object = reinterpret_cast<T*>(Storage());
  if (!constructed_) {
    try {
      ::new (static_cast<void*>(Storage())) T();
    } catch (...) {
      // Nothing was built: the next caller tries again.
      builder_.store(std::thread::id(), std::memory_order_relaxed);
      word_.store(0, std::memory_order_release);
      throw;
    }
    constructed_ = true;
    std::atexit(&CSingleton<T>::Destroy);
  }
  builder_.store(std::thread::id(), std::memory_order_relaxed);
  word_.store(reinterpret_cast<std::uintptr_t>(object), std::memory_order_release);
  return object;
}

template <class T>
void CSingleton<T>::Destroy() {
  // The word keeps the address: the object is gone, but nothing may be built again.
  reinterpret_cast<T*>(Storage())->~T();
}

}  // namespace KVUtils
