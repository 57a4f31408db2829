// Where the tray program listens and how long the IPC library waits for it: the machine's
// "tray" profile section, read when first needed and saved back with the machine.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace win {
class Machine;
}

namespace tidelink {

struct TraySettings {
  // The tray's Unix-domain socket; a relative path lies in the machine's folder.
  std::string endpoint = "tray.sock";
  // The longest a request may take, from connecting to the last byte of the reply. The tray
  // answers only once the user has chosen, so this bounds how long a deciding thread waits.
  std::uint32_t timeout_ms = 60000;
  // Replies longer than this are refused unread: a prompt reply is a few bytes.
  std::uint32_t max_reply_bytes = 65536;
};

// The settings of `machine`; thread-safe. A profile section with a missing or mistyped value
// keeps that value's default.
TraySettings GetTraySettings(win::Machine& machine);
void SetTraySettings(win::Machine& machine, const TraySettings& settings);

// The socket path of `machine`'s tray: the endpoint, resolved against the machine's folder.
std::filesystem::path TrayEndpointPath(win::Machine& machine);

}  // namespace tidelink
