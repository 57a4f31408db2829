#include "host/driver_calls.h"

#include <cstdio>
#include <map>

#include "drivers/kernel_protect_ioctl.h"
#include "foundation/codec/rkksp_request.h"

namespace host {
namespace {

struct NamedCode {
  std::uint32_t code;
  const char* name;
};

// Both lookups search this table from the top and take the first match, so codes and names should
// stay unique. A code without a row is shown as a number.
constexpr NamedCode kCodes[] = {
    {rkksp::kAddRulePath, "AddRulePath"},
    {rkksp::kSendPath805, "SendPath805"},
    {rkksp::kSetMonitorFlags, "SetMonitorFlags"},
    {rkksp::kSendRoutedDword, "SendRoutedDword"},
    {rkksp::kSendDword80B, "SendDword80B"},
    {rkksp::kAddSubjectOnlyPath, "AddSubjectOnlyPath"},
    {rkksp::kAddModulePath, "AddModulePath"},
    {rkksp::kSendRoutedPath811, "SendRoutedPath811"},
    {rkksp::kSendPath812, "SendPath812"},
    {rkksp::kSendPath813, "SendPath813"},
    {rkksp::kSendPath814, "SendPath814"},
    {rkksp::kSendPathPair816, "SendPathPair816"},
    {rkksp::kFirstCall, "FirstCall"},
    {rkksp::kSetShellPath, "SetShellPath"},
    {rkksp::kSetDriverState, "SetDriverState"},
    {rkksp::kSetCreateServiceA, "SetCreateServiceA"},
    {rkksp::kSetCreateServiceW, "SetCreateServiceW"},
    {rkksp::kSetNdrClientCall2, "SetNdrClientCall2"},
    {rkksp::kSetTaskManagerPath, "SetTaskManagerPath"},
    {rkksp::kAddRegistryRule, "AddRegistryRule"},
    {rkksp::kAddProcessEntry, "AddProcessEntry"},
    {rkksp::kAddFileMonitorItem, "AddFileMonitorItem"},
    {rkksp::kSetFilePrivilegeTable, "SetFilePrivilegeTable"},
    {rkksp::kExchangeVersion, "ExchangeVersion"},
    {rkksp::kQueryDriverState, "QueryDriverState"},
    {rkksp::kReadDriverData, "ReadDriverData"},
    {rkksp::kReadDriverData32, "ReadDriverData32"},
    {rkksp::kRegisterSemaphore, "RegisterSemaphore"},
    {rkksp::kReadRequest, "ReadRequest"},
    {rkksp::kSendReply, "SendReply"},
    {rkksp::kChannelEnd, "ChannelEnd"},
    {rkksp::kWorkerStart, "WorkerStart"},
    {rkksp::kWorkerEnd, "WorkerEnd"},
    {rkksp::kSendBlock839, "SendBlock839"},
    {rkksp::kWebFirewallExclusion, "WebFirewallExclusion"},
    {rkksp::kWebFirewallDataFile, "WebFirewallDataFile"},
    {rkksp::kSendTriple840, "SendTriple840"},
    {rkksp::kFeatureSwitch9012, "FeatureSwitch9012"},
    {rkksp::kAddMonitorRules, "AddMonitorRules"},
    {rkksp::kAddWhiteList, "AddWhiteList"},
    {rkksp::kSetFeatureSwitch, "SetFeatureSwitch"},
    {rkksp::kMessengerAccountFolder, "MessengerAccountFolder"},
    {rkksp::kWmiAttribution, "WmiAttribution"},
    {rkksp::kSyncObjectName, "SyncObjectName"},
    {rkksp::kSelfProtectItem, "SelfProtectItem"},
};

std::string Hex(std::uint32_t v) {
  // The longest text, "0xFFFFFFFF" with its terminator, takes 11 characters.
  char text[16];
  std::snprintf(text, sizeof(text), "0x%X", v);
  return text;
}

// The words of an input of at most three words.
std::string Words(const std::vector<std::uint8_t>& input) {
  // Only inputs of 4, 8 or 12 bytes are shown as words; others give an empty string, which leaves
  // just the name on the line.
  if (input.empty() || input.size() % 4 != 0 || input.size() > 12) return {};
  std::string out;
  for (std::size_t i = 0; i < input.size(); i += 4) {
    out += (out.empty() ? "" : ", ") + Hex(rkksp::LoadU32(input.data() + i));
  }
  // The leading blank is part of the result, so the caller can append it directly: one word 5
  // gives " 0x5", two words 1 and 2 give " [0x1, 0x2]".
  return input.size() == 4 ? " " + out : " [" + out + "]";
}

}  // namespace

std::string ControlCallName(std::uint32_t code) {
  for (const NamedCode& c : kCodes) {
    if (c.code == code) return c.name;
  }
  return Hex(code);
}

std::string DescribeCall(const simkernel::ControlCall& call) { return ControlCallName(call.code) + Words(call.input); }

// The comparison is exact, including case. The hexadecimal text that ControlCallName gives for an
// unknown code is not accepted as a name.
bool IsControlCallName(const std::string& name) {
  for (const NamedCode& c : kCodes) {
    if (name == c.name) return true;
  }
  return false;
}

bool IsChannelTraffic(std::uint32_t code) {
  return code == rkksp::kReadRequest || code == rkksp::kSendReply || code == rkksp::kWorkerStart ||
         code == rkksp::kWorkerEnd || code == rkksp::kChannelEnd;
}

std::vector<std::string> DescribeStartCalls(const std::vector<simkernel::ControlCall>& calls) {
  // The maps sort by code, so the order of first use has to be kept separately.
  std::vector<std::uint32_t> order;
  std::map<std::uint32_t, int> counts;
  std::map<std::uint32_t, std::string> last_words;
  for (const simkernel::ControlCall& call : calls) {
    if (IsChannelTraffic(call.code)) continue;
    // A code seen for the first time gets a count of 0 from the map, so it enters the order just
    // once.
    if (counts[call.code]++ == 0) order.push_back(call.code);
    // Overwritten by each call, which does no harm: the words are printed only for a code that was
    // called once.
    last_words[call.code] = Words(call.input);
  }
  std::vector<std::string> out;
  for (std::uint32_t code : order) {
    std::string line = ControlCallName(code);
    // Repeated calls may carry different inputs, so only their number is shown. Calls A, B, A give
    // "A x2" and then B with its words.
    if (counts[code] > 1) {
      line += " x" + std::to_string(counts[code]);
    } else {
      line += last_words[code];
    }
    out.push_back(line);
  }
  return out;
}

}  // namespace host
