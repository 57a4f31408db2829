// JSON text from outside (machine profiles, scenario lines, settings) read with bounded nesting
// and with the line of every fault: a profile nested thousands deep would overflow the stack
// of the recursive copies and dumps that read it, and grow a thousandfold when saved.
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace win {

// Arrays and objects nest at most this deep; no profile or scenario needs a tenth of it.
inline constexpr int kMaxJsonDepth = 64;

// Parses `text` into `*out`. False with `*line` (from 1) and `*error` saying what, for malformed
// JSON, a number that overflows, or nesting deeper than kMaxJsonDepth.
bool ParseJsonText(std::string_view text, nlohmann::json* out, int* line, std::string* error);

}  // namespace win
