// The driver-calls check: what the engine told the kernel-protect driver after it started, up to
// where the check stands.
//
//   {"expect": {"driver_calls": {"calls": ["SetMonitorFlags [0x0, 0x0, 0x1]"],
//                                "white_lists": [{"kind": 1, "process": 2988, "wids": [[10, 20]]}]}}}
//
// "calls": each call (in the words of the start summary: name, and the values of an input of
// at most three words) was received at least once. "white_lists": the white-list packets the
// driver received, decoded, exactly and in order: the packet kind (1 white, 0 black), the
// process of its type-0 record (-1 for a file object) and the ranges of its type-1 records.
#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "drivers/kernel_protect_ioctl.h"
#include "foundation/codec/rkksp_request.h"
#include "host/driver_calls.h"
#include "host/run_state.h"
#include "host/step_table.h"

namespace host {
namespace {

using nlohmann::json;

struct WhiteList {
  std::uint32_t kind = 0;
  std::vector<std::uint32_t> processes;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> wids;
  bool operator==(const WhiteList&) const = default;
};

std::string Describe(const WhiteList& w) {
  std::string out = "{kind " + std::to_string(w.kind);
  for (std::uint32_t p : w.processes) out += ", process " + std::to_string(static_cast<std::int32_t>(p));
  out += ", wids";
  for (const auto& [low, high] : w.wids) out += " " + std::to_string(low) + "-" + std::to_string(high);
  return out + "}";
}

std::uint32_t U16(const std::vector<std::uint8_t>& b, std::size_t at) { return b[at] | (b[at + 1] << 8); }

// A packet: the 16-byte header {length, 1, kind, count, value, zeros} and its records; false
// for bytes that do not hold one whole.
bool DecodeWhiteList(const std::vector<std::uint8_t>& b, WhiteList* out) {
  if (b.size() < 16 || U16(b, 0) != b.size() || U16(b, 2) != 1) return false;
  out->kind = U16(b, 4);
  std::size_t at = 16, count = 0;
  while (at + 4 <= b.size()) {
    const std::uint32_t type = U16(b, at), length = U16(b, at + 2);
    if (at + 4 + length > b.size()) return false;
    const std::uint8_t* value = b.data() + at + 4;
    if (type == 0 && length == 4) {
      out->processes.push_back(rkksp::LoadU32(value));
    } else if (type == 1 && length == 8) {
      out->wids.emplace_back(rkksp::LoadU32(value), rkksp::LoadU32(value + 4));
    } else {
      return false;
    }
    at += 4 + length;
    ++count;
  }
  return at == b.size() && count == U16(b, 6);
}

struct DriverCallsExpectation final : Expectation {
  std::vector<std::string> calls;
  std::optional<std::vector<WhiteList>> white_lists;

  void Check(const RunState& run, ExpectationRecord* rec) const override {
    rec->what = "driver calls";
    for (const std::string& c : calls) rec->what += " " + c + ";";
    if (white_lists) {
      rec->what += " white lists";
      for (const WhiteList& w : *white_lists) rec->what += " " + Describe(w);
    }
    rec->met = true;
    if (!run.driver) {
      rec->met = false;
      rec->detail = "no driver";
      return;
    }
    const std::vector<simkernel::ControlCall> all = run.driver->Calls();
    const std::size_t first = std::min(run.start_calls.size(), all.size());
    std::vector<std::string> seen;
    std::vector<WhiteList> received;
    for (std::size_t i = first; i < all.size(); ++i) {
      const simkernel::ControlCall& call = all[i];
      if (IsChannelTraffic(call.code)) continue;
      seen.push_back(DescribeCall(call));
      if (call.code != rkksp::kAddWhiteList) continue;
      WhiteList w;
      if (!DecodeWhiteList(call.input, &w)) {
        rec->met = false;
        rec->detail += "a malformed white list of " + std::to_string(call.input.size()) + " bytes; ";
        continue;
      }
      received.push_back(w);
    }
    for (const std::string& c : calls) {
      if (std::find(seen.begin(), seen.end(), c) != seen.end()) continue;
      rec->met = false;
      rec->detail += "no " + c + "; ";
    }
    if (white_lists && received != *white_lists) {
      rec->met = false;
      rec->detail += "white lists";
      for (const WhiteList& w : received) rec->detail += " " + Describe(w);
      if (received.empty()) rec->detail += " none";
      rec->detail += "; ";
    }
  }
};

std::uint32_t ReadProcess(const LineContext& c, const json& v) {
  if (v.is_number_integer() && v.get<std::int64_t>() == -1) return 0xFFFFFFFFu;
  return static_cast<std::uint32_t>(c.Number(v, "\"process\"", UINT32_MAX));
}

std::shared_ptr<const Expectation> ReadDriverCalls(const LineContext& c, const json&, const std::string&,
                                                   const json& value, const ReadState&) {
  const json& o = c.Object(value, "\"driver_calls\"");
  c.OnlyKeys(o, "\"driver_calls\"", {"calls", "white_lists"});
  auto e = std::make_shared<DriverCallsExpectation>();
  if (auto it = o.find("calls"); it != o.end()) {
    if (!it->is_array()) c.Fail("\"calls\" lists control calls in words, such as \"SetMonitorFlags [0x1, 0x0, 0x0]\"");
    for (const json& call : *it) {
      if (!call.is_string()) c.Fail("\"calls\" lists control calls as texts");
      const std::string text = call.get<std::string>();
      if (!IsControlCallName(text.substr(0, text.find(' ')))) c.Fail("\"" + text + "\" does not begin with a control call's name");
      e->calls.push_back(text);
    }
  }
  if (auto it = o.find("white_lists"); it != o.end()) {
    if (!it->is_array()) c.Fail("\"white_lists\" lists packets: {\"kind\", \"process\", \"wids\"}");
    e->white_lists.emplace();
    for (const json& p : *it) {
      const json& packet = c.Object(p, "a white list");
      c.OnlyKeys(packet, "a white list", {"kind", "process", "wids"});
      WhiteList w;
      const auto kind = c.OptionalNumber(packet, "kind", 0xFFFF);
      if (!kind) c.Fail("a white list's \"kind\" is missing");
      w.kind = static_cast<std::uint32_t>(*kind);
      if (auto process = packet.find("process"); process != packet.end()) w.processes.push_back(ReadProcess(c, *process));
      if (auto wids = packet.find("wids"); wids != packet.end()) {
        if (!wids->is_array()) c.Fail("\"wids\" lists [low, high] pairs");
        for (const json& range : *wids) {
          if (!range.is_array() || range.size() != 2) c.Fail("\"wids\" lists [low, high] pairs");
          w.wids.emplace_back(static_cast<std::uint32_t>(c.Number(range[0], "a wid", UINT32_MAX)),
                              static_cast<std::uint32_t>(c.Number(range[1], "a wid", UINT32_MAX)));
        }
      }
      e->white_lists->push_back(w);
    }
  }
  if (e->calls.empty() && !e->white_lists) c.Fail("\"driver_calls\" names \"calls\" or \"white_lists\"");
  return e;
}

constexpr ExpectKind kExpectKinds[] = {
    {"driver_calls", nullptr, &ReadDriverCalls},
};

}  // namespace

extern const StepFamily kDriverCallSteps = {"driver calls", {}, kExpectKinds};

}  // namespace host
