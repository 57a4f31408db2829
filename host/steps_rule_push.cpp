// Expectations on what the engine pushed to the drivers at Start: "rules_pushed" (the item ids
// of each rule packet, per driver and event class) and "registry" (the item ids of the registry
// rules each driver accepted); the family kRulePushSteps of the step table.

#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "host/push_logs.h"
#include "host/run_report.h"
#include "host/run_state.h"
#include "host/step_table.h"
#include "platform/kernel/pushed_rules.h"

namespace host {
namespace {

using nlohmann::json;

std::string Ids(const std::vector<int>& ids) {
  std::string s = "[";
  for (std::size_t i = 0; i < ids.size(); ++i) s += (i ? ", " : "") + std::to_string(ids[i]);
  return s + "]";
}

std::vector<int> IdList(const LineContext& c, const json& v, const std::string& what) {
  if (!v.is_array()) c.Fail(what + " must be a list of item ids");
  std::vector<int> ids;
  for (const json& id : v) {
    if (!id.is_number_integer()) c.Fail(what + " lists item ids as whole numbers");
    ids.push_back(id.get<int>());
  }
  return ids;
}

// The item ids of every rule packet a driver accepted, by the packet's event class.
struct RulesPushedExpectation final : Expectation {
  std::map<std::string, std::map<int, std::vector<int>>> want;  // driver -> class -> ids

  void Check(const RunState& run, ExpectationRecord* rec) const override {
    rec->what = "rules pushed";
    rec->met = true;
    for (const auto& [driver, classes] : want) {
      std::map<int, std::vector<int>> have;
      if (const simkernel::PushLog* log = PushLogOf(run, driver)) {
        for (const auto& packet : log->RulePackets()) {
          auto& ids = have[packet.value];
          for (const auto& rule : packet.rules) ids.push_back(static_cast<int>(rule.item_id));
        }
      }
      std::string want_text, have_text;
      for (const auto& [type, ids] : classes) want_text += " " + std::to_string(type) + ":" + Ids(ids);
      for (const auto& [type, ids] : have) have_text += " " + std::to_string(type) + ":" + Ids(ids);
      rec->what += " " + driver + want_text;
      if (have != classes) {
        rec->met = false;
        rec->detail += driver + (have_text.empty() ? " none" : have_text) + " ";
      }
    }
  }
};

// The item ids of the registry rules each driver accepted, in their order.
struct RegistryExpectation final : Expectation {
  std::map<std::string, std::vector<int>> want;  // driver -> ids

  void Check(const RunState& run, ExpectationRecord* rec) const override {
    rec->what = "registry rules";
    rec->met = true;
    for (const auto& [driver, ids] : want) {
      rec->what += " " + driver + " " + Ids(ids);
      std::vector<int> have;
      if (const simkernel::PushLog* log = PushLogOf(run, driver)) {
        for (const auto& r : log->RegistryRules()) have.push_back(static_cast<int>(r.item_id));
      }
      if (have != ids) {
        rec->met = false;
        rec->detail += driver + " " + Ids(have) + " ";
      }
    }
  }
};

const json& Drivers(const LineContext& c, const std::string& key, const json& value) {
  if (!value.is_object() || value.empty()) c.Fail("\"" + key + "\" must be an object naming drivers (known: kernel, filter)");
  return value;
}

std::shared_ptr<const Expectation> ReadRulesPushed(const LineContext& c, const json&, const std::string& key,
                                                   const json& value, const ReadState&) {
  auto e = std::make_shared<RulesPushedExpectation>();
  for (auto d = Drivers(c, key, value).begin(); d != value.end(); ++d) {
    CheckPushDriverName(c, key, d.key());
    if (!d->is_object()) c.Fail("\"" + key + "\" of \"" + d.key() + "\" must be an object of event classes");
    auto& classes = e->want[d.key()];
    for (auto t = d->begin(); t != d->end(); ++t) {
      const std::string& name = t.key();
      if (name.size() != 1 || name[0] < '0' || name[0] > '9') {
        c.Fail("\"" + key + "\" names event classes by number, not \"" + name + "\"");
      }
      classes[name[0] - '0'] = IdList(c, *t, "\"" + key + "\" of class " + name);
    }
  }
  return e;
}

std::shared_ptr<const Expectation> ReadRegistry(const LineContext& c, const json&, const std::string& key,
                                                const json& value, const ReadState&) {
  auto e = std::make_shared<RegistryExpectation>();
  for (auto d = Drivers(c, key, value).begin(); d != value.end(); ++d) {
    CheckPushDriverName(c, key, d.key());
    e->want[d.key()] = IdList(c, *d, "\"" + key + "\" of \"" + d.key() + "\"");
  }
  return e;
}

constexpr ExpectKind kExpectKinds[] = {
    {"rules_pushed", nullptr, &ReadRulesPushed},
    {"registry", nullptr, &ReadRegistry},
};

}  // namespace

extern const StepFamily kRulePushSteps = {"rule push", {}, kExpectKinds};

}  // namespace host
