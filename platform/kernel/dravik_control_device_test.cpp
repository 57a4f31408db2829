#include "platform/kernel/dravik_control_device.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "drivers/dravik_control_ioctl.h"
#include "platform/win/files.h"
#include "platform/win/handles.h"
#include "platform/win/last_error.h"
#include "platform/win/machine.h"

namespace simkernel {
namespace {

std::vector<std::uint8_t> Words(std::initializer_list<std::uint32_t> words) {
  std::vector<std::uint8_t> out;
  for (std::uint32_t w : words) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(w >> (8 * i)));
  }
  return out;
}

class DravikControlTest : public ::testing::Test {
 protected:
  void SetUp() override {
    device_ = DravikControlDevice::Install(*machine_);
    ASSERT_NE(device_, nullptr);
    handle_ = win::CreateFileW(dravik::kDevicePath, win::GENERIC_READ | win::GENERIC_WRITE, win::FILE_SHARE_READ,
                               nullptr, win::OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(handle_, win::INVALID_HANDLE_VALUE);
  }
  void TearDown() override { win::CloseHandle(handle_); }

  bool Send(std::uint32_t code, std::vector<std::uint8_t> in) {
    win::DWORD returned = 0;
    return win::DeviceIoControl(handle_, code, in.empty() ? nullptr : in.data(), static_cast<win::DWORD>(in.size()),
                                nullptr, 0, &returned, nullptr) != win::FALSE;
  }

  win::ScopedMachine machine_;
  std::shared_ptr<DravikControlDevice> device_;
  win::HANDLE handle_ = nullptr;
};

TEST_F(DravikControlTest, OpensThroughTheVerbatimPrefixAndTheDotPrefixAlike) {
  win::HANDLE dot = win::CreateFileW(u"\\\\.\\DravikControl", win::GENERIC_READ, 0, nullptr, win::OPEN_EXISTING, 0,
                                     nullptr);
  EXPECT_NE(dot, win::INVALID_HANDLE_VALUE);
  win::CloseHandle(dot);
  EXPECT_EQ(win::CreateFileW(u"\\\\?\\NoSuchDevice", win::GENERIC_READ, 0, nullptr, win::OPEN_EXISTING, 0, nullptr),
            win::INVALID_HANDLE_VALUE);
  EXPECT_EQ(win::GetLastError(), win::ERROR_FILE_NOT_FOUND);
  // A second driver of the same name does not replace the first.
  EXPECT_EQ(DravikControlDevice::Install(*machine_), nullptr);
}

TEST_F(DravikControlTest, KeepsTheStateAndTheStubRequestsDecoded) {
  ASSERT_TRUE(Send(dravik::kSetFeatureState, Words({1})));
  const std::u16string path = u"\\??\\C:\\P\\ORVStub.exe";
  std::vector<std::uint8_t> launch = Words({0, 1, 0x1234, 0, static_cast<std::uint32_t>(2 * path.size() + 2)});
  for (char16_t c : path) launch.insert(launch.end(), {static_cast<std::uint8_t>(c), static_cast<std::uint8_t>(c >> 8)});
  launch.resize(launch.size() + 6, 0);
  const auto n = static_cast<std::uint32_t>(launch.size());
  std::memcpy(launch.data(), Words({n}).data(), 4);
  ASSERT_TRUE(Send(dravik::kStubLaunch, launch));
  ASSERT_TRUE(Send(dravik::kStubLaunch, Words({24, 0, 0, 0, 0, 0})));

  const std::vector<DravikToldCall> told = device_->Told();
  ASSERT_EQ(told.size(), 3u);
  EXPECT_EQ(DravikControlDevice::Describe(told[0]), "state 1");
  EXPECT_EQ(told[1].create_process, 0x1234u);
  EXPECT_EQ(told[1].path, path);
  EXPECT_EQ(told[1].bytes, launch);
  EXPECT_EQ(DravikControlDevice::Describe(told[1]), "stub launch \\??\\C:\\P\\ORVStub.exe");
  EXPECT_EQ(DravikControlDevice::Describe(told[2]), "stub stop");
}

TEST_F(DravikControlTest, RefusesWrongSizesAndCodesAndFailsOnRequest) {
  EXPECT_FALSE(Send(dravik::kSetFeatureState, Words({1, 0})));
  EXPECT_FALSE(Send(dravik::kStubLaunch, Words({28, 0, 0, 0, 0, 0})));        // claims 28, carries 24
  EXPECT_FALSE(Send(dravik::kStubLaunch, Words({24, 1, 0, 0, 400, 0})));      // a path past its end
  EXPECT_FALSE(Send(0x22E0D0, Words({1})));
  EXPECT_EQ(device_->Refused(), 4u);
  device_->FailWith(win::ERROR_GEN_FAILURE);
  EXPECT_FALSE(Send(dravik::kSetFeatureState, Words({0})));
  EXPECT_EQ(win::GetLastError(), win::ERROR_GEN_FAILURE);
  EXPECT_TRUE(device_->Told().empty());
}

}  // namespace
}  // namespace simkernel
