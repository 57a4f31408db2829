// The watchdog's time-out of the kernel-protect channel, taken from the machine profile's
// "engine" section when it sets a usable one.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "drivers/channel_settings.h"
#include "platform/win/machine.h"

namespace {

namespace fs = std::filesystem;

TEST(ChannelSettings, TheProfileShrinksTheWatchdogsTimeout) {
  // A folder of its own: other builds of this tree may run the same test at the same time.
  std::string pattern = (fs::temp_directory_path() / "channel_settings_test_XXXXXX").string();
  ASSERT_NE(mkdtemp(pattern.data()), nullptr);
  const fs::path dir = pattern;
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
    fs::remove_all(dir);
    fs::create_directories(dir);
    std::ofstream(dir / "machine.json") << (c.engine_section ? std::string("{\"engine\": ") + c.engine_section + "}" : "{}");
    std::string error;
    auto machine = win::Machine::Load(dir, &error);
    ASSERT_TRUE(machine) << error;
    win::Machine* previous = win::SetCurrentMachine(machine.get());
    EXPECT_EQ(MachineKernelProtectSettings().watchdog_timeout_ms, c.timeout_ms)
        << (c.engine_section ? c.engine_section : "no section");
    win::SetCurrentMachine(previous);
  }
  fs::remove_all(dir);
}

}  // namespace
