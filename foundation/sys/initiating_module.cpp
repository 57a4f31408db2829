// CHipsProcessHlp::GetInitiatingModule: which module started a thread. A thread that starts in a
// DLL of its own is that DLL's; one that starts in the program or in a run-time library's thread
// entry is attributed by walking its stack.
#include <algorithm>
#include <array>
#include <memory>
#include <new>
#include <string_view>
#include <vector>

#include "foundation/sys/path_utils.h"
#include "foundation/sys/process_hlp.h"
#include "foundation/sys/process_query_setup.h"
#include "foundation/sys/scoped_handle.h"
#include "foundation/text/ascii_case.h"
#include "platform/libs/tessel/critical_section.h"
#include "platform/win/handles.h"
#include "platform/win/last_error.h"
#include "platform/win/process_memory.h"
#include "platform/win/processes.h"
#include "platform/win/threads.h"

namespace {

// Run-time libraries whose thread entries start threads for others: never the initiator.
constexpr std::u16string_view kExcludedModules[] = {u"msvcrt.dll",   u"msvcr71.dll",  u"msvcr80.dll",
                                                    u"msvcr90.dll",  u"msvcr100.dll", u"msvcr110.dll",
                                                    u"msvcr120.dll", u"KernelBase.dll"};
// A deeper stack is not believed (the walk went astray).
constexpr std::size_t kMaxFrames = 256;
// EnumProcessModules' first buffer, in bytes.
constexpr win::DWORD kModuleListBytes = 4000;
constexpr std::size_t kNtHeadersBytes = 248;
constexpr std::uint16_t kExecutableImage = 0x0002;
constexpr std::uint16_t kDllImage = 0x2000;

// The debug-help library is single-threaded: one walk at a time in the process.
utils::CCriticalSection& StackWalkLock() {
  static utils::CCriticalSection lock;
  return lock;
}

bool IsExcluded(const std::u16string& path) {
  for (std::u16string_view name : kExcludedModules) {
    if (path.size() >= name.size() &&
        KVStringUtils::AsciiEqualNoCase(std::u16string_view(path).substr(path.size() - name.size()), name)) {
      return true;
    }
  }
  return false;
}

struct Range {
  std::uint64_t base = 0;
  std::uint64_t size = 0;
  bool Contains(std::uint64_t a) const { return a >= base && a - base < size; }
};

win::HRESULT LastErrorResult() {
  const win::DWORD e = win::GetLastError();
  return e == 0 ? win::E_FAIL : win::HRESULT_FROM_WIN32(e);
}

bool Committed(win::HANDLE process, std::uint64_t address, win::MEMORY_BASIC_INFORMATION* info) {
  return win::VirtualQueryEx(process, reinterpret_cast<win::LPCVOID>(address), info, sizeof(*info)) != 0 &&
         info->State == win::MEM_COMMIT;
}

// True when `address` lies in an x86 program image (not a DLL).
bool InProgramImage(win::HANDLE process, std::uint64_t address) {
  win::MEMORY_BASIC_INFORMATION info{};
  if (!Committed(process, address, &info)) return false;
  const auto base = reinterpret_cast<std::uintptr_t>(info.AllocationBase);
  std::array<std::uint8_t, 64> dos{};
  win::SIZE_T read = 0;
  if (!win::ReadProcessMemory(process, reinterpret_cast<win::LPCVOID>(base), dos.data(), dos.size(), &read) ||
      dos[0] != 'M' || dos[1] != 'Z') {
    return false;
  }
  const std::uint64_t nt_offset = LoadLittleEndian(dos.data() + 0x3C, 4);
  std::array<std::uint8_t, kNtHeadersBytes> nt{};
  if (!win::ReadProcessMemory(process, reinterpret_cast<win::LPCVOID>(base + nt_offset), nt.data(), nt.size(),
                              &read) ||
      nt[0] != 'P' || nt[1] != 'E' || nt[2] != 0 || nt[3] != 0 ||
      LoadLittleEndian(nt.data() + 4, 2) != win::IMAGE_FILE_MACHINE_I386) {
    return false;
  }
  const auto characteristics = static_cast<std::uint16_t>(LoadLittleEndian(nt.data() + 22, 2));
  return (characteristics & kExecutableImage) != 0 && (characteristics & kDllImage) == 0;
}

// The DOS path of the module mapped where `address` lies.
win::HRESULT ModulePathAt(win::HANDLE process, std::uint64_t address, std::u16string* path) {
  win::MEMORY_BASIC_INFORMATION info{};
  if (!Committed(process, address, &info)) return win::E_FAIL;
  std::array<char16_t, win::MAX_PATH> mapped{};
  if (win::GetMappedFileNameW(process, info.AllocationBase, mapped.data(), win::MAX_PATH) == 0) {
    return LastErrorResult();
  }
  return NtPathToDosPath(std::u16string(mapped.data()), path);
}

// The ranges of the first three modules and of the one holding `start`.
win::HRESULT ModuleRanges(win::HANDLE process, std::uint64_t start, std::vector<Range>* first_three, Range* holder) {
  std::vector<win::HMODULE> modules(kModuleListBytes / sizeof(win::HMODULE));
  win::DWORD needed = 0;
  if (!win::EnumProcessModules(process, modules.data(), kModuleListBytes, &needed)) return LastErrorResult();
  if (needed > kModuleListBytes) {
    try {
      modules.assign(needed / sizeof(win::HMODULE), nullptr);
    } catch (const std::bad_alloc&) {
      return win::E_OUTOFMEMORY;
    }
    if (!win::EnumProcessModules(process, modules.data(), needed, &needed)) return LastErrorResult();
  }
  modules.resize(std::min<std::size_t>(modules.size(), needed / sizeof(win::HMODULE)));
  bool found = false;
  for (std::size_t i = 0; i < modules.size(); ++i) {
    win::MODULEINFO info{};
    if (!win::GetModuleInformation(process, modules[i], &info, sizeof(info))) continue;
    const Range r{reinterpret_cast<std::uintptr_t>(info.lpBaseOfDll), info.SizeOfImage};
    if (i < 3) first_three->push_back(r);
    if (!found && r.Contains(start)) {
      *holder = r;
      found = true;
    }
  }
  return found ? win::S_OK : win::E_FAIL;
}

// The program counters of the thread's frames, innermost first.
win::HRESULT WalkStack(win::HANDLE process, win::HANDLE thread, std::vector<std::uint64_t>* frames) {
  win::CONTEXT context{};
  context.ContextFlags = win::CONTEXT_FULL;
  if (win::SuspendThread(thread) == static_cast<win::DWORD>(-1)) return LastErrorResult();
  const win::BOOL have_context = win::GetThreadContext(thread, &context);
  win::ResumeThread(thread);
  if (!have_context) return LastErrorResult();

  win::STACKFRAME64 frame{};
  frame.AddrPC = {context.Eip, 0, win::AddrModeFlat};
  frame.AddrFrame = {context.Ebp, 0, win::AddrModeFlat};
  frame.AddrStack = {context.Esp, 0, win::AddrModeFlat};
  StackWalkLock().Enter();
  while (win::StackWalk64(win::IMAGE_FILE_MACHINE_I386, process, thread, &frame, &context, nullptr,
                          &win::SymFunctionTableAccess64, &win::SymGetModuleBase64, nullptr)) {
    frames->push_back(frame.AddrPC.Offset);
    if (frames->size() > kMaxFrames || frame.AddrFrame.Offset == 0 || frame.AddrReturn.Offset == 0) break;
  }
  StackWalkLock().Leave();
  if (frames->empty() || frames->size() > kMaxFrames) return win::E_FAIL;
  return win::S_OK;
}

}  // namespace

win::HRESULT CHipsProcessHlp::GetInitiatingModule(std::u16string* path, std::uint32_t process_id,
                                                  std::uint32_t thread_id) {
  // Ids up to 4 are the idle and system processes; the engine's own threads would have to be
  // suspended by one of themselves.
  if (process_id <= 4 || process_id == win::GetCurrentProcessId()) return win::E_NOTIMPL;
  if (path == nullptr) return win::E_POINTER;
  const ScopedHandle process(
      win::OpenProcess(win::PROCESS_QUERY_INFORMATION | win::PROCESS_VM_READ, win::FALSE, process_id));
  if (process.get() == nullptr) return LastErrorResult();
  const ScopedHandle thread(win::OpenThread(win::THREAD_QUERY_INFORMATION, win::FALSE, thread_id));
  if (thread.get() == nullptr) return LastErrorResult();

  const ProcessQuerySetup::Facts& facts = ProcessQueryFacts();
  if (facts.query_thread == nullptr) return win::E_FAIL;
  win::ULONG_PTR start = 0;
  if (facts.query_thread(thread.get(), win::ThreadQuerySetWin32StartAddress, &start, sizeof(start), nullptr) !=
      win::STATUS_SUCCESS) {
    return win::E_FAIL;
  }

  const bool in_program = InProgramImage(process.get(), start);
  std::u16string start_path;
  const win::HRESULT start_result = ModulePathAt(process.get(), start, &start_path);
  if (start_result != win::S_OK) return start_result;
  if (!in_program && !IsExcluded(start_path)) {
    *path = start_path;
    return win::S_OK;
  }

  std::vector<Range> first_three;
  Range start_module;
  const win::HRESULT ranges = ModuleRanges(process.get(), start, &first_three, &start_module);
  if (ranges != win::S_OK) return ranges;
  std::vector<std::uint64_t> frames;
  const win::HRESULT walked = WalkStack(process.get(), thread.get(), &frames);
  if (walked != win::S_OK) return walked;

  auto outside_both = [&](std::uint64_t pc) {
    return !start_module.Contains(pc) &&
           std::none_of(first_three.begin(), first_three.end(), [pc](const Range& r) { return r.Contains(pc); });
  };
  auto take = [&](std::uint64_t pc) {
    std::u16string candidate;
    if (ModulePathAt(process.get(), pc, &candidate) != win::S_OK || IsExcluded(candidate)) return false;
    *path = candidate;
    return true;
  };
  // From the outermost frame (the thread's first) inwards.
  for (std::size_t i = frames.size(); i-- > 1;) {
    if (start_module.Contains(frames[i]) && outside_both(frames[i - 1]) && take(frames[i - 1])) return win::S_OK;
  }
  for (std::size_t i = frames.size(); i-- > 0;) {
    if (outside_both(frames[i]) && take(frames[i])) return win::S_OK;
  }
  for (std::size_t i = frames.size(); i-- > 0;) {
    if (take(frames[i])) return win::S_OK;
  }
  return win::E_FAIL;
}
