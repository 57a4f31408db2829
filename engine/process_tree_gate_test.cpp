// The process tree comes into Start only when a driver reported version 6 or later at its load.
// The reported version is a process-wide word that every kernel-protect load writes, so these
// cases have a test program of their own.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "drivers/driver_mgr.h"
#include "drivers/rkkplib.h"
#include "engine/bulwark.h"
#include "platform/kernel/kernel_protect_driver.h"
#include "platform/win/machine.h"

namespace {

class ProcessTreeGate : public ::testing::TestWithParam<std::uint32_t> {
 protected:
  void SetUp() override {
    simkernel::DriverSettings settings;
    settings.driver_version = GetParam();
    driver_ = simkernel::KernelProtectDriver::Install(*machine_, settings);
    engine_ = std::make_unique<CBulwark>();
    engine_->SetLifecycleObserver(&Observe, this);
    // The real kernel-protect client, loading the simulated driver, is the manager's one client.
    engine_->SetDriverMgrFactory([](void*) { return new CDriverMgr(1, {{1, new RKKPLIB(1)}}); }, nullptr);
  }

  static void Observe(void* context, const char* step) {
    static_cast<ProcessTreeGate*>(context)->steps_.push_back(step);
  }

  win::ScopedMachine machine_;
  std::shared_ptr<simkernel::KernelProtectDriver> driver_;
  std::unique_ptr<CBulwark> engine_;
  std::vector<std::string> steps_;
};

TEST_P(ProcessTreeGate, TheTreeIsInitialisedFromDriverVersionSix) {
  ASSERT_EQ(engine_->Init(), 1);
  ASSERT_EQ(engine_->Start(), 1);
  EXPECT_EQ(ReportedKernelProtectDriverVersion(), GetParam());
  const bool initialised = std::find(steps_.begin(), steps_.end(), "CHipsProcessTree::Init") != steps_.end();
  EXPECT_EQ(initialised, GetParam() >= 6);
  EXPECT_EQ(engine_->Stop(), 1);
  EXPECT_EQ(engine_->UnInit(), 1);
}

INSTANTIATE_TEST_SUITE_P(DriverVersions, ProcessTreeGate, ::testing::Values(5u, 6u, 7u));

}  // namespace
