/*
 * Accepts one of two words as the expected channel state and keeps the word itself, so the later
 * check only compares it with the word for the actual state.
 */
#include "host/expect_channel.h"

#include <nlohmann/json.hpp>

#include "host/scenario.h"

namespace host {

bool ParseChannelExpectation(const nlohmann::json& value, Expectation* e, std::string* error) {
  e->kind = Expectation::Kind::kChannel;
  if (value.is_string() && (value == "open" || value == "closed")) {
    e->channel = value.get<std::string>();
    return true;
  }
  *error = "\"channel\" must be \"open\" or \"closed\", not " + value.dump();
  // `e->kind` is already set here, while `e->channel` is unchanged.
  return false;
}

bool CheckChannelExpectation(const Expectation& e, bool channel_open, std::string* what, std::string* detail) {
  *what = "channel " + e.channel;
  *detail = channel_open ? "open" : "closed";
  return e.channel == *detail;
}

}  // namespace host
