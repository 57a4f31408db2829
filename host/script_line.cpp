/*
 * Looks up typed values in one parsed script line and turns a wrong, missing or unknown one into a
 * ScenarioError. Complaints go through Fail, which puts the line's place in front of the message
 * and throws, so callers need no error checks of their own. The look-ups change nothing and may
 * run in any order. They do not notice keys nobody asked for; a reader calls OnlyKeys for that.
 */
#include "host/script_line.h"

#include <algorithm>

#include "platform/win/utf8.h"

namespace host {

using nlohmann::json;

const char* TypeName(const json& v) {
  switch (v.type()) {
    case json::value_t::null: return "null";
    case json::value_t::boolean: return "true/false";
    case json::value_t::string: return "text";
    case json::value_t::array: return "a list";
    case json::value_t::object: return "an object";
    default: return "a number";
  }
}

void LineContext::Fail(const std::string& what) const { throw ScenarioError(where_ + ": " + what); }

// `object` must be a JSON object, so check it with Object first: the iterator's key() throws for a
// list or a plain value.
void LineContext::OnlyKeys(const json& object, const char* what, std::initializer_list<const char*> allowed) const {
  for (auto it = object.begin(); it != object.end(); ++it) {
    if (std::none_of(allowed.begin(), allowed.end(), [&](const char* k) { return it.key() == k; })) {
      std::string list;
      for (const char* k : allowed) list += std::string(list.empty() ? "" : ", ") + "\"" + k + "\"";
      Fail(std::string("unknown key \"") + it.key() + "\" in " + what + " (known: " + list + ")");
    }
  }
}

void LineContext::AtMostOneOf(const json& object, std::initializer_list<const char*> keys) const {
  const char* first = nullptr;
  for (const char* k : keys) {
    if (!object.contains(k)) continue;
    // The pair is named in the order of `keys`, not in that of the script.
    if (first) Fail(std::string("\"") + first + "\" and \"" + k + "\" cannot stand together");
    first = k;
  }
}

const json& LineContext::Object(const json& v, const char* what) const {
  if (!v.is_object()) Fail(std::string(what) + " must be an object, not " + TypeName(v));
  return v;
}

std::string LineContext::Text(const json& object, const char* key, const char* fallback) const {
  auto it = object.find(key);
  if (it == object.end()) {
    // A null fallback makes the key required; an empty string is a real fallback and makes it
    // optional.
    if (fallback) return fallback;
    Fail(std::string("\"") + key + "\" is missing");
  }
  if (!it->is_string()) Fail(std::string("\"") + key + "\" must be text, not " + TypeName(*it));
  return it->get<std::string>();
}

std::u16string LineContext::WideText(const json& object, const char* key, const char* fallback) const {
  return KVStringUtils::Utf8ToWString(Text(object, key, fallback));
}

std::uint64_t LineContext::Number(const json& v, const std::string& what, std::uint64_t max) const {
  // The parser stores 5 as unsigned, -1 as signed and 5.0 as floating point, so the last two are
  // refused. The type is tested first because get would throw its own error for text.
  if (!v.is_number_unsigned() || v.get<std::uint64_t>() > max) {
    // A number is quoted as written, such as -1, while another value is described by its kind.
    Fail(what + " must be a whole number from 0 to " + std::to_string(max) + ", not " +
         (v.is_number() ? v.dump() : TypeName(v)));
  }
  return v.get<std::uint64_t>();
}

std::optional<std::uint64_t> LineContext::OptionalNumber(const json& object, const char* key,
                                                         std::uint64_t max) const {
  auto it = object.find(key);
  if (it == object.end()) return std::nullopt;
  return Number(*it, std::string("\"") + key + "\"", max);
}

std::uint32_t LineContext::U32(const json& object, const char* key, std::uint32_t fallback) const {
  // The limit passed on keeps the cast from losing bits.
  return static_cast<std::uint32_t>(OptionalNumber(object, key, UINT32_MAX).value_or(fallback));
}

bool LineContext::Bool(const json& object, const char* key, bool fallback) const {
  auto it = object.find(key);
  if (it == object.end()) return fallback;
  if (!it->is_boolean()) Fail(std::string("\"") + key + "\" must be true or false, not " + TypeName(*it));
  return it->get<bool>();
}

std::string ReadVerdict(const LineContext& c, const json& object) {
  const std::string v = c.Text(object, "verdict");
  if (v != "allow" && v != "block") c.Fail("\"verdict\" must be \"allow\" or \"block\", not \"" + v + "\"");
  return v;
}

}  // namespace host
