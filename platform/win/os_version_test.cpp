#include "platform/win/os_version.h"

#include <cstring>

#include <gtest/gtest.h>

#include "platform/win/handles.h"
#include "platform/win/last_error.h"
#include "platform/win/machine.h"
#include "platform/win/processes.h"
#include "platform/win/sync_objects.h"

namespace win {
namespace {

struct OsCase {
  const char* label;
  DWORD major, minor, build;
  bool is64;
  WORD sp_major;
  const char16_t* csd;
  DWORD version;  // what GetVersion packs
};

// The last column is worked out by hand, not by the code under test: 10.0 build 19045 is 0x4A65 in
// the high word, minor 0 in the second byte and major 0x0A in the lowest, so 0x4A65000A.
const OsCase kCases[] = {
    {"win7_sp1_32", 6, 1, 7601, false, 1, u"Service Pack 1", 0x1DB10106u},
    {"win7_sp1_64", 6, 1, 7601, true, 1, u"Service Pack 1", 0x1DB10106u},
    {"win8_32", 6, 2, 9200, false, 0, u"", 0x23F00206u},
    {"win8_64", 6, 2, 9200, true, 0, u"", 0x23F00206u},
    {"win81_32", 6, 3, 9600, false, 0, u"", 0x25800306u},
    {"win10_64", 10, 0, 19045, true, 0, u"", 0x4A65000Au},
    {"xp_sp3", 5, 1, 2600, false, 3, u"Service Pack 3", 0x0A280105u},
};

class OsVersionTest : public ::testing::TestWithParam<OsCase> {
 protected:
  // Sets only the facts that differ between rows. The product type stays at the machine's default,
  // which the test below expects to be 1.
  void SetUp() override {
    const OsCase& c = GetParam();
    OsFacts& os = machine_->os();
    os.major = c.major;
    os.minor = c.minor;
    os.build = c.build;
    os.is_64bit = c.is64;
    os.service_pack_major = c.sp_major;
    os.csd_version = c.csd;
  }
  ScopedMachine machine_;
};

TEST_P(OsVersionTest, ReportsTheMachinesFacts) {
  const OsCase& c = GetParam();
  OSVERSIONINFOEXW info;
  // Any field the call fails to write keeps its 0xAB bytes and fails its comparison.
  std::memset(&info, 0xAB, sizeof info);
  info.dwOSVersionInfoSize = 284;
  ASSERT_EQ(GetVersionExW(&info), TRUE);
  EXPECT_EQ(info.dwOSVersionInfoSize, 284u);
  EXPECT_EQ(info.dwMajorVersion, c.major);
  EXPECT_EQ(info.dwMinorVersion, c.minor);
  EXPECT_EQ(info.dwBuildNumber, c.build);
  EXPECT_EQ(info.dwPlatformId, 2u);
  // The array is read up to its first NUL, so this also proves the terminator was written over the
  // 0xAB filling.
  EXPECT_EQ(std::u16string(info.szCSDVersion), c.csd);
  EXPECT_EQ(info.wServicePackMajor, c.sp_major);
  EXPECT_EQ(info.wProductType, 1);
  EXPECT_EQ(GetVersion(), c.version);
  // 7 is neither TRUE nor FALSE, so an answer that was never stored cannot pass.
  BOOL wow64 = 7;
  ASSERT_EQ(IsWow64Process(GetCurrentProcess(), &wow64), TRUE);
  EXPECT_EQ(wow64, c.is64 ? TRUE : FALSE);

  // The basic record (276 bytes) gets the same answer and nothing past its end.
  OSVERSIONINFOEXW basic;
  std::memset(&basic, 0xAB, sizeof basic);
  basic.dwOSVersionInfoSize = 276;
  ASSERT_EQ(GetVersionExW(&basic), TRUE);
  EXPECT_EQ(basic.dwBuildNumber, c.build);
  // Two untouched filler bytes read as one WORD, proving that the call stopped at byte 276.
  EXPECT_EQ(basic.wServicePackMajor, 0xABABu);
  EXPECT_EQ(basic.wProductType, 0xAB);
}

// The labels become part of the test names, so they must be unique and hold only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Machines, OsVersionTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.label); });

TEST(OsVersion, FailingGetVersionExLeavesTheRecordAndTheOtherCalls) {
  ScopedMachine m;
  m->os().get_version_fails = true;
  m->os().is_64bit = true;
  OSVERSIONINFOEXW info;
  std::memset(&info, 0xAB, sizeof info);
  info.dwOSVersionInfoSize = 284;
  // Cleared first, so that the nonzero value checked below must come from the failing call.
  SetLastError(0);
  EXPECT_EQ(GetVersionExW(&info), FALSE);
  EXPECT_NE(GetLastError(), 0u);
  EXPECT_EQ(info.dwMajorVersion, 0xABABABABu);
  // get_version_fails affects GetVersionExW alone; GetVersion still reports the default machine's
  // major version, 6.
  EXPECT_EQ(GetVersion() & 0xFF, 6u);
  BOOL wow64 = FALSE;
  EXPECT_EQ(IsWow64Process(GetCurrentProcess(), &wow64), TRUE);
  EXPECT_EQ(wow64, TRUE);
}

TEST(OsVersion, NativeSystemInfoFollowsTheMachinesBitness) {
  for (const bool is_64bit : {false, true}) {
    win::ScopedMachine machine;
    machine->os().is_64bit = is_64bit;
    win::SYSTEM_INFO info;
    std::memset(&info, 0xCC, sizeof(info));
    win::GetNativeSystemInfo(&info);
    EXPECT_EQ(info.wProcessorArchitecture,
              is_64bit ? win::PROCESSOR_ARCHITECTURE_AMD64 : win::PROCESSOR_ARCHITECTURE_INTEL);
    EXPECT_EQ(info.dwPageSize, 0x1000u);
    EXPECT_EQ(info.dwAllocationGranularity, 0x10000u);
    EXPECT_GT(info.dwNumberOfProcessors, 0u);
    EXPECT_EQ(info.wReserved, 0);
  }
}

TEST(OsVersion, BadArgumentsFail) {
  ScopedMachine m;
  // 275 and 285 lie one byte outside the two accepted sizes, so a range check in place of the
  // exact comparison would be caught at its edges.
  for (DWORD size : {0u, 148u /* the ANSI record */, 275u, 285u}) {
    OSVERSIONINFOEXW info{};
    info.dwOSVersionInfoSize = size;
    SetLastError(0);
    EXPECT_EQ(GetVersionExW(&info), FALSE) << size;
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER) << size;
  }
  BOOL wow64 = FALSE;
  EXPECT_EQ(IsWow64Process(nullptr, &wow64), FALSE);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  // The pseudo handle is not null, so the call gets past its handle check and fails on the missing
  // result pointer.
  EXPECT_EQ(IsWow64Process(GetCurrentProcess(), nullptr), FALSE);
}

TEST(OsVersion, IsWow64ProcessAnswersPerProcessFromTheTable) {
  struct Case {
    bool windows_64bit;
    bool record_wow64;
    bool own_process;  // the handle names the engine's own process
    BOOL expected;
  } cases[] = {
      {true, true, false, TRUE},   // a 32-bit program on 64-bit Windows
      {true, false, false, FALSE},  // a native 64-bit program
      {false, true, false, FALSE},  // 32-bit Windows has no WOW64, whatever a record says
      {true, false, true, TRUE},   // the engine is the 32-bit program whatever its record says
      {false, true, true, FALSE},
  };
  for (const Case& c : cases) {
    // A new machine for each row keeps one row's process record from answering for the next.
    ScopedMachine m;
    m->os().is_64bit = c.windows_64bit;
    ProcessRecord r;
    r.process_id = c.own_process ? m->settings().current_process_id : 700;
    r.image_path = u"C:\\app.exe";
    r.wow64 = c.record_wow64;
    // The record has to be in the table before OpenProcess can find its id.
    ASSERT_TRUE(MachineProcesses(*m).Add(r));
    HANDLE h = OpenProcess(PROCESS_QUERY_INFORMATION, FALSE, r.process_id);
    ASSERT_NE(h, nullptr);
    BOOL wow64 = 7;
    EXPECT_EQ(IsWow64Process(h, &wow64), TRUE);
    EXPECT_EQ(wow64, c.expected) << c.windows_64bit << c.record_wow64 << c.own_process;
    CloseHandle(h);
  }
}

TEST(OsVersion, IsWow64ProcessRefusesAHandleThatIsNoProcess) {
  ScopedMachine m;
  m->os().is_64bit = true;
  HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  ASSERT_NE(event, nullptr);
  BOOL wow64 = 7;
  SetLastError(0);
  EXPECT_EQ(IsWow64Process(event, &wow64), FALSE);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  // The result is stored only on success, so the preset 7 survives.
  EXPECT_EQ(wow64, 7);
  CloseHandle(event);
}

}  // namespace
}  // namespace win
