// Two-thread hand-offs through the simulated machine's semaphores and completion queues, in
// operations per second: ping-pong (each step wakes the other thread) and streaming (a producer
// runs ahead of its consumer, as the driver does ahead of the event thread).
#include <thread>

#include <benchmark/benchmark.h>

#include "platform/win/completion_queue.h"
#include "platform/win/machine.h"
#include "platform/win/sync_objects.h"
#include "platform/win/waitable.h"

namespace {

using namespace win;

// Release → wait, there and back: every iteration is two hand-offs.
void BM_SemaphorePingPong(benchmark::State& state) {
  ScopedMachine m;
  HANDLE ping = CreateSemaphoreW(nullptr, 0, 1, nullptr);
  HANDLE pong = CreateSemaphoreW(nullptr, 0, 1, nullptr);
  HANDLE stop = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  std::thread echo([&] {
    HANDLE h[2] = {ping, stop};
    while (WaitForMultipleObjects(2, h, FALSE, INFINITE) == WAIT_OBJECT_0) ReleaseSemaphore(pong, 1, nullptr);
  });
  for (auto _ : state) {
    ReleaseSemaphore(ping, 1, nullptr);
    WaitForSingleObject(pong, INFINITE);
  }
  SetEvent(stop);
  echo.join();
  state.SetItemsProcessed(state.iterations() * 2);
  for (HANDLE h : {ping, pong, stop}) CloseHandle(h);
}
BENCHMARK(BM_SemaphorePingPong)->UseRealTime();

// The driver's pattern: releases run ahead (up to the 8192 maximum) while the event thread waits
// on {semaphore, stop event} and takes one count per wait.
void BM_SemaphoreStream(benchmark::State& state) {
  ScopedMachine m;
  HANDLE sem = CreateSemaphoreW(nullptr, 0, 8192, nullptr);
  HANDLE room = CreateSemaphoreW(nullptr, 8192, 8192, nullptr);
  HANDLE stop = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  std::thread consumer([&] {
    HANDLE h[2] = {sem, stop};
    while (WaitForMultipleObjects(2, h, FALSE, INFINITE) == WAIT_OBJECT_0) ReleaseSemaphore(room, 1, nullptr);
  });
  for (auto _ : state) {
    WaitForSingleObject(room, INFINITE);
    ReleaseSemaphore(sem, 1, nullptr);
  }
  SetEvent(stop);
  consumer.join();
  state.SetItemsProcessed(state.iterations());
  for (HANDLE h : {sem, room, stop}) CloseHandle(h);
}
BENCHMARK(BM_SemaphoreStream)->UseRealTime();

// Post → get, there and back through two queues.
void BM_CompletionQueuePingPong(benchmark::State& state) {
  ScopedMachine m;
  HANDLE there = CreateIoCompletionPort(INVALID_HANDLE_VALUE, nullptr, 0, 0);
  HANDLE back = CreateIoCompletionPort(INVALID_HANDLE_VALUE, nullptr, 0, 0);
  std::thread echo([&] {
    DWORD bytes;
    ULONG_PTR key;
    LPOVERLAPPED ov;
    while (GetQueuedCompletionStatus(there, &bytes, &key, &ov, INFINITE) && key != 0)
      PostQueuedCompletionStatus(back, bytes, key, ov);
  });
  DWORD bytes;
  ULONG_PTR key;
  LPOVERLAPPED ov;
  for (auto _ : state) {
    PostQueuedCompletionStatus(there, 4096, 1, nullptr);
    GetQueuedCompletionStatus(back, &bytes, &key, &ov, INFINITE);
  }
  PostQueuedCompletionStatus(there, 0, 0, nullptr);
  echo.join();
  state.SetItemsProcessed(state.iterations() * 2);
  CloseHandle(there);
  CloseHandle(back);
}
BENCHMARK(BM_CompletionQueuePingPong)->UseRealTime();

// The event thread's pattern: posts run ahead of the dispatcher that takes them.
void BM_CompletionQueueStream(benchmark::State& state) {
  ScopedMachine m;
  HANDLE port = CreateIoCompletionPort(INVALID_HANDLE_VALUE, nullptr, 0, 0);
  HANDLE room = CreateSemaphoreW(nullptr, 8192, 8192, nullptr);
  std::thread taker([&] {
    DWORD bytes;
    ULONG_PTR key;
    LPOVERLAPPED ov;
    while (GetQueuedCompletionStatus(port, &bytes, &key, &ov, INFINITE) && key != 0) ReleaseSemaphore(room, 1, nullptr);
  });
  for (auto _ : state) {
    WaitForSingleObject(room, INFINITE);
    PostQueuedCompletionStatus(port, 0, 1, nullptr);
  }
  PostQueuedCompletionStatus(port, 0, 0, nullptr);
  taker.join();
  state.SetItemsProcessed(state.iterations());
  CloseHandle(port);
  CloseHandle(room);
}
BENCHMARK(BM_CompletionQueueStream)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
