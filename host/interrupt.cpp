#include "host/interrupt.h"

#include <pthread.h>
#include <signal.h>

#include <mutex>
#include <thread>

namespace host {
namespace {

std::mutex g_mu;
std::filesystem::path g_cleanup;

sigset_t Interrupts() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  return set;
}

}  // namespace

void WatchInterrupts() {
  const sigset_t set = Interrupts();
  if (pthread_sigmask(SIG_BLOCK, &set, nullptr) != 0) return;
  // Signals wait for this thread alone, where removing a folder is safe (in a handler it is not).
  std::thread([set] {
    int sig = 0;
    if (sigwait(&set, &sig) != 0) return;
    {
      std::lock_guard<std::mutex> lock(g_mu);
      std::error_code ec;
      if (!g_cleanup.empty()) std::filesystem::remove_all(g_cleanup, ec);
    }
    signal(sig, SIG_DFL);
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    raise(sig);
  }).detach();
}

void SetInterruptCleanup(const std::filesystem::path& folder) {
  std::lock_guard<std::mutex> lock(g_mu);
  g_cleanup = folder;
}

}  // namespace host
