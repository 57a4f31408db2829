#include "platform/win/service_boot.h"

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/win/devices.h"
#include "platform/win/machine.h"
#include "platform/win/services.h"

namespace win {
namespace {

class RecordingImage final : public DriverImage {
 public:
  explicit RecordingImage(DWORD answer = ERROR_SUCCESS) : answer_(answer) {}
  DWORD Load(const std::u16string& service) override {
    std::lock_guard<std::mutex> lock(mu_);
    loads.push_back(service);
    return answer_;
  }
  DWORD Unload() override { return ERROR_SUCCESS; }
  std::vector<std::u16string> loads;

 private:
  std::mutex mu_;
  DWORD answer_;
};

TEST(BootServicesTest, StartsKnownDriversOfBootSystemAndAutomaticStartInThatOrder) {
  ScopedMachine m;
  SimServices(*m).LoadProfile(nlohmann::json::parse(R"({
    "Auto":     {"image_path": "C:\\Drivers\\Known.sys", "type": 2, "start": 2},
    "Boot":     {"image_path": "C:\\Drivers\\known.SYS", "type": 1, "start": 0},
    "System":   {"image_path": "\\??\\C:\\Drivers\\Known.sys", "type": 1, "start": 1},
    "Demand":   {"image_path": "C:\\Drivers\\Known.sys", "type": 1, "start": 3},
    "Disabled": {"image_path": "C:\\Drivers\\Known.sys", "type": 1, "start": 4},
    "Unknown":  {"image_path": "C:\\Drivers\\Unknown.sys", "type": 1, "start": 0},
    "Failing":  {"image_path": "C:\\Drivers\\Failing.sys", "type": 1, "start": 1},
    "Program":  {"image_path": "C:\\Tools\\Known.sys", "type": 16, "start": 2}
  })"));
  auto known = std::make_shared<RecordingImage>();
  auto failing = std::make_shared<RecordingImage>(ERROR_FILE_NOT_FOUND);
  Devices(*m).RegisterDriverImage(u"Known.sys", known);
  Devices(*m).RegisterDriverImage(u"Failing.sys", failing);

  EXPECT_EQ(BootServices(*m), (std::vector<std::u16string>{u"Boot", u"System", u"Auto"}));
  EXPECT_EQ(known->loads, (std::vector<std::u16string>{u"Boot", u"System", u"Auto"}));
  EXPECT_EQ(failing->loads, (std::vector<std::u16string>{u"Failing"}));
  ServiceRecord r;
  ASSERT_TRUE(SimServices(*m).Lookup(u"Failing", &r));
  EXPECT_EQ(r.state, SERVICE_STOPPED);
  EXPECT_EQ(r.exit_code, ERROR_FILE_NOT_FOUND);
  ASSERT_TRUE(SimServices(*m).Lookup(u"Demand", &r));
  EXPECT_EQ(r.state, SERVICE_STOPPED);
  ASSERT_TRUE(SimServices(*m).Lookup(u"Program", &r));
  EXPECT_EQ(r.state, SERVICE_STOPPED);
}

}  // namespace
}  // namespace win
