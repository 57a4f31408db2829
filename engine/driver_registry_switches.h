// The feature switches that write driver configuration values under HKEY_LOCAL_MACHINE (8701
// "dws", 8702 "thm", 8703 "DwsBak", 8704 "ExpLim", 7014 "ZuDiroraZirivWOW64", 7015
// "PenetrateEnable"), and the DWORD write they share.
#pragma once

#include <cstdint>

// Writes `value` as REG_DWORD `name` under HKEY_LOCAL_MACHINE `key`. Without `create`, a missing
// key or a missing value is left so and counts as success; with it the key is created. True
// when nothing failed.
bool WriteDriverDword(const char16_t* name, const char16_t* key, std::uint32_t value, bool create);

// The handler of one of the six registry switches: type 1 on, 2 off (other types as each
// switch's table line says). 1 when the write succeeded, 0 when it failed, when the switch does
// nothing for this type or system, or for another id.
int DriverRegistrySwitch(std::uint32_t id, int type, bool is_64bit_system);
