#include "platform/win/process_memory.h"

#include <cstring>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/win/files.h"
#include "platform/win/handles.h"
#include "platform/win/machine.h"
#include "platform/win/os_version.h"
#include "platform/win/pe_test_image.h"
#include "platform/win/processes.h"

namespace {

std::uint64_t Load(const std::uint8_t* b, std::size_t width) {
  std::uint64_t v = 0;
  for (std::size_t i = 0; i < width; ++i) v |= static_cast<std::uint64_t>(b[i]) << (8 * i);
  return v;
}

class ProcessMemoryTest : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    machine->os().is_64bit = GetParam();
    win::ProcessRecord r;
    r.process_id = 2000;
    r.parent_process_id = 1500;
    r.image_path = u"C:\\Apps\\app.exe";
    r.command_line = u"app.exe -x";
    r.window_title = u"Title";
    r.current_directory = u"C:\\Docs\\";
    r.modules = {{u"C:\\Apps\\app.exe", 0x400000, 0x3000}};
    r.regions = {{0x30000000, 0x2000, win::MEM_RESERVE, win::MEM_PRIVATE}};
    r.threads = {{3000, 0x401000, {0x401010, 0x401020}}};
    win::MachineProcesses(*machine).Add(r);
    win::CreateDirectoryW(u"C:\\Apps", nullptr);
    const std::vector<std::uint8_t> image = pe_testing::PeImage({});
    const win::HANDLE f = win::CreateFileW(u"C:\\Apps\\app.exe", win::GENERIC_WRITE, 0, nullptr, win::CREATE_ALWAYS,
                                           win::FILE_ATTRIBUTE_NORMAL, nullptr);
    win::DWORD written = 0;
    win::WriteFile(f, image.data(), static_cast<win::DWORD>(image.size()), &written, nullptr);
    win::CloseHandle(f);
    process = win::OpenProcess(win::PROCESS_QUERY_INFORMATION | win::PROCESS_VM_READ, win::FALSE, 2000);
    ASSERT_NE(process, nullptr);
  }
  void TearDown() override { win::CloseHandle(process); }

  win::ScopedMachine machine;
  win::HANDLE process = nullptr;
};

// Reads through the road of this machine: the WOW64 pair on 64-bit Windows, the native pair
// otherwise. Layout facts: PEB's block pointer, the block's strings at their Windows offsets.
TEST_P(ProcessMemoryTest, ThePebAndBlockLieAtTheWindowsOffsets) {
  const bool wide = GetParam();
  const std::size_t w = wide ? 8 : 4;
  std::uint8_t info[48] = {};
  const win::ULONG length = wide ? 48 : 24;
  win::ULONG returned = 0;
  const auto query = wide ? &win::NtWow64QueryInformationProcess64 : &win::NtQueryInformationProcess;
  ASSERT_EQ(query(process, win::ProcessBasicInformation, info, length, &returned), win::STATUS_SUCCESS);
  EXPECT_EQ(returned, length);
  EXPECT_EQ(query(process, win::ProcessBasicInformation, info, length - 1, nullptr), win::STATUS_INFO_LENGTH_MISMATCH);
  const std::uint64_t peb = Load(info + w, w);
  EXPECT_EQ(peb, wide ? win::kPeb64Address : win::kPeb32Address);
  EXPECT_EQ(Load(info + 4 * w, w), 2000u);
  EXPECT_EQ(Load(info + 5 * w, w), 1500u);

  auto read = [&](std::uint64_t at, void* out, std::uint64_t size) {
    if (wide) {
      win::DWORD64 n = 0;
      return win::NtWow64ReadVirtualMemory64(process, at, out, size, &n);
    }
    win::SIZE_T n = 0;
    return win::NtReadVirtualMemory(process, reinterpret_cast<win::PVOID>(at), out, size, &n);
  };
  std::uint8_t peb_bytes[0x30] = {};
  ASSERT_EQ(read(peb, peb_bytes, sizeof(peb_bytes)), win::STATUS_SUCCESS);
  const std::uint64_t block = Load(peb_bytes + (wide ? 0x20 : 0x10), w);
  EXPECT_EQ(Load(peb_bytes + (wide ? 0x10 : 0x08), w), 0x400000u);  // ImageBaseAddress
  std::uint8_t params[240] = {};
  ASSERT_EQ(read(block, params, wide ? 240 : 144), win::STATUS_SUCCESS);
  const struct {
    std::size_t offset;
    std::u16string text;
  } strings[] = {{wide ? 0x70u : 0x40u, u"app.exe -x"}, {wide ? 0xB0u : 0x70u, u"Title"},
                 {wide ? 0x38u : 0x24u, u"C:\\Docs\\"}, {wide ? 0x60u : 0x38u, u"C:\\Apps\\app.exe"}};
  for (const auto& s : strings) {
    const std::uint64_t bytes = Load(params + s.offset, 2);
    EXPECT_EQ(bytes, s.text.size() * 2);
    EXPECT_EQ(Load(params + s.offset + 2, 2), bytes + 2);  // MaximumLength
    std::u16string text(bytes / 2, u'\0');
    ASSERT_EQ(read(Load(params + s.offset + w, w), text.data(), bytes), win::STATUS_SUCCESS);
    EXPECT_EQ(text, s.text);
  }
  EXPECT_EQ(read(0x30000000, params, 4), win::STATUS_ACCESS_VIOLATION);  // reserved, not committed
}

TEST_P(ProcessMemoryTest, ModulesShowTheirFilesHeadersAndRegionsTheirState) {
  win::MEMORY_BASIC_INFORMATION m{};
  ASSERT_EQ(win::VirtualQueryEx(process, reinterpret_cast<win::LPCVOID>(0x401234), &m, sizeof(m)), sizeof(m));
  EXPECT_EQ(m.State, win::MEM_COMMIT);
  EXPECT_EQ(m.Type, win::MEM_IMAGE);
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(m.AllocationBase), 0x400000u);
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(m.BaseAddress), 0x401000u);
  ASSERT_EQ(win::VirtualQueryEx(process, reinterpret_cast<win::LPCVOID>(0x30001000), &m, sizeof(m)), sizeof(m));
  EXPECT_EQ(m.State, win::MEM_RESERVE);
  ASSERT_EQ(win::VirtualQueryEx(process, reinterpret_cast<win::LPCVOID>(0x50000000), &m, sizeof(m)), sizeof(m));
  EXPECT_EQ(m.State, win::MEM_FREE);
  // A free gap is answered whole: up to the next region (here the PEB), or the application top.
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(m.BaseAddress) + m.RegionSize, win::kPeb32Address);
  ASSERT_EQ(win::VirtualQueryEx(process, reinterpret_cast<win::LPCVOID>(0x7FFE5000), &m, sizeof(m)), sizeof(m));
  EXPECT_EQ(m.State, win::MEM_FREE);
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(m.BaseAddress) + m.RegionSize, win::kMaximumApplicationAddress + 1);

  std::uint8_t head[2] = {};
  win::SIZE_T n = 0;
  ASSERT_TRUE(win::ReadProcessMemory(process, reinterpret_cast<win::LPCVOID>(0x400000), head, 2, &n));
  EXPECT_EQ(head[0], 'M');
  EXPECT_EQ(head[1], 'Z');
  EXPECT_FALSE(win::ReadProcessMemory(process, reinterpret_cast<win::LPCVOID>(0x402FFF), head, 2, &n));  // leaves
  EXPECT_EQ(n, 1u);

  char16_t name[64] = {};
  EXPECT_GT(win::GetMappedFileNameW(process, reinterpret_cast<win::LPVOID>(0x400010), name, 64), 0u);
  EXPECT_EQ(std::u16string(name), u"\\Device\\HarddiskVolume1\\Apps\\app.exe");
  EXPECT_EQ(win::GetMappedFileNameW(process, reinterpret_cast<win::LPVOID>(0x50000000), name, 64), 0u);
  EXPECT_GT(win::GetProcessImageFileNameW(process, name, 64), 0u);
  EXPECT_EQ(std::u16string(name), u"\\Device\\HarddiskVolume1\\Apps\\app.exe");

  EXPECT_EQ(win::GetModuleFileNameExW(process, nullptr, name, 64), 15u);
  EXPECT_EQ(std::u16string(name), u"C:\\Apps\\app.exe");
  EXPECT_EQ(win::GetModuleFileNameExW(process, nullptr, name, 8), 7u);  // cut and terminated
  EXPECT_EQ(std::u16string(name), u"C:\\Apps");
  EXPECT_EQ(win::GetModuleFileNameExW(process, reinterpret_cast<win::HMODULE>(0x12340000), name, 64), 0u);

  win::HMODULE modules[4] = {};
  win::DWORD needed = 0;
  ASSERT_TRUE(win::EnumProcessModules(process, modules, sizeof(modules), &needed));
  EXPECT_EQ(needed, sizeof(win::HMODULE));
  win::MODULEINFO info{};
  ASSERT_TRUE(win::GetModuleInformation(process, modules[0], &info, sizeof(info)));
  EXPECT_EQ(info.SizeOfImage, 0x3000u);
}

TEST_P(ProcessMemoryTest, ThreadsAreSuspendedAndWalkedOverTheirRecordedFrames) {
  const win::HANDLE thread = win::OpenThread(win::THREAD_QUERY_INFORMATION, win::FALSE, 3000);
  ASSERT_NE(thread, nullptr);
  EXPECT_EQ(win::OpenThread(0, win::FALSE, 3999), nullptr);
  win::ULONG_PTR start = 0;
  ASSERT_EQ(win::NtQueryInformationThread(thread, win::ThreadQuerySetWin32StartAddress, &start, sizeof(start), nullptr),
            win::STATUS_SUCCESS);
  EXPECT_EQ(start, 0x401000u);
  win::CONTEXT context{};
  EXPECT_FALSE(win::GetThreadContext(thread, &context));  // running
  EXPECT_EQ(win::SuspendThread(thread), 0u);
  ASSERT_TRUE(win::GetThreadContext(thread, &context));
  EXPECT_EQ(win::ResumeThread(thread), 1u);
  EXPECT_EQ(context.Eip, 0x401010u);

  win::STACKFRAME64 frame{};
  frame.AddrPC.Offset = context.Eip;
  frame.AddrFrame.Offset = context.Ebp;
  frame.AddrStack.Offset = context.Esp;
  std::vector<std::uint64_t> pcs;
  while (win::StackWalk64(win::IMAGE_FILE_MACHINE_I386, process, thread, &frame, &context, nullptr,
                          &win::SymFunctionTableAccess64, &win::SymGetModuleBase64, nullptr)) {
    pcs.push_back(frame.AddrPC.Offset);
    EXPECT_NE(frame.AddrFrame.Offset, 0u);
  }
  EXPECT_EQ(pcs, (std::vector<std::uint64_t>{0x401010, 0x401020}));
  EXPECT_EQ(frame.AddrReturn.Offset, 0u);
  EXPECT_EQ(win::SymGetModuleBase64(process, 0x401020), 0x400000u);
  EXPECT_EQ(win::SymFunctionTableAccess64(process, 0x50000000), nullptr);
  frame = {};
  frame.AddrFrame.Offset = context.Ebp;
  EXPECT_FALSE(win::StackWalk64(0x8664, process, thread, &frame, &context, nullptr, nullptr, nullptr, nullptr));
  win::CloseHandle(thread);
}

INSTANTIATE_TEST_SUITE_P(Bits, ProcessMemoryTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Windows64" : "Windows32"; });

TEST(ProcessMemory, TheWow64PairIsMissingOn32BitWindowsAndAnOffsetBlockStaysOffsets) {
  win::ScopedMachine machine;
  win::ProcessRecord r;
  r.process_id = 2000;
  r.command_line = u"x";
  r.params_normalized = false;
  win::MachineProcesses(*machine).Add(r);
  const win::HANDLE process = win::OpenProcess(win::PROCESS_VM_READ, win::FALSE, 2000);
  std::uint8_t info[48] = {};
  EXPECT_EQ(win::NtWow64QueryInformationProcess64(process, 0, info, 48, nullptr), win::STATUS_NOT_IMPLEMENTED);
  std::uint8_t params[144] = {};
  win::SIZE_T n = 0;
  ASSERT_EQ(win::NtReadVirtualMemory(process, reinterpret_cast<win::PVOID>(win::kParams32Address), params, 144, &n),
            win::STATUS_SUCCESS);
  EXPECT_LT(Load(params + 0x44, 4), win::kParams32Address);  // an offset from the block
  EXPECT_EQ(Load(params + 8, 4) & 1, 0u);                    // not flagged as normalised
  win::CloseHandle(process);
}

TEST(ProcessMemory, TheProfileKeepsMemoryFactsAndOldEntriesLoadAsBefore) {
  win::ScopedMachine machine;
  win::Processes& table = win::MachineProcesses(*machine);
  table.LoadProfile(nlohmann::json::parse(R"([{"pid": 7, "image": "C:\\a.exe", "threads": [{"tid": 8, "start": 5}]}])"));
  win::ProcessRecord old;
  ASSERT_TRUE(table.Find(7, &old));
  EXPECT_TRUE(old.params_normalized);
  EXPECT_TRUE(old.modules.empty());

  table.LoadProfile(nlohmann::json::parse(R"([{"pid": 7, "threads": [{"tid": 8, "start": 5, "frames": [1, 2]}],
      "window_title": "T", "current_directory": "C:\\D\\", "params_normalized": false,
      "modules": [{"path": "C:\\a.exe", "base": 4194304, "size": 4096}],
      "regions": [{"base": 805306368, "size": 8192, "state": "reserve", "type": "mapped"}]}])"));
  nlohmann::json saved;
  table.SaveProfile(saved);
  win::Machine other;
  win::Processes& copy = win::MachineProcesses(other);
  copy.LoadProfile(saved);
  win::ProcessRecord back;
  ASSERT_TRUE(copy.Find(7, &back));
  EXPECT_EQ(back.window_title, u"T");
  EXPECT_EQ(back.current_directory, u"C:\\D\\");
  EXPECT_FALSE(back.params_normalized);
  ASSERT_EQ(back.threads.size(), 1u);
  EXPECT_EQ(back.threads[0].frames, (std::vector<std::uint64_t>{1, 2}));
  ASSERT_EQ(back.modules.size(), 1u);
  EXPECT_EQ(back.modules[0].base, 4194304u);
  ASSERT_EQ(back.regions.size(), 1u);
  EXPECT_EQ(back.regions[0].state, win::MEM_RESERVE);
  EXPECT_EQ(back.regions[0].type, win::MEM_MAPPED);
  EXPECT_ANY_THROW(copy.LoadProfile(nlohmann::json::parse(R"([{"pid": 7, "regions": [{"base": 1, "size": 1, "state": "gone"}]}])")));
}

}  // namespace
