#include "platform/win/json_text.h"

#include <algorithm>

namespace win {
namespace {

int LineAt(std::string_view text, std::size_t offset) {
  offset = std::min(offset, text.size());
  return 1 + static_cast<int>(std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(offset), '\n'));
}

// The offset where nesting first goes deeper than the limit, or npos. Brackets inside strings
// do not count.
std::size_t TooDeepAt(std::string_view text) {
  int depth = 0;
  bool in_string = false;
  bool escaped = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > kMaxJsonDepth) return i;
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return std::string_view::npos;
}

}  // namespace

bool ParseJsonText(std::string_view text, nlohmann::json* out, int* line, std::string* error) {
  if (const std::size_t at = TooDeepAt(text); at != std::string_view::npos) {
    *line = LineAt(text, at);
    *error = "nested deeper than " + std::to_string(kMaxJsonDepth) + " levels of lists and objects";
    return false;
  }
  try {
    *out = nlohmann::json::parse(text);
  } catch (const nlohmann::json::parse_error& e) {
    // e.byte counts from 1 and points just past the fault.
    const std::size_t at = e.byte > 0 ? e.byte - 1 : 0;
    std::string what = e.what();
    if (const std::size_t colon = what.find(": "); what.rfind("[json.exception", 0) == 0 && colon != std::string::npos) {
      what.erase(0, colon + 2);
    }
    *line = LineAt(text, at);
    *error = "not valid JSON: " + what;
    return false;
  } catch (const nlohmann::json::out_of_range& e) {
    // A number too large even for a double; the message quotes it, which finds its line.
    const std::string what = e.what();
    const std::size_t open = what.find('\'');
    const std::size_t close = open == std::string::npos ? open : what.find('\'', open + 1);
    const std::size_t at = close == std::string::npos ? 0 : text.find(what.substr(open + 1, close - open - 1));
    *line = LineAt(text, at == std::string_view::npos ? 0 : at);
    *error = "a number too large: " + (close == std::string::npos ? what : what.substr(open + 1, close - open - 1));
    return false;
  }
  return true;
}

}  // namespace win
