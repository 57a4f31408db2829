// The control messages that the filter library stand-in sends the simulated system-monitor
// driver through its port (FilterSendMessage): {u32 command, u32 a, u32 b, payload}, answered
// with {u32 result (1 accepted, 0 refused), u32 value}. Both stand-ins are this project's own.
#pragma once

#include <cstdint>

namespace simkernel {

enum FilterCommand : std::uint32_t {
  kFilterSetState = 1,         // a = state id, b = value
  kFilterGetState = 2,         // a = state id; value out
  kFilterAddMonitorInfo = 3,   // payload: rule packet
  kFilterAddWhiteList = 4,     // payload: white-list packet
  kFilterDeleteWhiteList = 5,  // a = process id, b = value
  kFilterSetRegRule = 6,       // payload: 1048-byte registry rule record
  kFilterSetModuleProtect = 7,  // a = kind, payload: the record
  kFilterGetVersion = 8,       // value out
};

constexpr std::uint32_t kFilterCommandHeaderBytes = 12;
constexpr std::uint32_t kFilterAnswerBytes = 8;
// The server port the driver creates at load.
inline constexpr char16_t kSystemMonitorPortName[] = u"\\ORVSysMonPort";

}  // namespace simkernel
