#include "drivers/basic_thread.h"

#include "platform/win/handles.h"
#include "platform/win/threads.h"
#include "platform/win/waitable.h"

CBasicThread::~CBasicThread() {
  if (thread_) win::CloseHandle(thread_);
}

void CBasicThread::Stop() {
  RequestStop();
  if (thread_) {
    win::WaitForSingleObject(thread_, win::INFINITE);
    win::CloseHandle(thread_);
    thread_ = nullptr;
  }
  finished_.store(1, std::memory_order_release);
}

bool CBasicThread::Start() {
  // Cleared before the thread exists: a thread that ends at once must leave finished set, or a
  // reaper would never free its object.
  finished_.store(0, std::memory_order_release);
  thread_ = win::CreateThread(nullptr, 0, &CBasicThread::ThreadProc, this, 0, &thread_id_);
  if (!thread_) {
    finished_.store(1, std::memory_order_release);
    return false;
  }
  return true;
}

win::DWORD CBasicThread::ThreadProc(void* self) {
  auto* t = static_cast<CBasicThread*>(self);
  t->Run();
  // The last touch of the object: once finished reads 1 the owner may delete it.
  t->finished_.store(1, std::memory_order_release);
  return 0;
}
