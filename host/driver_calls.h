// The control calls that the simulated kernel-protect driver received, in words: the name of
// each code and a short line of what the engine told the driver while it started.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/kernel/kernel_protect_driver.h"

namespace host {

// The code's name ("ExchangeVersion"), or its value in hexadecimal when the protocol has none.
std::string ControlCallName(std::uint32_t code);
// One call in words: its name and, for an input of at most three words, the values
// ("SetMonitorFlags [0x1, 0x0, 0x0]", "SetFeatureSwitch 0x80001FA4").
std::string DescribeCall(const simkernel::ControlCall& call);
// Whether `name` is the name of a control code of the protocol.
bool IsControlCallName(const std::string& name);

// One entry per distinct call in order of first use, with its count and, for the calls whose
// input is a word or a few words, the values ("SetMonitorFlags [0x1, 0x0, 0x0]"). The request,
// reply and worker calls of the event channel are left out: they belong to the events.
std::vector<std::string> DescribeStartCalls(const std::vector<simkernel::ControlCall>& calls);

// Whether a code belongs to the event channel's traffic rather than to what the engine tells
// the driver.
bool IsChannelTraffic(std::uint32_t code);

}  // namespace host
