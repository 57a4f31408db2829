// Interfaces of the sibling library that keeps the decision log and the user's permanent
// choices: ILogDataBase and IHipsUserChoosePolicy (by slot), and the 792-byte UserChoiceRecord.
#pragma once

#include <cstdint>

#include "platform/win/types.h"

struct HipsEvent;

class ILogDataBase {
 public:
  virtual int Open(const char16_t* path) = 0;                                           // 0
  virtual int Reserved1() = 0;                                                          // 1
  virtual int LogDecision(HipsEvent* event, const char16_t* group, int kind) = 0;       // 2
  virtual int Reserved3() = 0;                                                          // 3

 protected:
  ~ILogDataBase() = default;
};

class IHipsUserChoosePolicy {
 public:
  virtual int Reload() = 0;                                                             // 0
  virtual int FindGroupChoice(const char16_t* group, const char16_t* subject,
                              const char16_t* object, int zero, int policy_valid_type,
                              int* answer) = 0;                                          // 1
  virtual int FindChoice(const char16_t* subject, const char16_t* group, const char16_t* object,
                         int policy_valid_type, int* answer) = 0;                        // 2
  virtual int Reserved3() = 0;                                                          // 3
  virtual int AddChoice(const std::uint8_t* record) = 0;                                // 4

 protected:
  ~IHipsUserChoosePolicy() = default;
};

// UserChoiceRecord: 792 bytes, zero-filled; UTF-8 strings NUL-terminated, cut at 259 bytes;
// the three ints little-endian.
namespace user_choice {
constexpr std::uint32_t kSize = 792;
constexpr std::uint32_t kTextSize = 260;
constexpr std::uint32_t kOffSubject = 0;
constexpr std::uint32_t kOffGroup = 260;
constexpr std::uint32_t kOffObject = 520;
constexpr std::uint32_t kOffPolicyValidType = 780;
constexpr std::uint32_t kOffAllow = 784;  // 1 allow, 0 block
constexpr std::uint32_t kOffReserved = 788;
}  // namespace user_choice

// Exports of the library, looked up by name. Each Create fills the holder it is given (null on
// failure); each Delete frees the object in the holder and empties it. Results are ignored.
using CreateHipsUserChoosePolicyFn = int (*)(IHipsUserChoosePolicy** holder);
using DeleteHipsUserChoosePolicyFn = int (*)(IHipsUserChoosePolicy** holder);
using CreateLogDataBaseInterfaceFn = int (*)(ILogDataBase** holder);
using DeleteLogDataBaseInterfaceFn = int (*)(ILogDataBase** holder);
