/*
 * Reads the keys of a scenario event that matter to the filter road and builds from them the
 * message the filter driver would send. ParseFilterKeys fills FilterEventFields, ViaFilter then
 * picks the road, and BuildFilterMessage lays out the fields by event kind. Parsing errors travel
 * as a false return with a text in `*error`, and the caller has to add the place in the script.
 * Codes given under "filter" are applied last, so a scenario can override what the builder chose.
 */
#include "host/steps_filter.h"

#include <nlohmann/json.hpp>

#include "host/steps_kernel_events.h"
#include "platform/win/utf8.h"

namespace host {
namespace {

using nlohmann::json;
using simkernel::FilterField;

// Request kinds, as the scenario numbers them (those of the kernel-protect road).
constexpr std::uint32_t kKindProcess = 0;
constexpr std::uint32_t kKindRegistry = 2;
constexpr std::uint32_t kKindFile = 3;
constexpr std::uint32_t kKindExit = 4;
constexpr std::uint32_t kKindProcessAccess = 5;

// An absent key counts as success and leaves `*out` as it was, so the caller's initial value acts
// as the default.
bool Text(const json& event, const char* key, std::u16string* out, std::string* error) {
  auto it = event.find(key);
  if (it == event.end()) return true;
  if (!it->is_string()) {
    *error = std::string("\"") + key + "\" must be text";
    return false;
  }
  *out = KVStringUtils::Utf8ToWString(it->get<std::string>());
  return true;
}

// Negative and fractional numbers fail the unsigned test. The range is checked at 64 bits before
// narrowing, since 4294967296 would otherwise become 0.
bool Number(const json& v, const std::string& what, std::uint32_t* out, std::string* error) {
  if (!v.is_number_unsigned() || v.get<std::uint64_t>() > UINT32_MAX) {
    *error = what + " must be a whole number from 0 to " + std::to_string(UINT32_MAX);
    return false;
  }
  *out = v.get<std::uint32_t>();
  return true;
}

// The filter library's registry operation codes for the record's.
std::uint32_t RegistryOperation(std::uint32_t record_operation) {
  switch (record_operation) {
    case 0: return 257;
    case 2: return 2;
    case 3: return 261;
    case 4: return 260;
    default: return 0xFFFF;  // read as "another operation"
  }
}

// "module_load": {"rule": N, "size": N, "attribute": N}, a file event's on the filter road.
bool ParseModuleLoad(const json& v, std::uint32_t kind, FilterEventFields* out, std::string* error) {
  if (!v.is_object()) {
    *error = "\"module_load\" must be an object of rule, size and attribute";
    return false;
  }
  // Relies on `twin` and `via` having been parsed already; calling this earlier would let
  // forbidden combinations through.
  if (kind != kKindFile || out->twin) {
    *error = "\"module_load\" is a file event's (not a twin's)";
    return false;
  }
  // An empty `via` is accepted, because ViaFilter picks the filter road for any event with a
  // module load when none is named.
  if (out->via == "kernel") {
    *error = "\"module_load\" travels the filter road: the kernel-protect driver sends no module-load record";
    return false;
  }
  simkernel::FilterModuleLoad load;
  for (auto it = v.begin(); it != v.end(); ++it) {
    std::uint32_t* slot = it.key() == "rule" ? &load.rule_id
                          : it.key() == "size" ? &load.size
                          : it.key() == "attribute" ? &load.attribute
                                                    : nullptr;
    if (!slot) {
      *error = "unknown key \"" + it.key() + "\" in \"module_load\" (known: rule, size, attribute)";
      return false;
    }
    if (!Number(*it, "\"module_load\" \"" + it.key() + "\"", slot, error)) return false;
  }
  // Stored only after every key has parsed, so a bad key leaves module_load unset. Keys left out
  // keep the defaults of the structure.
  out->module_load = load;
  return true;
}

}  // namespace

// Stops at the first error and may leave `*out` partly filled, so a caller must not use it after a
// false return. `kind` is needed because "twin", "module_load" and "key_bytes" each fit one kind
// of event only.
bool ParseFilterKeys(const json& event, std::uint32_t kind, FilterEventFields* out, std::string* error) {
  if (auto via = event.find("via"); via != event.end()) {
    if (!via->is_string() || (*via != "kernel" && *via != "filter")) {
      *error = "\"via\" must be \"kernel\" or \"filter\"";
      return false;
    }
    out->via = via->get<std::string>();
  }
  if (auto twin = event.find("twin"); twin != event.end()) {
    if (!twin->is_boolean()) {
      *error = "\"twin\" must be true or false";
      return false;
    }
    out->twin = twin->get<bool>();
    // Only a true value is tied to file events; "twin": false is accepted for every kind.
    if (out->twin && kind != kKindFile) {
      *error = "\"twin\" is a file event's";
      return false;
    }
  }
  if (!Text(event, "second_path", &out->second_path, error) || !Text(event, "key", &out->key, error) ||
      !Text(event, "value", &out->value, error) || !Text(event, "data", &out->data, error)) {
    return false;
  }
  if (auto t = event.find("target_pid"); t != event.end() && !Number(*t, "\"target_pid\"", &out->target_pid, error)) {
    return false;
  }
  if (auto r = event.find("rule_id"); r != event.end() && !Number(*r, "\"rule_id\"", &out->rule_id, error)) {
    return false;
  }
  if (auto load = event.find("module_load"); load != event.end()) {
    if (!ParseModuleLoad(*load, kind, out, error)) return false;
  }
  if (auto codes = event.find("filter"); codes != event.end()) {
    if (!codes->is_object()) {
      *error = "\"filter\" must be an object of filter codes";
      return false;
    }
    for (auto it = codes->begin(); it != codes->end(); ++it) {
      // Points at the optional that the key names, and stays null for an unknown key.
      std::optional<std::uint32_t>* slot = nullptr;
      if (it.key() == "header_size") slot = &out->header_size;
      if (it.key() == "format") slot = &out->format;
      if (it.key() == "sender_pid") slot = &out->sender_pid;
      if (it.key() == "key_bytes") slot = &out->key_bytes;
      if (!slot) {
        *error = "unknown filter code \"" + it.key() + "\" (known: header_size, format, sender_pid, key_bytes)";
        return false;
      }
      // Parsed into a plain number first, so the optional is set only by a valid value. A set
      // optional holding 0 still overrides in BuildFilterMessage, which an absent code does not.
      std::uint32_t v = 0;
      if (!Number(*it, "the filter code \"" + it.key() + "\"", &v, error)) return false;
      *slot = v;
    }
    if (out->key_bytes && kind != kKindRegistry) {
      *error = "the filter code \"key_bytes\" is a registry event's";
      return false;
    }
  }
  return true;
}

// A road named in the scenario wins. Otherwise a 64-bit machine uses the filter road for every
// event, and a 32-bit one only for events with a module load.
bool ViaFilter(const EventStep& e, bool machine_is_64bit) {
  if (e.filter.via.empty()) return machine_is_64bit || e.filter.module_load.has_value();
  return e.filter.via == "filter";
}

// The fields are positional, so their order in each list is part of the message layout: the file
// message ends with the rule id, while the process-access message begins with it.
simkernel::FilterMessage BuildFilterMessage(const EventStep& e, std::uint32_t thread_id) {
  const FilterEventFields& s = e.filter;
  simkernel::FilterMessage m;
  m.sender_pid = e.pid;
  switch (e.kind) {
    case kKindFile:
      // A twin carries the thread and process first and has neither operation nor rule id, so a
      // rule_id given on a twin event does not reach the message.
      if (s.twin) {
        m.id = simkernel::kFilterFileTwinMessage;
        m.field_area = simkernel::FilterFieldList({FilterField::Int(thread_id), FilterField::Int(e.pid),
                                                   FilterField::Text(e.subject), FilterField::Text(e.object),
                                                   FilterField::Int(0), FilterField::Int(0)});
      } else {
        m.id = simkernel::kFilterFileMessage;
        m.field_area = simkernel::FilterFieldList(
            {FilterField::Int(e.operation), FilterField::Text(e.subject), FilterField::Int(e.pid),
             FilterField::Text(e.object), FilterField::Text(s.second_path), FilterField::Int(thread_id),
             FilterField::Int(s.rule_id)});
        m.module_load = s.module_load;
      }
      break;
    case kKindRegistry: {
      m.id = simkernel::kFilterRegistryMessage;
      m.format = 0;
      m.rule_id = s.rule_id;
      simkernel::RegistryArea area;
      area.operation = RegistryOperation(e.operation);
      area.key = e.object;
      // Pads the key so that it holds at least as many bytes as are declared. A key of 5
      // characters has 10 bytes; with key_bytes 15 it grows to (15 + 1) / 2 = 8 characters, or 16
      // bytes. A smaller key_bytes leaves the text whole and changes only the declared length.
      if (s.key_bytes && area.key.size() * 2 < *s.key_bytes) area.key.resize((*s.key_bytes + 1) / 2, u'X');
      if (s.key_bytes) area.key_bytes = *s.key_bytes;
      area.value_name = s.value;
      // Splits each UTF-16 unit with the low byte first, so 'A' becomes 0x41, 0x00. No terminator
      // is added here.
      for (char16_t c : s.data) {
        area.value_data.push_back(static_cast<std::uint8_t>(c));
        area.value_data.push_back(static_cast<std::uint8_t>(c >> 8));
      }
      area.pid = e.pid;
      area.thread_id = thread_id;
      m.field_area = simkernel::RegistryFieldArea(area);
      break;
    }
    case kKindProcess:
    case kKindExit: {
      m.id = simkernel::kFilterProcessMessage;
      // For other process events, scenario operation 4 is sent as 3 and 5 as 22, and the rest pass
      // unchanged. An exit sends 4 whatever e.operation holds.
      const bool exit = e.kind == kKindExit;
      // A creation is the library's operation 3; an exit its operation 4, naming the process.
      const std::uint32_t operation = exit ? 4 : (e.operation == 4 ? 3 : e.operation == 5 ? 22 : e.operation);
      // An exit puts its own process in the first field in place of target_pid, and leaves the
      // object text empty.
      m.field_area = simkernel::FilterFieldList(
          {FilterField::Int(exit ? e.pid : s.target_pid), FilterField::Int(e.pid), FilterField::Int(0),
           FilterField::Int(0), FilterField::Int(operation), FilterField::Text(exit ? u"" : e.object),
           FilterField::Text(e.subject), FilterField::Int(thread_id), FilterField::Int(s.rule_id)});
      break;
    }
    case kKindProcessAccess:
      m.id = simkernel::kFilterProcessAccessMessage;
      m.field_area = simkernel::FilterFieldList({FilterField::Int(s.rule_id), FilterField::Int(0),
                                                 FilterField::Int(e.pid), FilterField::Text(e.object),
                                                 FilterField::Text(e.subject)});
      break;
    // An event of another kind gets no id or field area here, only the sender and the override
    // codes below.
    default:
      break;
  }
  // Must follow the switch, which sets the format of registry messages. sender_pid replaces only
  // the sender in the message; the process id inside the field area remains e.pid, so the two can
  // be made to differ.
  if (s.header_size) m.header_size = *s.header_size;
  if (s.format) m.format = *s.format;
  if (s.sender_pid) m.sender_pid = *s.sender_pid;
  return m;
}

}  // namespace host
