// The common-configuration stand-in: values by id from the machine's registry, and a library a
// test can remove.
#include "platform/libs/pinlow/kv_common_config.h"

#include <gtest/gtest.h>

#include <cstring>

#include "platform/win/machine.h"
#include "platform/win/registry.h"

namespace {

void SetDword(const char16_t* name, win::DWORD value) {
  win::HKEY key = nullptr;
  ASSERT_EQ(win::RegCreateKeyExW(win::HKEY_LOCAL_MACHINE, pinlow::kConfigKey, 0, nullptr, 0,
                                 win::KEY_ALL_ACCESS, nullptr, &key, nullptr),
            win::ERROR_SUCCESS);
  ASSERT_EQ(win::RegSetValueExW(key, name, 0, win::REG_DWORD,
                                reinterpret_cast<const win::BYTE*>(&value), sizeof(value)),
            win::ERROR_SUCCESS);
  win::RegCloseKey(key);
}

TEST(KVCommonConfigTest, ReadsValuesByIdFromTheMachine) {
  win::ScopedMachine machine;
  pinlow::SetRemovedForTest(false);
  SetDword(u"30007", 4);
  KVConfigFile::IKVCommonConfig* config = KVCommonConfig::Instance();
  ASSERT_NE(config, nullptr);

  std::int32_t mode = 0;
  EXPECT_EQ(config->GetConfigValue(30007, &mode, sizeof(mode), 0), 1);
  EXPECT_EQ(mode, 4);

  // A missing value leaves the caller's buffer as it was.
  std::int32_t other = 99;
  EXPECT_EQ(config->GetConfigValue(30008, &other, sizeof(other), 0), 0);
  EXPECT_EQ(other, 99);
  // A buffer shorter than the value gets its first bytes.
  std::uint8_t one = 0;
  EXPECT_EQ(config->GetConfigValue(30007, &one, 1, 0), 1);
  EXPECT_EQ(one, 4);
  EXPECT_EQ(config->GetConfigValue(30007, nullptr, 4, 0), 0);
}

TEST(KVCommonConfigTest, RemovedLibraryGivesNoObject) {
  win::ScopedMachine machine;
  pinlow::ClearCalls();
  pinlow::SetRemovedForTest(true);
  EXPECT_EQ(KVCommonConfig::Instance(), nullptr);
  pinlow::SetRemovedForTest(false);
  EXPECT_NE(KVCommonConfig::Instance(), nullptr);
  EXPECT_EQ(pinlow::Calls(), (std::vector<std::string>{"Instance", "Instance"}));
}

}  // namespace
