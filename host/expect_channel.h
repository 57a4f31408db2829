// The expectation {"expect": {"channel": "open" | "closed"}}: whether the kernel-protect event
// channel is open where the step stands (closed: the engine never reached the driver).
#pragma once

#include <string>

#include <nlohmann/json_fwd.hpp>

namespace host {

struct Expectation;

// Fills `e` from the key's value; false with `*error` for a value other than the two texts.
bool ParseChannelExpectation(const nlohmann::json& value, Expectation* e, std::string* error);
// Whether `e` holds for the channel's state; `*what` and `*detail` describe it for the report.
bool CheckChannelExpectation(const Expectation& e, bool channel_open, std::string* what, std::string* detail);

}  // namespace host
