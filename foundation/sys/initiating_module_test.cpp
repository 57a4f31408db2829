#include <gtest/gtest.h>

#include "foundation/sys/process_hlp.h"
#include "foundation/sys/sys_testing.h"
#include "platform/win/pe_test_image.h"
#include "platform/win/process_memory.h"
#include "platform/win/threads.h"

namespace {

using sys_testing::ProcessMachine;

// Where the modules of the test process lie.
constexpr std::uint64_t kApp = 0x00400000, kNtdll = 0x77000000, kKernel32 = 0x76000000, kMsvcrt = 0x75000000,
                        kPlugin = 0x10000000, kHelper = 0x20000000, kReserved = 0x30000000;

std::vector<std::uint8_t> Image(bool dll) {
  std::vector<std::uint8_t> b = pe_testing::PeImage({});
  if (dll) pe_testing::Put16(b, pe_testing::kNtHeaders + 22, 0x2102);
  return b;
}

// Counts the walks, so a test can tell that a thread starting in a DLL needed none.
class CountingMemory : public win::ProcessMemoryWrapper {
 public:
  using ProcessMemoryWrapper::ProcessMemoryWrapper;
  win::HANDLE OpenThread(win::DWORD a, win::BOOL i, win::DWORD id) override {
    ++opens;
    return ProcessMemoryWrapper::OpenThread(a, i, id);
  }
  win::BOOL StackWalk64(win::DWORD m, win::HANDLE p, win::HANDLE t, win::STACKFRAME64* f, win::PVOID c,
                        win::PREAD_PROCESS_MEMORY_ROUTINE64 r, win::PFUNCTION_TABLE_ACCESS_ROUTINE64 fa,
                        win::PGET_MODULE_BASE_ROUTINE64 mb, win::PTRANSLATE_ADDRESS_ROUTINE64 tr) override {
    ++walk_steps;
    return ProcessMemoryWrapper::StackWalk64(m, p, t, f, c, r, fa, mb, tr);
  }
  int opens = 0;
  int walk_steps = 0;
};

class InitiatingModule : public ::testing::Test {
 protected:
  void SetUp() override {
    struct File {
      const char16_t* path;
      std::uint64_t base;
      bool dll;
    };
    const File files[] = {{u"C:\\Apps\\app.exe", kApp, false},
                          {u"C:\\Windows\\System32\\ntdll.dll", kNtdll, true},
                          {u"C:\\Windows\\System32\\kernel32.dll", kKernel32, true},
                          {u"C:\\Windows\\System32\\MSVCRT.DLL", kMsvcrt, true},
                          {u"C:\\Apps\\plugin.dll", kPlugin, true},
                          {u"C:\\Apps\\helper.dll", kHelper, true}};
    std::vector<win::ModuleRecord> modules;
    for (const File& f : files) {
      ASSERT_TRUE(sys_testing::MakeFile(f.path, Image(f.dll)));
      modules.push_back({f.path, f.base, 0x10000});
    }
    m.Edit(ProcessMachine::kApp, [&modules](win::ProcessRecord& r) {
      r.modules = modules;
      r.regions.push_back({kReserved, 0x10000, win::MEM_RESERVE, win::MEM_PRIVATE});
    });
    win::SetProcessMemoryOverride(*m.machine, &memory);
  }
  void TearDown() override { win::SetProcessMemoryOverride(*m.machine, nullptr); }

  // Gives the app a thread 3000 starting at `start` with `frames` (innermost first).
  void Thread(std::uint64_t start, std::vector<std::uint64_t> frames) {
    m.Edit(ProcessMachine::kApp, [&](win::ProcessRecord& r) { r.threads = {{3000, start, frames}}; });
  }
  win::HRESULT Initiator(std::u16string* path) {
    return CHipsProcessHlp::Instance()->GetInitiatingModule(path, ProcessMachine::kApp, 3000);
  }

  ProcessMachine m{false};
  CountingMemory memory{&win::MachineProcessMemory(*m.machine)};
};

TEST_F(InitiatingModule, AThreadStartedInAnOrdinaryDllIsThatDllsWithoutAWalk) {
  Thread(kPlugin + 0x1234, {kNtdll + 0x10});
  std::u16string path;
  EXPECT_EQ(Initiator(&path), win::S_OK);
  EXPECT_EQ(path, u"C:\\Apps\\plugin.dll");
  EXPECT_EQ(memory.walk_steps, 0);
  EXPECT_EQ(m.machine->handles().OpenCount(), 0u);
}

TEST_F(InitiatingModule, TheStackDecidesInThreePasses) {
  struct Case {
    const char* what;
    std::uint64_t start;
    std::vector<std::uint64_t> frames;  // innermost first
    win::HRESULT result;
    const char16_t* path;
  };
  const Case cases[] = {
      {"a: the frame called from the program", kApp + 0x100,
       {kNtdll + 0x10, kHelper + 0x20, kApp + 0x30, kPlugin + 0x40, kApp + 0x50, kKernel32 + 0x60}, win::S_OK,
       u"C:\\Apps\\plugin.dll"},
      {"a: a run-time library's thread entry", kMsvcrt + 0x100, {kHelper + 0x20, kMsvcrt + 0x30, kKernel32 + 0x60},
       win::S_OK, u"C:\\Apps\\helper.dll"},
      {"b: the outermost frame outside the start and first modules", kApp + 0x100,
       {kHelper + 0x20, kPlugin + 0x30, kNtdll + 0x40, kKernel32 + 0x60}, win::S_OK, u"C:\\Apps\\plugin.dll"},
      {"c: any frame, from the outermost", kApp + 0x100, {kApp + 0x20, kNtdll + 0x30, kKernel32 + 0x40}, win::S_OK,
       u"C:\\Windows\\System32\\kernel32.dll"},
      {"only excluded modules", kMsvcrt + 0x100, {kMsvcrt + 0x20, kMsvcrt + 0x30}, win::E_FAIL, nullptr},
      {"no frames", kApp + 0x100, {}, win::E_FAIL, nullptr},
      {"a start in reserved memory", kReserved + 0x100, {kHelper + 0x20}, win::E_FAIL, nullptr},
  };
  for (const Case& c : cases) {
    Thread(c.start, c.frames);
    std::u16string path = u"untouched";
    EXPECT_EQ(Initiator(&path), c.result) << c.what;
    EXPECT_EQ(path, c.path != nullptr ? c.path : u"untouched") << c.what;
  }
  EXPECT_EQ(m.machine->handles().OpenCount(), 0u);
}

TEST_F(InitiatingModule, AStackDeeperThan256FramesIsNotBelieved) {
  for (const std::size_t depth : {std::size_t{256}, std::size_t{257}, std::size_t{5000}}) {
    std::vector<std::uint64_t> frames(depth, kKernel32 + 0x10);
    frames.front() = kHelper + 0x10;
    frames.back() = kApp + 0x10;
    Thread(kApp + 0x100, frames);
    std::u16string path;
    EXPECT_EQ(Initiator(&path), depth <= 256 ? win::S_OK : win::E_FAIL) << depth;
    EXPECT_LE(memory.walk_steps, 257 * 4);  // the walk stops once it is too deep
  }
  // The thread was resumed: its suspend count is back to 0.
  const win::HANDLE thread = win::OpenThread(win::THREAD_SUSPEND_RESUME, win::FALSE, 3000);
  EXPECT_EQ(win::SuspendThread(thread), 0u);
  win::ResumeThread(thread);
  win::CloseHandle(thread);
}

TEST_F(InitiatingModule, SystemProcessesAndTheEnginesOwnAreRefusedWithoutOpeningAnything) {
  Thread(kPlugin + 0x10, {});
  std::u16string path;
  for (const std::uint32_t pid : {0u, 4u, m.machine->settings().current_process_id}) {
    EXPECT_EQ(CHipsProcessHlp::Instance()->GetInitiatingModule(&path, pid, 3000), win::E_NOTIMPL) << pid;
  }
  EXPECT_EQ(memory.opens, 0);
  EXPECT_EQ(CHipsProcessHlp::Instance()->GetInitiatingModule(&path, 4242, 3000),
            win::HRESULT_FROM_WIN32(win::ERROR_INVALID_PARAMETER));
  EXPECT_EQ(CHipsProcessHlp::Instance()->GetInitiatingModule(&path, ProcessMachine::kApp, 3999),
            win::HRESULT_FROM_WIN32(win::ERROR_INVALID_PARAMETER));
  EXPECT_EQ(m.machine->handles().OpenCount(), 0u);
}

}  // namespace
