#include "host/steps_rule_push.h"

#include <nlohmann/json.hpp>

#include "host/scenario.h"
#include "platform/kernel/pushed_rules.h"

namespace host {
namespace {

using nlohmann::json;

constexpr const char* kDrivers[] = {"kernel", "filter"};

bool KnownDriver(const std::string& name) {
  for (const char* d : kDrivers) {
    if (name == d) return true;
  }
  return false;
}

bool IdList(const json& v, const std::string& what, std::vector<int>* out, std::string* error) {
  if (!v.is_array()) {
    *error = what + " must be a list of item ids";
    return false;
  }
  for (const json& id : v) {
    if (!id.is_number_integer()) {
      *error = what + " lists item ids as whole numbers";
      return false;
    }
    out->push_back(id.get<int>());
  }
  return true;
}

std::string Ids(const std::vector<int>& ids) {
  std::string s = "[";
  for (std::size_t i = 0; i < ids.size(); ++i) s += (i ? ", " : "") + std::to_string(ids[i]);
  return s + "]";
}

const simkernel::PushLog* LogOf(const PushSources& s, const std::string& driver) {
  return driver == "kernel" ? s.kernel : driver == "filter" ? s.filter : nullptr;
}

}  // namespace

bool ParseRulePushExpectation(const std::string& key, const json& value, Expectation* e, std::string* error) {
  if (key != "rules_pushed" && key != "registry") return false;
  const std::string quoted = "\"" + key + "\"";
  if (!value.is_object() || value.empty()) {
    *error = quoted + " must be an object naming drivers (known: kernel, filter)";
    return true;
  }
  for (auto d = value.begin(); d != value.end(); ++d) {
    if (!KnownDriver(d.key())) {
      *error = quoted + " names no driver \"" + d.key() + "\" (known: kernel, filter)";
      return true;
    }
    if (key == "registry") {
      e->kind = Expectation::Kind::kRegistry;
      if (!IdList(*d, quoted + " of \"" + d.key() + "\"", &e->registry[d.key()], error)) return true;
      continue;
    }
    e->kind = Expectation::Kind::kRulesPushed;
    if (!d->is_object()) {
      *error = quoted + " of \"" + d.key() + "\" must be an object of event classes";
      return true;
    }
    auto& types = e->rules_pushed[d.key()];
    for (auto t = d->begin(); t != d->end(); ++t) {
      const std::string& name = t.key();
      if (name.empty() || name.size() > 1 || name[0] < '0' || name[0] > '9') {
        *error = quoted + " names event classes by number, not \"" + name + "\"";
        return true;
      }
      if (!IdList(*t, quoted + " of class " + name, &types[name[0] - '0'], error)) return true;
    }
  }
  return true;
}

bool CheckRulePushExpectation(const Expectation& e, const PushSources& sources, std::string* what,
                              std::string* detail) {
  bool met = true;
  if (e.kind == Expectation::Kind::kRegistry) {
    *what = "registry rules";
    for (const auto& [driver, want] : e.registry) {
      *what += " " + driver + " " + Ids(want);
      std::vector<int> have;
      if (const simkernel::PushLog* log = LogOf(sources, driver)) {
        for (const auto& r : log->RegistryRules()) have.push_back(static_cast<int>(r.item_id));
      }
      if (have != want) {
        met = false;
        *detail += driver + " " + Ids(have) + " ";
      }
    }
    return met;
  }
  *what = "rules pushed";
  for (const auto& [driver, want] : e.rules_pushed) {
    std::map<int, std::vector<int>> have;
    if (const simkernel::PushLog* log = LogOf(sources, driver)) {
      for (const auto& packet : log->RulePackets()) {
        auto& ids = have[packet.value];
        for (const auto& rule : packet.rules) ids.push_back(static_cast<int>(rule.item_id));
      }
    }
    std::string want_text, have_text;
    for (const auto& [type, ids] : want) want_text += " " + std::to_string(type) + ":" + Ids(ids);
    for (const auto& [type, ids] : have) have_text += " " + std::to_string(type) + ":" + Ids(ids);
    *what += " " + driver + want_text;
    if (have != want) {
      met = false;
      *detail += driver + (have_text.empty() ? " none" : have_text) + " ";
    }
  }
  return met;
}

}  // namespace host
