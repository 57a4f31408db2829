// Reading one line of a scenario script: typed look-ups of its values that name the file and
// line in every complaint, for the reader and every family of steps.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>

namespace host {

// A fault of the scenario; the message already names the file (and line).
struct ScenarioError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The kind of a JSON value in words, for messages ("text", "a list", ...).
const char* TypeName(const nlohmann::json& v);

class LineContext {
 public:
  explicit LineContext(std::string where) : where_(std::move(where)) {}

  const std::string& where() const { return where_; }
  [[noreturn]] void Fail(const std::string& what) const;

  // Fails for a key of `object` that is not in `allowed`.
  void OnlyKeys(const nlohmann::json& object, const char* what, std::initializer_list<const char*> allowed) const;
  // Fails when `object` holds more than one of `keys`: they say different things.
  void AtMostOneOf(const nlohmann::json& object, std::initializer_list<const char*> keys) const;

  const nlohmann::json& Object(const nlohmann::json& v, const char* what) const;
  std::string Text(const nlohmann::json& object, const char* key, const char* fallback = nullptr) const;
  std::u16string WideText(const nlohmann::json& object, const char* key, const char* fallback = nullptr) const;
  std::uint64_t Number(const nlohmann::json& v, const std::string& what, std::uint64_t max) const;
  std::optional<std::uint64_t> OptionalNumber(const nlohmann::json& object, const char* key,
                                              std::uint64_t max) const;
  std::uint32_t U32(const nlohmann::json& object, const char* key, std::uint32_t fallback) const;
  bool Bool(const nlohmann::json& object, const char* key, bool fallback) const;

 private:
  std::string where_;
};

// "allow" or "block" under `object`'s "verdict".
std::string ReadVerdict(const LineContext& c, const nlohmann::json& object);

}  // namespace host
