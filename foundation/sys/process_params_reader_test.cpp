#include "foundation/sys/process_params_reader.h"

#include <gtest/gtest.h>

#include "foundation/sys/sys_testing.h"
#include "platform/win/process_memory.h"

namespace {

using sys_testing::ProcessMachine;

struct Road {
  bool is_64bit;
  bool normalized;
};

class ParamsReaderRoads : public ::testing::TestWithParam<Road> {
 protected:
  ParamsReaderRoads() {
    m.Edit(ProcessMachine::kApp, [](win::ProcessRecord& r) { r.params_normalized = GetParam().normalized; });
  }
  ProcessMachine m{GetParam().is_64bit};
};

std::u16string Read(int (ProcessParamsReader::*get)(char16_t*, std::uint32_t*), ProcessParamsReader& r, int* result,
                    std::uint32_t* bytes) {
  char16_t buffer[260] = {};
  *result = (r.*get)(buffer, bytes);
  return buffer;
}

TEST_P(ParamsReaderRoads, ReadsTheThreeTextsOfTheBlock) {
  ProcessParamsReader reader;
  ASSERT_EQ(reader.Open(ProcessMachine::kApp), 1);
  int result = 0;
  std::uint32_t bytes = 0;
  EXPECT_EQ(Read(&ProcessParamsReader::GetCommandLine, reader, &result, &bytes),
            u"\"C:\\Apps\\app.exe\" --open C:\\Docs\\a.txt");
  EXPECT_EQ(result, 1);
  EXPECT_EQ(bytes, 2 * 38u);
  EXPECT_EQ(Read(&ProcessParamsReader::GetWindowTitle, reader, &result, &bytes), u"Report - App");
  EXPECT_EQ(result, 1);
  EXPECT_EQ(Read(&ProcessParamsReader::GetCurrentDirectory, reader, &result, &bytes), u"C:\\Docs\\");
  EXPECT_EQ(result, 1);
  EXPECT_EQ(bytes, 16u);
}

TEST_P(ParamsReaderRoads, TitlesUpTo518BytesAreRead) {
  struct Case {
    std::size_t units;
    int result;
  };
  for (const Case c : {Case{0, 1}, Case{259, 1}, Case{260, 0}, Case{300, 0}}) {
    const std::u16string title(c.units, u'T');
    m.Edit(ProcessMachine::kApp, [&title](win::ProcessRecord& r) { r.window_title = title; });
    ProcessParamsReader reader;
    ASSERT_EQ(reader.Open(ProcessMachine::kApp), 1);
    char16_t buffer[260];
    std::fill(std::begin(buffer), std::end(buffer), u'#');
    std::uint32_t bytes = 7;
    EXPECT_EQ(reader.GetWindowTitle(buffer, &bytes), c.result) << c.units;
    if (c.result == 1) {
      EXPECT_EQ(std::u16string(buffer), title);
      EXPECT_EQ(bytes, 2 * c.units);
    } else {
      EXPECT_EQ(bytes, 7u);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Layouts, ParamsReaderRoads,
                         ::testing::Values(Road{false, true}, Road{false, false}, Road{true, true}, Road{true, false}),
                         [](const auto& info) {
                           return std::string(info.param.is_64bit ? "Wow64" : "Native32") +
                                  (info.param.normalized ? "Normalized" : "Offsets");
                         });

// Reports an odd title length of 519 bytes in the parameter block, as a damaged process would.
class OddTitleLength : public win::ProcessMemoryWrapper {
 public:
  using ProcessMemoryWrapper::ProcessMemoryWrapper;
  win::NTSTATUS NtReadVirtualMemory(win::HANDLE p, win::PVOID base, win::PVOID buffer, win::SIZE_T size,
                                    win::SIZE_T* read) override {
    const win::NTSTATUS s = ProcessMemoryWrapper::NtReadVirtualMemory(p, base, buffer, size, read);
    if (reinterpret_cast<std::uintptr_t>(base) == win::kParams32Address && size >= 0x72) {
      static_cast<std::uint8_t*>(buffer)[0x70] = 519 & 0xFF;
      static_cast<std::uint8_t*>(buffer)[0x71] = 519 >> 8;
    }
    return s;
  }
};

TEST(ParamsReader, AnOddLengthIsRefusedAndAMissingProcessOpensNothing) {
  ProcessMachine m(false);
  m.Edit(ProcessMachine::kApp, [](win::ProcessRecord& r) { r.window_title = std::u16string(300, u'T'); });
  OddTitleLength odd(&win::MachineProcessMemory(*m.machine));
  win::SetProcessMemoryOverride(*m.machine, &odd);
  {
    ProcessParamsReader reader;
    ASSERT_EQ(reader.Open(ProcessMachine::kApp), 1);
    char16_t buffer[260] = {};
    std::uint32_t bytes = 0;
    EXPECT_EQ(reader.GetWindowTitle(buffer, &bytes), 0);
    EXPECT_EQ(reader.GetCommandLine(buffer, &bytes), 1);
  }
  win::SetProcessMemoryOverride(*m.machine, nullptr);

  ProcessParamsReader reader;
  char16_t buffer[260] = {};
  std::uint32_t bytes = 0;
  EXPECT_EQ(reader.GetCommandLine(buffer, &bytes), 0);  // nothing open yet
  EXPECT_EQ(reader.Open(4242), 0);
  EXPECT_EQ(reader.GetCommandLine(buffer, &bytes), 0);
  EXPECT_EQ(m.machine->handles().OpenCount(), 0u);
}

}  // namespace
