// What the Sealwick stand-in takes from the simulated machine — the key of the sealed containers
// (the profile's "settings" > "sealwick_key", 64 hexadecimal digits, else the default key) — and
// the record of its file calls that tests read.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "platform/libs/sealwick/sealed_container.h"

namespace sealwick {

// The profile key of the setting in the "settings" section.
inline constexpr const char* kKeySetting = "sealwick_key";

// The current machine's key: the profile's setting, or DefaultKey() when the machine's profile
// does not set one. False when the setting is not 64 hexadecimal digits: containers then fail to
// open rather than being read with a key nobody chose. Read on every call, so the library keeps
// no state on the machine (it may be unloaded before the machine is destroyed).
bool MachineKey(Key* key);

// One call of the library that read a file of the machine.
struct SealwickCall {
  std::string operation;  // "Decrypt" or "KVGetFileMD5W"
  std::u16string path;
  int result = 0;
};

// The most recent calls are kept, process-wide and thread-safe; older ones are dropped so a long
// run does not grow without end. Tests clear the record before they look at it.
inline constexpr std::size_t kMaxRecordedCalls = 256;
void RecordCall(SealwickCall call);
std::vector<SealwickCall> RecordedCalls();
void ClearRecordedCalls();

}  // namespace sealwick
