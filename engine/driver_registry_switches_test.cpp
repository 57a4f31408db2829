#include "engine/driver_registry_switches.h"

#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "platform/win/machine.h"
#include "platform/win/registry.h"

namespace {

constexpr char16_t kRaVadIze[] = u"System\\CurrentControlSet\\Services\\RaVadIze";
constexpr char16_t kSysMonX64[] = u"System\\CurrentControlSet\\Services\\ORVSysMonX64";
constexpr char16_t kDws32[] = u"SYSTEM\\CurrentControlSet\\services\\ORVSysMon\\DWS";
constexpr char16_t kDws64[] = u"SYSTEM\\CurrentControlSet\\services\\ORVSysMonX64\\DWS";
constexpr char16_t kRtp[] = u"System\\CurrentControlSet\\Services\\ORVRTP";

std::optional<std::uint32_t> ReadDword(const char16_t* key, const char16_t* name) {
  win::HKEY h = nullptr;
  if (win::RegOpenKeyExW(win::HKEY_LOCAL_MACHINE, key, 0, win::KEY_READ, &h) != win::ERROR_SUCCESS) return std::nullopt;
  win::DWORD value = 0, size = sizeof value, type = 0;
  const bool ok = win::RegQueryValueExW(h, name, nullptr, &type, reinterpret_cast<win::BYTE*>(&value), &size) ==
                  win::ERROR_SUCCESS;
  win::RegCloseKey(h);
  if (!ok || type != win::REG_DWORD) return std::nullopt;
  return value;
}

bool KeyExists(const char16_t* key) {
  win::HKEY h = nullptr;
  if (win::RegOpenKeyExW(win::HKEY_LOCAL_MACHINE, key, 0, win::KEY_READ, &h) != win::ERROR_SUCCESS) return false;
  win::RegCloseKey(h);
  return true;
}

void Seed(const char16_t* key, const char16_t* name, std::optional<std::uint32_t> value) {
  win::HKEY h = nullptr;
  ASSERT_EQ(win::RegCreateKeyExW(win::HKEY_LOCAL_MACHINE, key, 0, nullptr, 0, win::KEY_ALL_ACCESS, nullptr, &h, nullptr),
            win::ERROR_SUCCESS);
  if (value) {
    const win::DWORD v = *value;
    ASSERT_EQ(win::RegSetValueExW(h, name, 0, win::REG_DWORD, reinterpret_cast<const win::BYTE*>(&v), sizeof v),
              win::ERROR_SUCCESS);
  }
  win::RegCloseKey(h);
}

enum class Before { kNoKey, kKeyOnly, kValue7 };

TEST(DriverRegistrySwitches, WriteDriverDwordMatrix) {
  struct Case {
    Before before;
    bool create;
    bool result;
    std::optional<std::uint32_t> after;
    bool key_after;
  } cases[] = {
      {Before::kNoKey, false, true, std::nullopt, false},  // nothing to change, nothing made
      {Before::kNoKey, true, true, 5, true},
      {Before::kKeyOnly, false, true, std::nullopt, true},
      {Before::kKeyOnly, true, true, 5, true},
      {Before::kValue7, false, true, 5, true},
      {Before::kValue7, true, true, 5, true},
  };
  for (const Case& c : cases) {
    win::ScopedMachine machine;
    const char16_t* key = u"System\\CurrentControlSet\\Services\\Probe\\Deep";
    if (c.before != Before::kNoKey) Seed(key, u"v", c.before == Before::kValue7 ? std::optional<std::uint32_t>(7) : std::nullopt);
    EXPECT_EQ(WriteDriverDword(u"v", key, 5, c.create), c.result) << static_cast<int>(c.before) << c.create;
    EXPECT_EQ(ReadDword(key, u"v"), c.after) << static_cast<int>(c.before) << c.create;
    EXPECT_EQ(KeyExists(key), c.key_after) << static_cast<int>(c.before) << c.create;
  }
}

TEST(DriverRegistrySwitches, EachSwitchWritesItsValue) {
  struct Case {
    std::uint32_t id;
    int type;
    bool is_64bit;
    bool seed;  // the value exists (as 7) beforehand
    int result;
    const char16_t* key;
    const char16_t* name;
    std::optional<std::uint32_t> after;
  } cases[] = {
      {8701, 2, false, false, 1, kRaVadIze, u"dws", 1},  // off creates the filter-manager key
      {8701, 1, false, false, 1, kRaVadIze, u"dws", std::nullopt},
      {8701, 1, false, true, 1, kRaVadIze, u"dws", 0},
      {8701, 3, false, true, 0, kRaVadIze, u"dws", 7},
      {8701, 2, true, false, 1, kSysMonX64, u"dws", 1},
      {8702, 2, false, false, 1, kRaVadIze, u"thm", 1},
      {8702, 1, false, true, 1, kRaVadIze, u"thm", 0},
      {8702, 2, true, false, 0, kRaVadIze, u"thm", std::nullopt},  // 32-bit only
      {8703, 1, false, false, 1, kDws32, u"DwsBak", 1},
      {8703, 2, true, false, 1, kDws64, u"DwsBak", 2},
      {8703, 3, false, false, 1, kDws32, u"DwsBak", 3},  // the type itself
      {8704, 2, false, false, 1, kDws32, u"ExpLim", 2},
      {8704, 1, true, false, 1, kDws64, u"ExpLim", 1},
      {7014, 1, true, false, 1, kRtp, u"ZuDiroraZirivWOW64", 1},
      {7014, 1, false, false, 1, kRtp, u"ZuDiroraZirivWOW64", 0},
      {7014, 2, true, true, 1, kRtp, u"ZuDiroraZirivWOW64", 0},
      {7014, 3, true, true, 1, kRtp, u"ZuDiroraZirivWOW64", 0},
      {7015, 1, false, false, 1, kRtp, u"PenetrateEnable", 1},
      {7015, 2, true, true, 1, kRtp, u"PenetrateEnable", 0},
      {7015, 3, false, true, 1, kRtp, u"PenetrateEnable", 0},
      {8886, 1, false, false, 0, kRtp, u"PenetrateEnable", std::nullopt},  // not a registry switch
  };
  for (const Case& c : cases) {
    win::ScopedMachine machine;
    if (c.seed) Seed(c.key, c.name, 7);
    EXPECT_EQ(DriverRegistrySwitch(c.id, c.type, c.is_64bit), c.result) << c.id << " type " << c.type << " 64 " << c.is_64bit;
    EXPECT_EQ(ReadDword(c.key, c.name), c.after) << c.id << " type " << c.type << " 64 " << c.is_64bit;
  }
}

}  // namespace
