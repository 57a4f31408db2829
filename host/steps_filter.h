// Events that reach the engine on the filter road: the keys an event line gains for it ("via",
// "twin", "filter" codes, "module_load") and the filter message that the simulated system-monitor driver sends
// for an event, apart from the shared reader and player.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "platform/kernel/system_monitor_driver.h"

namespace host {

struct EventStep;

// What an event needs on the filter road besides the common event fields.
struct FilterEventFields {
  std::string via;    // "kernel" or "filter"; empty: by the machine's bits (64-bit: filter)
  bool twin = false;  // a file event as message 1001
  std::u16string second_path;
  std::u16string key;
  std::u16string value;
  std::u16string data;
  std::uint32_t target_pid = 0;
  std::uint32_t rule_id = 0;
  // Filter codes: damage the message as a driver never would, or name its sender.
  std::optional<std::uint32_t> header_size;
  std::optional<std::uint32_t> format;
  std::optional<std::uint32_t> sender_pid;
  std::optional<std::uint32_t> key_bytes;  // a registry key padded to this many bytes
  // A module load: the driver's module-load record beside the file message (filter road only).
  std::optional<simkernel::FilterModuleLoad> module_load;
};


// Reads the filter-road keys of an event line (and the values it shares with the kernel road).
// False with `*error` for a malformed value.
bool ParseFilterKeys(const nlohmann::json& event, std::uint32_t kind, FilterEventFields* out, std::string* error);
// Whether the event goes by the filter road on a machine of those bits (a module load always
// does).
bool ViaFilter(const EventStep& e, bool machine_is_64bit);
// The message the system-monitor driver sends for the event, with `thread_id` as the acting
// thread.
simkernel::FilterMessage BuildFilterMessage(const EventStep& e, std::uint32_t thread_id);

}  // namespace host
