/*
 * Keeps each machine's tray settings in a part that the machine stores under the key "tray". The
 * free functions all reach it through PartOf, whose factory reads the profile section, and
 * SaveProfile writes the values back. A mutex in the part makes readers and writers exchange whole
 * sets of settings.
 */
#include "platform/libs/tidelink/tray_settings.h"

#include <memory>
#include <mutex>

#include <nlohmann/json.hpp>

#include "platform/win/machine.h"

namespace tidelink {
namespace {

constexpr const char* kSection = "tray";

class TrayPart final : public win::MachinePart {
 public:
  explicit TrayPart(win::Machine& machine) {
    const nlohmann::json* section = machine.ProfileSection(kSection);
    if (section == nullptr || !section->is_object()) return;
    if (auto it = section->find("endpoint"); it != section->end() && it->is_string()) {
      settings_.endpoint = it->get<std::string>();
    }
    // A negative, fractional or quoted number is not an unsigned JSON number, so -5, 1.5 or "750"
    // leaves the default in place.
    if (auto it = section->find("timeout_ms"); it != section->end() && it->is_number_unsigned()) {
      settings_.timeout_ms = it->get<std::uint32_t>();
    }
    if (auto it = section->find("max_reply_bytes"); it != section->end() && it->is_number_unsigned()) {
      settings_.max_reply_bytes = it->get<std::uint32_t>();
    }
  }

  void SaveProfile(nlohmann::json& section) const override {
    // Copied under the lock, so the three saved values belong to the same Set.
    const TraySettings s = Get();
    section = {{"endpoint", s.endpoint}, {"timeout_ms", s.timeout_ms}, {"max_reply_bytes", s.max_reply_bytes}};
  }

  TraySettings Get() const {
    std::lock_guard<std::mutex> lock(mu_);
    return settings_;
  }
  void Set(const TraySettings& s) {
    std::lock_guard<std::mutex> lock(mu_);
    settings_ = s;
  }

 private:
  mutable std::mutex mu_;
  TraySettings settings_;
};

TrayPart& PartOf(win::Machine& machine) {
  // The cast relies on kSection naming no other kind of part.
  return static_cast<TrayPart&>(
      machine.Part(kSection, [](win::Machine& m) { return std::unique_ptr<win::MachinePart>(new TrayPart(m)); }));
}

}  // namespace

TraySettings GetTraySettings(win::Machine& machine) { return PartOf(machine).Get(); }

void SetTraySettings(win::Machine& machine, const TraySettings& settings) { PartOf(machine).Set(settings); }

std::filesystem::path TrayEndpointPath(win::Machine& machine) {
  const std::filesystem::path endpoint(GetTraySettings(machine).endpoint);
  return endpoint.is_absolute() ? endpoint : machine.root() / endpoint;
}

}  // namespace tidelink
