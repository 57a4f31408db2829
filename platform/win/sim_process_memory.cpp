// The simulation of ProcessMemory: each call rebuilds the address space it needs from the
// process's record (as of its handle's open), so a handle keeps answering for what it opened.
#include <algorithm>
#include <array>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/win/files.h"
#include "platform/win/handles.h"
#include "platform/win/last_error.h"
#include "platform/win/machine.h"
#include "platform/win/modules.h"
#include "platform/win/os_version.h"
#include "platform/win/process_memory.h"
#include "platform/win/processes.h"
#include "platform/win/wow64_redirection.h"

namespace win {
namespace {

// Answers process, module, thread and stack queries from recorded data instead of a live process.
// A public call goes through Active() to the current machine's override or, when none is set, to
// SimProcessMemory. Memory calls copy the handle's process record, turn it into a list of Regions
// with AddressSpace, and then search or copy from that list. Thread calls work on a ThreadObject
// made by OpenThread; GetThreadContext needs an earlier SuspendThread, and the context it fills
// gives StackWalk64 its starting frame. The suspend counts and the override pointer are the state
// that lasts between calls.
constexpr DWORD64 kPage = 0x1000;
// The end of the 32-bit application space (the first address above GetSystemInfo's highest).
constexpr DWORD64 kApplicationTop = 0x7FFF0000;
// Strings of the parameter block follow its fixed part at this offset.
constexpr DWORD64 kParamsStrings = 0x100;
// The recorded frames sit on a made-up stack: frame i at kStackTop - 0x20 * (i + 1), so the
// frame before the first (where a walk begins from the context) is kStackTop itself.
constexpr DWORD64 kStackTop = 0x7FFE0000;
constexpr DWORD64 kFrameStep = 0x20;
// What a module region shows of its file: the headers.
constexpr std::size_t kHeaderBytes = 0x1000;

// One contiguous range of the rebuilt address space. The defaults describe ordinary private,
// committed, writable memory, so the PEB and the parameter block set just their base, size and
// bytes.
struct Region {
  DWORD64 base = 0;
  DWORD64 size = 0;
  DWORD state = MEM_COMMIT;
  DWORD type = MEM_PRIVATE;
  DWORD protect = PAGE_READWRITE;
  std::u16string file;        // modules: the file behind the image
  std::vector<BYTE> bytes;    // shorter than size: the rest reads as zeros
  // Subtracting after the lower-bound check avoids computing base + size, which could wrap near
  // the top of the 64-bit range. With base 0x400000 and size 0x1000, 0x400FFF is inside and
  // 0x401000 is not. A region of size 0 contains nothing.
  bool Contains(DWORD64 a) const { return a >= base && a - base < size; }
};

// The mask works because kPage is a power of two: 1 becomes 0x1000, 0x1000 stays as it is, and 0
// stays 0. Callers that need at least one page must handle a zero size themselves.
DWORD64 RoundUp(DWORD64 n) { return (n + kPage - 1) & ~(kPage - 1); }
std::size_t RoundUp8(std::size_t n) { return (n + 7) & ~std::size_t{7}; }

// Writes the low `width` bytes of the value in little-endian order, growing the buffer with zeros
// when the field lies past its end. Put(b, 4, 0x140, 2) stores 0x40 at offset 4 and 0x01 at offset
// 5. The width must not exceed 8, or the shift would reach the size of the value.
void Put(std::vector<BYTE>& b, std::size_t offset, DWORD64 value, std::size_t width) {
  if (b.size() < offset + width) b.resize(offset + width);
  for (std::size_t i = 0; i < width; ++i) b[offset + i] = static_cast<BYTE>(value >> (8 * i));
}

// Returns up to kHeaderBytes from the start of the file. A file that cannot be opened or read
// gives an empty vector rather than an error, and ReadSpace then shows that module's memory as
// zeros.
std::vector<BYTE> FileHead(const std::u16string& path) {
  // A module's file is read as the 64-bit system sees it, whatever the calling thread's WOW64
  // redirection says.
  PVOID saved = nullptr;
  // The redirection setting belongs to the calling thread, so it must be put back before
  // returning. `switched` records whether the disable worked; without that check the revert would
  // be handed a value that no successful call had produced.
  const bool switched = Wow64DisableWow64FsRedirection(&saved) != 0;
  std::vector<BYTE> head(kHeaderBytes);
  DWORD read = 0;
  const HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (file != INVALID_HANDLE_VALUE) {
    if (!ReadFile(file, head.data(), static_cast<DWORD>(head.size()), &read, nullptr)) read = 0;
    CloseHandle(file);
  }
  if (switched) Wow64RevertWow64FsRedirection(saved);
  // Cuts the buffer to what was really read, so a short file leaves no stale length behind: a
  // 0x200-byte file gives 0x200 bytes.
  head.resize(read);
  return head;
}

// The parameter block in either layout: the UNICODE_STRING of each text at its Windows offset.
struct ParamsLayout {
  // `pointer` is both the width of a pointer and its offset within a UNICODE_STRING. The two
  // 16-bit lengths take 4 bytes, and the 64-bit layout pads them to 8 to align the pointer.
  std::size_t fixed_size, current_directory, image_path, command_line, window_title, pointer;
};
constexpr ParamsLayout kParams32 = {0x90, 0x24, 0x38, 0x40, 0x70, 4};
constexpr ParamsLayout kParams64 = {0xF0, 0x38, 0x60, 0x70, 0xB0, 8};

// Builds the block as a zeroed fixed part followed by the four strings, each appended at the
// current end of the buffer. Fields that are not written here read as zero.
Region ParamsRegion(const ProcessRecord& r, bool wide) {
  const ParamsLayout& l = wide ? kParams64 : kParams32;
  Region region;
  region.base = wide ? kParams64Address : kParams32Address;
  std::vector<BYTE>& b = region.bytes;
  // Both fixed sizes, 0x90 and 0xF0, fit below 0x100, so the first string cannot overlap the
  // fields that describe it.
  b.resize(kParamsStrings);
  Put(b, 0, l.fixed_size, 4);                      // MaximumLength
  Put(b, 4, l.fixed_size, 4);                      // Length
  Put(b, 8, r.params_normalized ? 1 : 0, 4);       // Flags: RTL_USER_PROC_PARAMS_NORMALIZED
  auto text = [&](std::size_t at, const std::u16string& s) {
    // The lengths are stored in 16-bit fields. Capping the text at 0xFFFC bytes leaves room for
    // the terminator in MaximumLength, which then peaks at 0xFFFE; a longer text is cut.
    const std::size_t bytes = std::min<std::size_t>(s.size() * 2, 0xFFFC);
    const std::size_t offset = b.size();
    for (std::size_t i = 0; i < bytes / 2; ++i) Put(b, offset + 2 * i, s[i], 2);
    Put(b, offset + bytes, 0, 2);
    // Length leaves out the terminator and MaximumLength counts it. For "C:\A" as the first
    // string, the text takes 8 bytes at 0x100, the fields hold 8 and 10, and the data ends at
    // 0x10A. An empty text still gets a terminator and a pointer to it, with lengths 0 and 2.
    Put(b, at, bytes, 2);
    Put(b, at + 2, bytes + 2, 2);
    // A normalized block holds absolute addresses; otherwise the field holds an offset from the
    // start of the block, and the reader must add the base. This has to agree with the flag
    // written at offset 8.
    Put(b, at + l.pointer, r.params_normalized ? region.base + offset : offset, l.pointer);
    // Aligns the place where the next string will start, since its offset is taken from the
    // buffer's size: an end at 0x10A moves to 0x110.
    b.resize(RoundUp8(b.size()));
  };
  text(l.current_directory, r.current_directory);
  text(l.image_path, r.image_path);
  text(l.command_line, r.command_line);
  text(l.window_title, r.window_title);
  region.size = RoundUp(b.size());
  return region;
}

// Lists the PEB, the parameter block, the modules and then the recorded regions. The list is not
// sorted by address, and lookups take the first match, so where ranges overlap the earlier entry
// hides the later one. `wide` picks the 64-bit PEB and parameter block; modules and regions are
// the same in both views.
std::vector<Region> AddressSpace(const ProcessRecord& r, bool wide, bool with_bytes) {
  std::vector<Region> space;
  Region peb;
  peb.base = wide ? kPeb64Address : kPeb32Address;
  peb.size = kPage;
  // The first recorded module is taken as the process's main image, so the order of r.modules
  // matters. With no modules the PEB reports an image base of 0.
  const DWORD64 image_base = r.modules.empty() ? 0 : r.modules.front().base;
  if (wide) {
    Put(peb.bytes, 0x10, image_base, 8);
    Put(peb.bytes, 0x20, kParams64Address, 8);
  } else {
    Put(peb.bytes, 0x08, image_base, 4);
    Put(peb.bytes, 0x10, kParams32Address, 4);
  }
  space.push_back(std::move(peb));
  space.push_back(ParamsRegion(r, wide));
  for (const ModuleRecord& m : r.modules) {
    Region image;
    image.base = m.base;
    // A module recorded without a size still occupies one page. ModuleAt uses the same rounding,
    // so that an address inside this region is also found as belonging to the module.
    image.size = RoundUp(m.size == 0 ? kPage : m.size);
    image.type = MEM_IMAGE;
    image.protect = PAGE_EXECUTE_READ;
    image.file = m.path;
    // Loading the headers opens a file for each module, so queries that need just the layout pass
    // false and skip that work.
    if (with_bytes) image.bytes = FileHead(m.path);
    space.push_back(std::move(image));
  }
  for (const RegionRecord& rr : r.regions) {
    Region region;
    region.base = rr.base;
    region.size = rr.size;
    region.state = rr.state;
    // Free memory has no type, and only committed memory gets an accessible protection. These
    // regions carry no bytes, so committed ones read as zeros.
    region.type = rr.state == MEM_FREE ? 0 : rr.type;
    region.protect = rr.state == MEM_COMMIT ? PAGE_READWRITE : PAGE_NOACCESS;
    space.push_back(std::move(region));
  }
  return space;
}

// Copies from the address space; the count of bytes read before leaving committed memory.
DWORD64 ReadSpace(const std::vector<Region>& space, DWORD64 base, BYTE* out, DWORD64 size) {
  DWORD64 done = 0;
  while (done < size) {
    const DWORD64 a = base + done;
    // The search is repeated for each piece, which lets one read cross from a region into an
    // adjacent one. It stops at the first gap or uncommitted region, keeping what was copied so
    // far.
    auto it = std::find_if(space.begin(), space.end(), [a](const Region& r) { return r.Contains(a); });
    if (it == space.end() || it->state != MEM_COMMIT) break;
    // Limits the piece to the rest of this region. Reading 0x20 bytes at 0x400FF0 from a region
    // that ends at 0x401000 copies 0x10 bytes, then looks up 0x401000 for the rest.
    const DWORD64 n = std::min(size - done, it->base + it->size - a);
    for (DWORD64 i = 0; i < n; ++i) {
      const DWORD64 at = a - it->base + i;
      out[done + i] = at < it->bytes.size() ? it->bytes[at] : 0;
    }
    done += n;
  }
  return done;
}

// Replaces the drive letter and colon with the drive's device name and keeps the backslash after
// them, so "C:\a.dll" becomes the device name followed by "\a.dll". A path without a drive, or
// with a drive that has no device, comes back unchanged.
std::u16string DevicePath(const std::u16string& dos_path) {
  if (dos_path.size() < 3 || dos_path[1] != u':') return dos_path;
  const char16_t drive[3] = {dos_path[0], u':', 0};
  std::array<char16_t, MAX_PATH> device{};
  if (QueryDosDeviceW(drive, device.data(), MAX_PATH) == 0) return dos_path;
  return std::u16string(device.data()) + dos_path.substr(2);
}

// `size` counts characters including the terminator, and the result leaves the terminator out. A
// text that does not fit is cut but still terminated: 10 characters into a buffer of 8 copies 7,
// returns 7 and sets ERROR_INSUFFICIENT_BUFFER. A caller sees the cut from the last error, not
// from a zero result.
DWORD CopyName(const std::u16string& text, LPWSTR name, DWORD size) {
  if (name == nullptr || size == 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  const DWORD n = static_cast<DWORD>(std::min<std::size_t>(text.size(), size - 1));
  std::copy_n(text.begin(), n, name);
  name[n] = 0;
  if (n < text.size()) SetLastError(ERROR_INSUFFICIENT_BUFFER);
  return n;
}

// What a thread handle names: copies of the process and thread records taken at OpenThread. Frames
// and start address therefore stay fixed for the life of the handle, while the suspend count is
// kept outside, in SimProcessMemory.
class ThreadObject final : public KernelObject {
 public:
  ThreadObject(ProcessRecord p, ThreadRecord t) : owner(std::move(p)), thread(std::move(t)) {}
  const ProcessRecord owner;
  const ThreadRecord thread;
};

// Index -1 gives kStackTop, the starting point of a walk, and index 0 gives 0x7FFDFFE0.
// StackWalk64 inverts this formula, so the two must change together.
DWORD64 FrameAddress(std::int64_t index) { return kStackTop - kFrameStep * static_cast<DWORD64>(index + 1); }

class SimProcessMemory final : public ProcessMemory, public MachinePart {
 public:
  explicit SimProcessMemory(Machine& m) : machine_(m) {}
  // Null selects the simulation itself. The pointer is not owned, so the object it names must stay
  // alive until it is replaced or cleared.
  ProcessMemory* override_ = nullptr;

  NTSTATUS NtQueryInformationProcess(HANDLE process, ULONG info_class, PVOID info, ULONG length,
                                     ULONG* return_length) override {
    // The plain calls present the 32-bit layout; the NtWow64 pair below passes true for the 64-bit
    // one.
    return BasicInformation(process, info_class, info, length, return_length, false);
  }
  NTSTATUS NtReadVirtualMemory(HANDLE process, PVOID base, PVOID buffer, SIZE_T size, SIZE_T* read) override {
    DWORD64 done = 0;
    const NTSTATUS s = Read(process, reinterpret_cast<DWORD64>(base), buffer, size, &done, false);
    // The count is stored on failure too: `done` starts at 0 and keeps that value when Read
    // rejects the handle or the buffer.
    if (read != nullptr) *read = static_cast<SIZE_T>(done);
    return s;
  }
  NTSTATUS NtWow64QueryInformationProcess64(HANDLE process, ULONG info_class, PVOID info, ULONG length,
                                            ULONG* return_length) override {
    if (!machine_.os().is_64bit) return STATUS_NOT_IMPLEMENTED;
    return BasicInformation(process, info_class, info, length, return_length, true);
  }
  NTSTATUS NtWow64ReadVirtualMemory64(HANDLE process, DWORD64 base, PVOID buffer, DWORD64 size,
                                      DWORD64* read) override {
    if (!machine_.os().is_64bit) return STATUS_NOT_IMPLEMENTED;
    DWORD64 done = 0;
    const NTSTATUS s = Read(process, base, buffer, size, &done, true);
    if (read != nullptr) *read = done;
    return s;
  }
  BOOL ReadProcessMemory(HANDLE process, LPCVOID base, LPVOID buffer, SIZE_T size, SIZE_T* read) override {
    DWORD64 done = 0;
    const NTSTATUS s = Read(process, reinterpret_cast<DWORD64>(base), buffer, size, &done, false);
    if (read != nullptr) *read = static_cast<SIZE_T>(done);
    if (s == STATUS_SUCCESS) return TRUE;
    // Every failure other than a bad handle is reported as a partial copy, including a read that
    // got no bytes at all.
    SetLastError(s == STATUS_INVALID_HANDLE ? ERROR_INVALID_HANDLE : ERROR_PARTIAL_COPY);
    return FALSE;
  }

  SIZE_T VirtualQueryEx(HANDLE process, LPCVOID address, MEMORY_BASIC_INFORMATION* info, SIZE_T length) override {
    ProcessRecord r;
    if (!ProcessRecordOfHandle(process, &r)) return FailSize(ERROR_INVALID_HANDLE);
    if (info == nullptr || length < sizeof(MEMORY_BASIC_INFORMATION)) return FailSize(ERROR_BAD_LENGTH);
    const DWORD64 a = reinterpret_cast<DWORD64>(address);
    const std::vector<Region> space = AddressSpace(r, false, false);
    // Just the layout is needed here, so the space was built without file contents. An address
    // that matches no region and one in a recorded free region both take the free branch.
    auto it = std::find_if(space.begin(), space.end(), [a](const Region& x) { return x.Contains(a); });
    MEMORY_BASIC_INFORMATION m{};
    if (it == space.end() || it->state == MEM_FREE) {
      // Free memory reaches up to the next region (or the top of the application space), so a
      // walk over the address space steps over a gap in one query, as on Windows.
      const DWORD64 from = a & ~(kPage - 1);
      // Above the application top there is no upper limit to aim for, so the answer is one page.
      // That keeps RegionSize above zero, and a walk that adds it still moves forward.
      DWORD64 to = from < kApplicationTop ? kApplicationTop : from + kPage;
      for (const Region& x : space) {
        // Regions are unsorted, so the whole list is scanned for the nearest base above `from`.
        // With the next region at 0x400000, a query at 0x3F1234 reports base 0x3F1000 and size
        // 0xF000.
        if (x.base > from && x.base < to) to = x.base;
      }
      m.BaseAddress = reinterpret_cast<PVOID>(from);
      m.RegionSize = static_cast<SIZE_T>(to - from);
      m.State = MEM_FREE;
      m.Protect = PAGE_NOACCESS;
    } else {
      m.BaseAddress = reinterpret_cast<PVOID>(a & ~(kPage - 1));
      m.AllocationBase = reinterpret_cast<PVOID>(it->base);
      m.AllocationProtect = it->protect;
      // The size runs from the queried page, not from the region's start, so BaseAddress +
      // RegionSize is the region's end. In a region at 0x400000 of size 0x3000, a query at
      // 0x401234 gives base 0x401000 and size 0x2000.
      m.RegionSize = static_cast<SIZE_T>(it->base + it->size - (a & ~(kPage - 1)));
      m.State = it->state;
      m.Protect = it->state == MEM_COMMIT ? it->protect : 0;
      m.Type = it->type;
    }
    *info = m;
    return sizeof(MEMORY_BASIC_INFORMATION);
  }

  DWORD GetMappedFileNameW(HANDLE process, LPVOID address, LPWSTR name, DWORD size) override {
    ProcessRecord r;
    if (!ProcessRecordOfHandle(process, &r)) return FailDword(ERROR_INVALID_HANDLE);
    const ModuleRecord* m = ModuleAt(r, reinterpret_cast<DWORD64>(address));
    if (m == nullptr) return FailDword(ERROR_INVALID_PARAMETER);
    return CopyName(DevicePath(m->path), name, size);
  }

  BOOL EnumProcessModules(HANDLE process, HMODULE* modules, DWORD bytes, DWORD* needed) override {
    ProcessRecord r;
    if (!ProcessRecordOfHandle(process, &r)) return FailBool(ERROR_INVALID_HANDLE);
    if (needed == nullptr) return FailBool(ERROR_INVALID_PARAMETER);
    *needed = static_cast<DWORD>(r.modules.size() * sizeof(HMODULE));
    // Room is counted in whole handles, and a null array asks for the size alone. A short array is
    // filled as far as it goes and the call still succeeds; the caller compares `needed` with its
    // own size to notice.
    const std::size_t room = modules == nullptr ? 0 : bytes / sizeof(HMODULE);
    for (std::size_t i = 0; i < r.modules.size() && i < room; ++i) {
      modules[i] = reinterpret_cast<HMODULE>(static_cast<std::uintptr_t>(r.modules[i].base));
    }
    return TRUE;
  }

  BOOL GetModuleInformation(HANDLE process, HMODULE module, MODULEINFO* info, DWORD bytes) override {
    ProcessRecord r;
    if (!ProcessRecordOfHandle(process, &r)) return FailBool(ERROR_INVALID_HANDLE);
    if (info == nullptr || bytes < sizeof(MODULEINFO)) return FailBool(ERROR_INSUFFICIENT_BUFFER);
    const ModuleRecord* m = ModuleBased(r, module);
    if (m == nullptr) return FailBool(ERROR_INVALID_HANDLE);
    info->lpBaseOfDll = reinterpret_cast<LPVOID>(m->base);
    // This is the recorded size as it stands, without the page rounding that the address space
    // applies.
    info->SizeOfImage = m->size;
    info->EntryPoint = nullptr;
    return TRUE;
  }

  DWORD GetModuleFileNameExW(HANDLE process, HMODULE module, LPWSTR name, DWORD size) override {
    ProcessRecord r;
    if (!ProcessRecordOfHandle(process, &r)) return FailDword(ERROR_INVALID_HANDLE);
    // A null module means the process's own image. The path is returned in drive form here,
    // whereas GetProcessImageFileNameW converts the same path to device form.
    if (module == nullptr) {
      if (r.image_path.empty()) return FailDword(ERROR_INVALID_HANDLE);
      return CopyName(r.image_path, name, size);
    }
    const ModuleRecord* m = ModuleBased(r, module);
    if (m == nullptr) return FailDword(ERROR_INVALID_HANDLE);
    return CopyName(m->path, name, size);
  }

  DWORD GetProcessImageFileNameW(HANDLE process, LPWSTR name, DWORD size) override {
    ProcessRecord r;
    if (!ProcessRecordOfHandle(process, &r)) return FailDword(ERROR_INVALID_HANDLE);
    if (r.image_path.empty()) return FailDword(ERROR_INVALID_HANDLE);
    return CopyName(DevicePath(r.image_path), name, size);
  }

  // Searches the threads of every process in a snapshot; the requested access and inheritance are
  // ignored. Id 0 is refused even if a record carries it. Each successful call makes a new object,
  // but handles to the same thread id share one suspend count.
  HANDLE OpenThread(DWORD, BOOL, DWORD thread_id) override {
    for (const ProcessRecord& p : MachineProcesses(machine_).Snapshot()) {
      for (const ThreadRecord& t : p.threads) {
        if (t.thread_id == thread_id && thread_id != 0) {
          return machine_.handles().Insert(std::make_shared<ThreadObject>(p, t));
        }
      }
    }
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }

  DWORD SuspendThread(HANDLE thread) override { return AdjustSuspend(thread, +1); }
  DWORD ResumeThread(HANDLE thread) override { return AdjustSuspend(thread, -1); }

  BOOL GetThreadContext(HANDLE thread, CONTEXT* context) override {
    auto t = machine_.handles().GetAs<ThreadObject>(thread);
    if (!t) return FailBool(ERROR_INVALID_HANDLE);
    if (context == nullptr) return FailBool(ERROR_INVALID_PARAMETER);
    {
      std::lock_guard<std::mutex> hold(mu_);
      // A running thread has no stable context, so the call fails unless the count is above zero.
      // Suspending through another handle to the same thread also satisfies this.
      if (suspended_[t->thread.thread_id] == 0) return FailBool(ERROR_GEN_FAILURE);
    }
    const std::uint64_t pc = t->thread.frames.empty() ? t->thread.start_address : t->thread.frames.front();
    context->Eip = static_cast<DWORD>(pc);
    // Ebp is set to kStackTop, the position before the first frame. A caller that copies it into
    // AddrFrame makes StackWalk64 return frame 0 first. Of the context, just Eip, Ebp and Esp are
    // written.
    context->Ebp = static_cast<DWORD>(FrameAddress(-1));
    context->Esp = static_cast<DWORD>(FrameAddress(-1) - 0x10);
    return TRUE;
  }

  NTSTATUS NtQueryInformationThread(HANDLE thread, ULONG info_class, PVOID info, ULONG length,
                                    ULONG* return_length) override {
    auto t = machine_.handles().GetAs<ThreadObject>(thread);
    if (!t) return STATUS_INVALID_HANDLE;
    if (info_class != ThreadQuerySetWin32StartAddress) return STATUS_INVALID_INFO_CLASS;
    if (info == nullptr || length != sizeof(ULONG_PTR)) return STATUS_INFO_LENGTH_MISMATCH;
    const ULONG_PTR start = t->thread.start_address;
    std::memcpy(info, &start, sizeof(start));
    if (return_length != nullptr) *return_length = sizeof(start);
    return STATUS_SUCCESS;
  }

  // Keeps no state between calls: the position comes from AddrFrame, which each successful step
  // moves down by one frame. Starting at 0x7FFE0000, the first call yields frame 0 and stores
  // 0x7FFDFFE0, from which the next call computes index 1. The caller must pass the same
  // STACKFRAME64 back unchanged.
  BOOL StackWalk64(DWORD machine_type, HANDLE process, HANDLE thread, STACKFRAME64* frame, PVOID,
                   PREAD_PROCESS_MEMORY_ROUTINE64, PFUNCTION_TABLE_ACCESS_ROUTINE64 function_table_access,
                   PGET_MODULE_BASE_ROUTINE64 get_module_base, PTRANSLATE_ADDRESS_ROUTINE64) override {
    auto t = machine_.handles().GetAs<ThreadObject>(thread);
    if (!t || frame == nullptr || machine_type != IMAGE_FILE_MACHINE_I386) return FailBool(ERROR_INVALID_PARAMETER);
    const std::vector<std::uint64_t>& frames = t->thread.frames;
    const DWORD64 at = frame->AddrFrame.Offset;
    // Rejects positions that are not on the made-up stack. The upper bound is tested first because
    // the unsigned subtraction would wrap for an address above the top.
    if (at > kStackTop || (kStackTop - at) % kFrameStep != 0) return FailBool(ERROR_INVALID_ADDRESS);
    const std::size_t next = static_cast<std::size_t>((kStackTop - at) / kFrameStep);  // the frame after `at`
    if (next >= frames.size()) return FailBool(ERROR_NO_MORE_ITEMS);
    // The real walker asks the two routines about each program counter; so does this one.
    if (function_table_access != nullptr) frame->FuncTableEntry = function_table_access(process, frames[next]);
    // The result is not used; the call is made for the sake of the caller's routine, which sees
    // each program counter.
    if (get_module_base != nullptr) get_module_base(process, frames[next]);
    frame->AddrPC = {frames[next], 0, AddrModeFlat};
    frame->AddrFrame = {FrameAddress(static_cast<std::int64_t>(next)), 0, AddrModeFlat};
    frame->AddrStack = {FrameAddress(static_cast<std::int64_t>(next)) - 0x10, 0, AddrModeFlat};
    // The return address is the next frame's program counter, or 0 on the last frame. The call
    // after that one fails with ERROR_NO_MORE_ITEMS.
    frame->AddrReturn = {next + 1 < frames.size() ? frames[next + 1] : 0, 0, AddrModeFlat};
    return TRUE;
  }

  PVOID SymFunctionTableAccess64(HANDLE process, DWORD64 address) override {
    // Being static, it stays valid after the call returns, and the same address serves every
    // module.
    static int entry = 0;  // a function-table entry the walker only tests for null
    ProcessRecord r;
    if (!ProcessRecordOfHandle(process, &r)) return nullptr;
    return ModuleAt(r, address) != nullptr ? &entry : nullptr;
  }

  DWORD64 SymGetModuleBase64(HANDLE process, DWORD64 address) override {
    ProcessRecord r;
    if (!ProcessRecordOfHandle(process, &r)) return 0;
    const ModuleRecord* m = ModuleAt(r, address);
    return m == nullptr ? 0 : m->base;
  }

 private:
  static SIZE_T FailSize(DWORD e) {
    SetLastError(e);
    return 0;
  }
  static DWORD FailDword(DWORD e) {
    SetLastError(e);
    return 0;
  }
  static BOOL FailBool(DWORD e) {
    SetLastError(e);
    return FALSE;
  }
  // The result points into `r`, so the caller must keep its record alive while using it. Any
  // address within the module's page-rounded size matches, unlike ModuleBased, which accepts the
  // exact base alone.
  static const ModuleRecord* ModuleAt(const ProcessRecord& r, DWORD64 a) {
    for (const ModuleRecord& m : r.modules) {
      if (a >= m.base && a - m.base < RoundUp(m.size == 0 ? kPage : m.size)) return &m;
    }
    return nullptr;
  }
  static const ModuleRecord* ModuleBased(const ProcessRecord& r, HMODULE module) {
    const DWORD64 base = reinterpret_cast<DWORD64>(module);
    for (const ModuleRecord& m : r.modules) {
      if (m.base == base) return &m;
    }
    return nullptr;
  }

  NTSTATUS BasicInformation(HANDLE process, ULONG info_class, PVOID info, ULONG length, ULONG* return_length,
                            bool wide) {
    ProcessRecord r;
    if (!ProcessRecordOfHandle(process, &r)) return STATUS_INVALID_HANDLE;
    if (info_class != ProcessBasicInformation) return STATUS_INVALID_INFO_CLASS;
    // Six pointer-sized fields: 6 * 4 = 24 or 6 * 8 = 48. The length must match exactly, so a
    // 32-bit structure is refused by the 64-bit call and the other way round.
    const ULONG size = wide ? 48 : 24;
    if (info == nullptr || length != size) return STATUS_INFO_LENGTH_MISMATCH;
    std::vector<BYTE> b(size);
    const std::size_t w = wide ? 8 : 4;
    // Offsets are multiples of the field width, so one set of lines serves both layouts: the
    // process id lands at 16 or at 32. The fields not written stay zero from the vector's
    // construction.
    Put(b, w, wide ? kPeb64Address : kPeb32Address, w);  // PebBaseAddress
    Put(b, 4 * w, r.process_id, w);                      // UniqueProcessId
    Put(b, 5 * w, r.parent_process_id, w);               // InheritedFromUniqueProcessId
    std::memcpy(info, b.data(), size);
    if (return_length != nullptr) *return_length = size;
    return STATUS_SUCCESS;
  }

  NTSTATUS Read(HANDLE process, DWORD64 base, PVOID buffer, DWORD64 size, DWORD64* done, bool wide) {
    ProcessRecord r;
    if (!ProcessRecordOfHandle(process, &r)) return STATUS_INVALID_HANDLE;
    if (buffer == nullptr && size != 0) return STATUS_ACCESS_VIOLATION;
    *done = ReadSpace(AddressSpace(r, wide, true), base, static_cast<BYTE*>(buffer), size);
    // Reading zero bytes succeeds at any address, and this test must come before the one for zero
    // bytes copied, which would otherwise call it a violation.
    if (*done == size) return STATUS_SUCCESS;
    return *done == 0 ? STATUS_ACCESS_VIOLATION : STATUS_PARTIAL_COPY;
  }

  // Returns the count before the change, or -1 as a DWORD for a bad handle. Two suspends return 0
  // and 1, and a resume then returns 2 and leaves 1. Resuming a thread whose count is 0 returns 0
  // and changes nothing.
  DWORD AdjustSuspend(HANDLE thread, int step) {
    auto t = machine_.handles().GetAs<ThreadObject>(thread);
    if (!t) {
      SetLastError(ERROR_INVALID_HANDLE);
      return static_cast<DWORD>(-1);
    }
    std::lock_guard<std::mutex> hold(mu_);
    DWORD& count = suspended_[t->thread.thread_id];
    const DWORD previous = count;
    if (step > 0) ++count;
    if (step < 0 && count > 0) --count;
    return previous;
  }

  Machine& machine_;
  std::mutex mu_;
  // Keyed by thread id rather than by handle, so a count outlives the handle that raised it.
  // Guarded by mu_.
  std::map<DWORD, DWORD> suspended_;  // thread id -> suspend count
};

SimProcessMemory& Sim(Machine& m) { return m.Part<SimProcessMemory>("process_memory"); }
// Looked up on each call, so a changed override or current machine takes effect with the next
// call.
ProcessMemory& Active() { return MachineProcessMemory(CurrentMachine()); }

// The calls that callers find by name in the built-in modules.
const bool kExportsAdded = [] {
  // The exported addresses are those of the free functions below, so a caller that finds them by
  // name still passes through Active() and any override.
  AddBuiltinExport(u"ntdll.dll", "NtQueryInformationProcess", ExportOf(&NtQueryInformationProcess));
  AddBuiltinExport(u"ntdll.dll", "NtReadVirtualMemory", ExportOf(&NtReadVirtualMemory));
  AddBuiltinExport(u"ntdll.dll", "NtWow64QueryInformationProcess64", ExportOf(&NtWow64QueryInformationProcess64));
  AddBuiltinExport(u"ntdll.dll", "NtWow64ReadVirtualMemory64", ExportOf(&NtWow64ReadVirtualMemory64));
  AddBuiltinExport(u"ntdll.dll", "NtQueryInformationThread", ExportOf(&NtQueryInformationThread));
  return true;
}();

}  // namespace

ProcessMemory& MachineProcessMemory(Machine& m) {
  SimProcessMemory& sim = Sim(m);
  return sim.override_ != nullptr ? *sim.override_ : sim;
}
// Passing null returns the machine to its simulation.
void SetProcessMemoryOverride(Machine& m, ProcessMemory* memory) { Sim(m).override_ = memory; }

NTSTATUS NtQueryInformationProcess(HANDLE p, ULONG c, PVOID i, ULONG l, ULONG* r) {
  return Active().NtQueryInformationProcess(p, c, i, l, r);
}
NTSTATUS NtReadVirtualMemory(HANDLE p, PVOID b, PVOID buf, SIZE_T s, SIZE_T* r) {
  return Active().NtReadVirtualMemory(p, b, buf, s, r);
}
NTSTATUS NtWow64QueryInformationProcess64(HANDLE p, ULONG c, PVOID i, ULONG l, ULONG* r) {
  return Active().NtWow64QueryInformationProcess64(p, c, i, l, r);
}
NTSTATUS NtWow64ReadVirtualMemory64(HANDLE p, DWORD64 b, PVOID buf, DWORD64 s, DWORD64* r) {
  return Active().NtWow64ReadVirtualMemory64(p, b, buf, s, r);
}
BOOL ReadProcessMemory(HANDLE p, LPCVOID b, LPVOID buf, SIZE_T s, SIZE_T* r) {
  return Active().ReadProcessMemory(p, b, buf, s, r);
}
SIZE_T VirtualQueryEx(HANDLE p, LPCVOID a, MEMORY_BASIC_INFORMATION* i, SIZE_T l) {
  return Active().VirtualQueryEx(p, a, i, l);
}
DWORD GetMappedFileNameW(HANDLE p, LPVOID a, LPWSTR n, DWORD s) { return Active().GetMappedFileNameW(p, a, n, s); }
BOOL EnumProcessModules(HANDLE p, HMODULE* m, DWORD b, DWORD* n) { return Active().EnumProcessModules(p, m, b, n); }
BOOL GetModuleInformation(HANDLE p, HMODULE m, MODULEINFO* i, DWORD b) {
  return Active().GetModuleInformation(p, m, i, b);
}
DWORD GetModuleFileNameExW(HANDLE p, HMODULE m, LPWSTR n, DWORD s) { return Active().GetModuleFileNameExW(p, m, n, s); }
DWORD GetProcessImageFileNameW(HANDLE p, LPWSTR n, DWORD s) { return Active().GetProcessImageFileNameW(p, n, s); }
HANDLE OpenThread(DWORD a, BOOL i, DWORD id) { return Active().OpenThread(a, i, id); }
DWORD SuspendThread(HANDLE t) { return Active().SuspendThread(t); }
DWORD ResumeThread(HANDLE t) { return Active().ResumeThread(t); }
BOOL GetThreadContext(HANDLE t, CONTEXT* c) { return Active().GetThreadContext(t, c); }
NTSTATUS NtQueryInformationThread(HANDLE t, ULONG c, PVOID i, ULONG l, ULONG* r) {
  return Active().NtQueryInformationThread(t, c, i, l, r);
}
BOOL StackWalk64(DWORD m, HANDLE p, HANDLE t, STACKFRAME64* f, PVOID c, PREAD_PROCESS_MEMORY_ROUTINE64 r,
                 PFUNCTION_TABLE_ACCESS_ROUTINE64 fa, PGET_MODULE_BASE_ROUTINE64 mb, PTRANSLATE_ADDRESS_ROUTINE64 tr) {
  return Active().StackWalk64(m, p, t, f, c, r, fa, mb, tr);
}
PVOID SymFunctionTableAccess64(HANDLE p, DWORD64 a) { return Active().SymFunctionTableAccess64(p, a); }
DWORD64 SymGetModuleBase64(HANDLE p, DWORD64 a) { return Active().SymGetModuleBase64(p, a); }

}  // namespace win
