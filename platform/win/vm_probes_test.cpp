// The virtual-machine probes: what the machine answers for the processor, the calls counted, and
// the profile section that gives the answers.
#include "platform/win/vm_probes.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/win/machine.h"

namespace win {
namespace {

TEST(VmProbesTest, TheMachineAnswersOnlyTheDocumentedCallsAndCountsEach) {
  ScopedMachine machine;
  DWORD answer = 0;
  // Bare hardware: the selector is 0 and both instructions fault.
  EXPECT_EQ(ReadLdtSelector(), 0);
  EXPECT_FALSE(CallVmwareBackdoor(kVmwareBackdoorMagic, kVmwareBackdoorGetVersion, kVmwareBackdoorPort, &answer));
  EXPECT_FALSE(CallVirtualPcGuest(1, &answer));

  machine->os().vm_probes.ldt_selector = 0x4848;
  machine->os().vm_probes.backdoor_answer = kVmwareBackdoorMagic;
  machine->os().vm_probes.virtual_pc_answer = 0;
  EXPECT_EQ(ReadLdtSelector(), 0x4848);
  EXPECT_TRUE(CallVmwareBackdoor(kVmwareBackdoorMagic, kVmwareBackdoorGetVersion, kVmwareBackdoorPort, &answer));
  EXPECT_EQ(answer, kVmwareBackdoorMagic);
  // Another port, magic value or command faults as well.
  EXPECT_FALSE(CallVmwareBackdoor(kVmwareBackdoorMagic, kVmwareBackdoorGetVersion, 0x5659, &answer));
  EXPECT_FALSE(CallVmwareBackdoor(0x1234, kVmwareBackdoorGetVersion, kVmwareBackdoorPort, &answer));
  EXPECT_FALSE(CallVmwareBackdoor(kVmwareBackdoorMagic, 11, kVmwareBackdoorPort, &answer));
  answer = 9;
  EXPECT_TRUE(CallVirtualPcGuest(1, &answer));
  EXPECT_EQ(answer, 0u);

  EXPECT_EQ(machine->vm_probe_counts().ldt_selector.load(), 2);
  EXPECT_EQ(machine->vm_probe_counts().backdoor.load(), 5);
  EXPECT_EQ(machine->vm_probe_counts().virtual_pc.load(), 2);
}

TEST(VmProbesTest, ProfileSectionGivesTheProbeInputs) {
  Machine scratch;  // its temporary folder holds the profile, and goes with it
  const std::filesystem::path dir = scratch.root();
  {
    std::ofstream(dir / "machine.json") << R"({"vm_probes": {"ldt_selector": 328, "backdoor_answer": 1447909480}})";
  }
  std::string error;
  auto machine = Machine::Load(dir, &error);
  ASSERT_TRUE(machine) << error;
  EXPECT_EQ(machine->os().vm_probes.ldt_selector, 328);
  EXPECT_EQ(machine->os().vm_probes.backdoor_answer, kVmwareBackdoorMagic);
  EXPECT_FALSE(machine->os().vm_probes.virtual_pc_answer);
  EXPECT_NE(machine->ProfileText().find("\"backdoor_answer\": 1447909480"), std::string::npos);
  {
    std::ofstream(dir / "machine.json") << R"({"vm_probes": [1]})";
  }
  EXPECT_FALSE(Machine::Load(dir, &error));
}

}  // namespace
}  // namespace win
