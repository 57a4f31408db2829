// The driver-calls check: what the engine told the drivers, up to where the check stands.
//
//   {"expect": {"driver_calls": {"calls": ["SetMonitorFlags [0x0, 0x0, 0x1]"],
//                                "white_lists": [{"kind": 1, "process": 2988, "wids": [[10, 20]]}]}}}
//   {"expect": {"driver_calls": {"white_lists": {"kernel": [...], "filter": [...]}}}}
//
// "calls": each call the kernel-protect driver received after the engine started (in the words
// of the start summary: name, and the values of an input of at most three words) was received
// at least once. "white_lists": the white-list packets a driver accepted, as its own reader
// decoded them, exactly and in order: the packet kind (1 white, 0 black), the process of its
// type-0 record (-1 for a file object) and the ranges of its type-1 records. A list alone names
// the kernel-protect driver's packets; an object names each driver's ("kernel", "filter").
#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "foundation/codec/rkksp_request.h"
#include "host/driver_calls.h"
#include "host/push_logs.h"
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

// A packet as the driver's reader kept it: the processes of its type-0 records and the ranges
// of its type-1 records (other records would make it differ from every expected packet).
WhiteList FromPacket(const simkernel::PushedPacket& p) {
  WhiteList w;
  w.kind = p.kind;
  for (const simkernel::PushedRecord& r : p.records) {
    if (r.type == 0 && r.value.size() == 4) {
      w.processes.push_back(rkksp::LoadU32(r.value.data()));
    } else if (r.type == 1 && r.value.size() == 8) {
      w.wids.emplace_back(rkksp::LoadU32(r.value.data()), rkksp::LoadU32(r.value.data() + 4));
    } else {
      w.processes.push_back(0xFFFFFFFEu);  // a record of another kind: matches nothing expected
    }
  }
  return w;
}

struct DriverCallsExpectation final : Expectation {
  std::vector<std::string> calls;
  std::map<std::string, std::vector<WhiteList>> white_lists;  // driver -> packets

  void Check(const RunState& run, ExpectationRecord* rec) const override {
    rec->what = "driver calls";
    for (const std::string& c : calls) rec->what += " " + c + ";";
    for (const auto& [driver, packets] : white_lists) {
      rec->what += " " + driver + " white lists";
      for (const WhiteList& w : packets) rec->what += " " + Describe(w);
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
    for (std::size_t i = first; i < all.size(); ++i) {
      const simkernel::ControlCall& call = all[i];
      if (IsChannelTraffic(call.code)) continue;
      seen.push_back(DescribeCall(call));
    }
    for (const std::string& c : calls) {
      if (std::find(seen.begin(), seen.end(), c) != seen.end()) continue;
      rec->met = false;
      rec->detail += "no " + c + "; ";
    }
    for (const auto& [driver, packets] : white_lists) {
      std::vector<WhiteList> received;
      if (const simkernel::PushLog* log = PushLogOf(run, driver)) {
        for (const simkernel::PushedPacket& p : log->WhiteLists()) received.push_back(FromPacket(p));
      }
      if (received == packets) continue;
      rec->met = false;
      rec->detail += driver + " white lists";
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

std::vector<WhiteList> ReadWhiteLists(const LineContext& c, const json& list) {
  if (!list.is_array()) c.Fail("\"white_lists\" lists packets: {\"kind\", \"process\", \"wids\"}");
  std::vector<WhiteList> out;
  for (const json& p : list) {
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
    out.push_back(w);
  }
  return out;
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
    if (it->is_array()) {
      e->white_lists["kernel"] = ReadWhiteLists(c, *it);
    } else if (it->is_object()) {
      for (const auto& d : it->items()) {
        CheckPushDriverName(c, "white_lists", d.key());
        e->white_lists[d.key()] = ReadWhiteLists(c, d.value());
      }
    } else {
      c.Fail("\"white_lists\" lists packets {\"kind\", \"process\", \"wids\"}, or names drivers");
    }
  }
  if (e->calls.empty() && !o.contains("white_lists")) c.Fail("\"driver_calls\" names \"calls\" or \"white_lists\"");
  return e;
}

constexpr ExpectKind kExpectKinds[] = {
    {"driver_calls", nullptr, &ReadDriverCalls},
};

}  // namespace

extern const StepFamily kDriverCallSteps = {"driver calls", {}, kExpectKinds};

}  // namespace host
