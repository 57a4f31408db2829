// The watchdog's time-out of the kernel-protect channel, taken from the machine profile's
// "engine" section when it sets a usable one.
#include <gtest/gtest.h>

#include "drivers/channel_settings.h"
#include "platform/win/machine_test_support.h"

namespace {

TEST(ChannelSettings, TheProfileShrinksTheWatchdogsTimeout) {
  struct Case {
    const char* engine_section;
    std::uint32_t timeout_ms;
  } cases[] = {
      {nullptr, 10000},
      {R"({"watchdog_timeout_ms": 750})", 750},
      {R"({"watchdog_timeout_ms": 0})", 10000},
      {R"({"watchdog_timeout_ms": -5})", 10000},
      {R"({"watchdog_timeout_ms": "750"})", 10000},
      {R"({"watchdog_timeout_ms": 5000000000})", 10000},
      {R"([750])", 10000},
  };
  for (const Case& c : cases) {
    win_testing::EngineSectionMachine machine(c.engine_section);
    ASSERT_TRUE(machine.loaded()) << machine.error();
    EXPECT_EQ(MachineKernelProtectSettings().watchdog_timeout_ms, c.timeout_ms)
        << (c.engine_section ? c.engine_section : "no section");
  }
}

}  // namespace
