#include "foundation/sign/slow_calls.h"

#include <atomic>

namespace file_facts {
namespace {

constexpr win::DWORD kSlowCallMs = 500;
std::atomic<std::uint64_t> g_slow_calls{0};

}  // namespace

std::uint64_t SlowCallCount() { return g_slow_calls.load(std::memory_order_relaxed); }

void NoteCallFrom(win::DWORD start) {
  // Tick differences are taken in 32 bits, so a wrap of the tick count does not look slow.
  if (static_cast<win::DWORD>(win::GetTickCount() - start) >= kSlowCallMs) {
    g_slow_calls.fetch_add(1, std::memory_order_relaxed);
  }
}

}  // namespace file_facts
