// The channel check: {"expect": {"channel": "open" | "closed"}} holds when the kernel-protect
// event channel is in that state where the step stands (closed: the engine never reached the
// driver, e.g. its service was disabled or the system is 64-bit).
#include <memory>
#include <string>

#include "host/run_state.h"
#include "host/step_table.h"

namespace host {
namespace {

using nlohmann::json;

struct ChannelExpectation final : Expectation {
  bool open = false;
  void Check(const RunState& run, ExpectationRecord* rec) const override {
    const bool is_open = run.driver && run.driver->channel_open();
    rec->what = std::string("channel ") + (open ? "open" : "closed");
    rec->detail = is_open ? "open" : "closed";
    rec->met = is_open == open;
  }
};

std::shared_ptr<const Expectation> ReadChannel(const LineContext& c, const json&, const std::string&,
                                               const json& value, const ReadState&) {
  if (!value.is_string() || (value != "open" && value != "closed")) {
    c.Fail("\"channel\" must be \"open\" or \"closed\", not " + value.dump());
  }
  auto e = std::make_shared<ChannelExpectation>();
  e->open = value == "open";
  return e;
}

constexpr ExpectKind kExpectKinds[] = {
    {"channel", nullptr, &ReadChannel},
};

}  // namespace

extern const StepFamily kChannelSteps = {"channel", {}, kExpectKinds};

}  // namespace host
