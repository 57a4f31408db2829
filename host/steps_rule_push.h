// Expectations on what the engine pushed to the drivers at Start: "rules_pushed" (the item ids
// of each rule packet, per driver and event class) and "registry" (the item ids of the registry
// rules each driver accepted). Their parsing and checking, apart from the shared reader.
#pragma once

#include <map>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace simkernel {
class PushLog;
}

namespace host {

struct Expectation;

// The drivers whose pushes a scenario can name, with what each accepted (null: none there).
struct PushSources {
  const simkernel::PushLog* kernel = nullptr;
  const simkernel::PushLog* filter = nullptr;
};

// For "rules_pushed" and "registry": fills `*e` and answers true; `*error` is set when the value
// is malformed. False for any other key.
bool ParseRulePushExpectation(const std::string& key, const nlohmann::json& value, Expectation* e,
                              std::string* error);
// Whether the drivers got exactly what `e` names; `*what` says what was expected and `*detail`
// what was found.
bool CheckRulePushExpectation(const Expectation& e, const PushSources& sources, std::string* what,
                              std::string* detail);

}  // namespace host
