/*
 * Runs real host threads through the calls under test and checks the handle signal, exit code, ids
 * and error codes they leave. Workers get a pointer to data owned by the test body, so a test
 * waits for the thread's end before it reads results or lets that data go out of scope. The
 * fixture holds one machine per test, and its TearDown fails a test that leaves a handle open.
 */
#include "platform/win/threads.h"

#include <atomic>
#include <set>
#include <vector>

#include <gtest/gtest.h>

#include "platform/win/last_error.h"
#include "platform/win/machine.h"
#include "platform/win/sync_objects.h"
#include "platform/win/waitable.h"

namespace win {
namespace {

// Upper limit in milliseconds for waits that ought to succeed: a lost signal then fails the test
// after 10 seconds instead of blocking the run.
constexpr DWORD kNoHang = 10000;

class ThreadsTest : public ::testing::Test {
 protected:
  void TearDown() override { EXPECT_EQ(machine_->handles().OpenCount(), 0u); }
  ScopedMachine machine_;
};

// Shared by a test and its worker. The test sets `go` to let the worker finish; the worker writes
// `seen_id` before it blocks, and the test reads it only after waiting for the thread.
struct Gate {
  HANDLE go;
  DWORD seen_id = 0;
};

DWORD WaitThenReturn42(LPVOID p) {
  auto* g = static_cast<Gate*>(p);
  g->seen_id = GetCurrentThreadId();
  WaitForSingleObject(g->go, INFINITE);
  return 42;
}

TEST_F(ThreadsTest, HandleIsSignalledWhenTheThreadEndsWithItsExitCode) {
  Gate g{CreateEventW(nullptr, TRUE, FALSE, nullptr)};
  DWORD id = 0;
  HANDLE t = CreateThread(nullptr, 0, WaitThenReturn42, &g, 0, &id);
  ASSERT_NE(t, nullptr);
  EXPECT_NE(id, 0u);
  DWORD code = 0;
  ASSERT_TRUE(GetExitCodeThread(t, &code));
  // Certain, not a matter of timing: the worker cannot return before `go` is set below.
  EXPECT_EQ(code, STILL_ACTIVE);
  EXPECT_EQ(WaitForSingleObject(t, 0), WAIT_TIMEOUT);
  SetEvent(g.go);
  EXPECT_EQ(WaitForSingleObject(t, kNoHang), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(t, 0), WAIT_OBJECT_0);  // an ended thread stays signalled
  ASSERT_TRUE(GetExitCodeThread(t, &code));
  EXPECT_EQ(code, 42u);
  EXPECT_EQ(g.seen_id, id);
  CloseHandle(t);
  CloseHandle(g.go);
}

TEST_F(ThreadsTest, ThreadRunsOnAfterItsHandleIsClosed) {
  Gate g{CreateEventW(nullptr, TRUE, FALSE, nullptr)};
  HANDLE t = CreateThread(nullptr, 0, WaitThenReturn42, &g, 0, nullptr);
  HANDLE watch = nullptr;
  // A second handle to the same thread object, because `t` is closed while the worker is still
  // held at the gate and the test needs another way to see it end.
  ASSERT_TRUE(DuplicateHandle(nullptr, t, nullptr, &watch, 0, FALSE, 0));
  ASSERT_TRUE(CloseHandle(t));
  SetEvent(g.go);
  EXPECT_EQ(WaitForSingleObject(watch, kNoHang), WAIT_OBJECT_0);
  CloseHandle(watch);
  CloseHandle(g.go);
}

DWORD RecordId(LPVOID p) {
  *static_cast<DWORD*>(p) = GetCurrentThreadId();
  return GetCurrentThreadId() == *static_cast<DWORD*>(p) ? 0 : 1;  // stable within the thread
}

// The pool's stop waits for all of its threads at once.
TEST_F(ThreadsTest, IdsAreUniqueAndWaitAllCoversManyThreads) {
  // The vector gets its full size up front, so the `&ids[i]` given to a thread stays valid while
  // the others start.
  constexpr int kThreads = 40;
  std::vector<DWORD> ids(kThreads, 0);
  std::vector<HANDLE> handles;
  for (int i = 0; i < kThreads; ++i) {
    HANDLE t = CreateThread(nullptr, 0, RecordId, &ids[i], 0, nullptr);
    ASSERT_NE(t, nullptr);
    handles.push_back(t);
  }
  ASSERT_EQ(WaitForMultipleObjects(kThreads, handles.data(), TRUE, kNoHang), WAIT_OBJECT_0);
  std::set<DWORD> distinct(ids.begin(), ids.end());
  distinct.insert(GetCurrentThreadId());  // a thread that CreateThread did not start
  EXPECT_EQ(distinct.size(), static_cast<std::size_t>(kThreads + 1));
  for (DWORD id : distinct) {
    EXPECT_NE(id, 0u);
    EXPECT_EQ(id % 4, 0u);
  }
  for (HANDLE t : handles) {
    // A value that no worker returns, so the 0 below must come from the call.
    DWORD code = 99;
    EXPECT_TRUE(GetExitCodeThread(t, &code));
    EXPECT_EQ(code, 0u);
    CloseHandle(t);
  }
}

unsigned RuntimeRoutine(void* p) {
  static_cast<std::atomic<int>*>(p)->store(1);
  return 7;
}

TEST_F(ThreadsTest, RuntimeThreadStartBehavesAsCreateThread) {
  std::atomic<int> ran{0};
  unsigned id = 0;
  std::uintptr_t h = _beginthreadex(nullptr, 0, RuntimeRoutine, &ran, 0, &id);
  ASSERT_NE(h, 0u);
  EXPECT_NE(id, 0u);
  HANDLE t = reinterpret_cast<HANDLE>(h);
  EXPECT_EQ(WaitForSingleObject(t, kNoHang), WAIT_OBJECT_0);
  DWORD code = 0;
  GetExitCodeThread(t, &code);
  EXPECT_EQ(code, 7u);
  EXPECT_EQ(ran.load(), 1);
  CloseHandle(t);
}

TEST_F(ThreadsTest, BadArgumentsFail) {
  SetLastError(0);
  EXPECT_EQ(CreateThread(nullptr, 0, nullptr, nullptr, 0, nullptr), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  // The null parameter is never dereferenced: the flag is refused before a thread starts.
  EXPECT_EQ(CreateThread(nullptr, 0, RecordId, nullptr, CREATE_SUSPENDED, nullptr), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_NOT_SUPPORTED);
  EXPECT_EQ(_beginthreadex(nullptr, 0, nullptr, nullptr, 0, nullptr), 0u);
  HANDLE e = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  DWORD code;
  // An event is a valid handle of the wrong type, which must give the same error as a bad handle.
  EXPECT_FALSE(GetExitCodeThread(e, &code));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  CloseHandle(e);
}

TEST_F(ThreadsTest, ProcessIdIsTheMachineSetting) {
  EXPECT_EQ(GetCurrentProcessId(), 1234u);
  // Changed between two calls to show that the id is read from the settings on every call and not
  // cached.
  machine_->settings().current_process_id = 4242;
  EXPECT_EQ(GetCurrentProcessId(), 4242u);
}

}  // namespace
}  // namespace win
