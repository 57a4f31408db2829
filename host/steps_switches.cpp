// The feature-switch family: {"feature_bits": {"word": 1, "bits": 32, "on": true}} sets or clears
// bits of the second (1) or third (2) feature-switch word through the host control interface;
// {"expect": {"device_told": ["state 1", "stub launch \\??\\C:\\...\\ORVStub.exe", "stub stop"]}}
// holds when the file-system filter's control device "DravikControl" was told exactly these, in
// order; {"expect": {"registry_value": {"key": "System\\...\\RaVadIze", "value": "dws", "dword": 1}}}
// holds when that REG_DWORD under HKEY_LOCAL_MACHINE has that value ("dword": null: absent);
// {"after_unload": {"stand_in_calls": [...]}} makes its checks after ZpUnload.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/run_report.h"
#include "host/run_state.h"
#include "host/step_table.h"
#include "platform/win/registry.h"

namespace host {
namespace {

using nlohmann::json;

struct FeatureBitsStep final : StepAction {
  std::uint32_t word = 1, bits = 0;
  bool on = true;
  void Play(RunState& run) const override {
    const std::string text = "feature_bits word " + std::to_string(word) + (on ? " set " : " clear ") +
                             std::to_string(bits);
    if (!run.host_control) {
      run.printer.Info("control", text + ": no control interface");
      return;
    }
    const win::HRESULT hr = run.host_control->SetFeatureWordBits(word, bits, on ? 1 : 0);
    run.printer.Info("control", text + (hr == win::S_OK ? "" : ": refused"));
  }
};

void ReadFeatureBits(const LineContext& c, const json& line, ReadState&, Step* step) {
  const json& o = c.Object(line["feature_bits"], "\"feature_bits\"");
  c.OnlyKeys(o, "\"feature_bits\"", {"word", "bits", "on"});
  auto action = std::make_shared<FeatureBitsStep>();
  action->word = c.U32(o, "word", 0);
  if (action->word != 1 && action->word != 2) c.Fail("\"word\" is 1 (the second word) or 2 (the third)");
  if (!o.contains("bits")) c.Fail("\"bits\" is missing");
  action->bits = c.U32(o, "bits", 0);
  action->on = c.Bool(o, "on", true);
  step->action = std::move(action);
}

std::string Joined(const std::vector<std::string>& lines) {
  std::string out;
  for (const std::string& l : lines) out += (out.empty() ? "" : "; ") + l;
  return out.empty() ? "nothing" : out;
}

struct DeviceToldExpectation final : Expectation {
  std::vector<std::string> wanted;
  void Check(const RunState& run, ExpectationRecord* rec) const override {
    rec->what = "DravikControl told " + Joined(wanted);
    std::vector<std::string> told;
    if (run.dravik) {
      for (const simkernel::DravikToldCall& call : run.dravik->Told()) told.push_back(simkernel::DravikControlDevice::Describe(call));
    }
    rec->met = told == wanted;
    rec->detail = Joined(told);
  }
};

std::shared_ptr<const Expectation> ReadDeviceTold(const LineContext& c, const json&, const std::string&,
                                                  const json& value, const ReadState&) {
  if (!value.is_array()) c.Fail("\"device_told\" is a list of texts such as \"state 1\"");
  auto e = std::make_shared<DeviceToldExpectation>();
  for (const json& item : value) {
    if (!item.is_string()) c.Fail("a \"device_told\" entry is a text such as \"state 1\"");
    e->wanted.push_back(item.get<std::string>());
  }
  return e;
}

std::optional<std::uint32_t> ReadDword(const std::u16string& key, const std::u16string& name) {
  win::HKEY h = nullptr;
  if (win::RegOpenKeyExW(win::HKEY_LOCAL_MACHINE, key.c_str(), 0, win::KEY_READ, &h) != win::ERROR_SUCCESS) {
    return std::nullopt;
  }
  win::DWORD type = 0, value = 0, size = sizeof value;
  const bool read = win::RegQueryValueExW(h, name.c_str(), nullptr, &type, reinterpret_cast<win::BYTE*>(&value),
                                          &size) == win::ERROR_SUCCESS &&
                    type == win::REG_DWORD && size == sizeof value;
  win::RegCloseKey(h);
  if (!read) return std::nullopt;
  return value;
}

struct RegistryValueExpectation final : Expectation {
  std::u16string key, name;
  std::string text;
  std::optional<std::uint32_t> dword;  // none: the value is absent
  void Check(const RunState&, ExpectationRecord* rec) const override {
    rec->what = text + (dword ? " = " + std::to_string(*dword) : " absent");
    const std::optional<std::uint32_t> found = ReadDword(key, name);
    rec->met = found == dword;
    rec->detail = found ? std::to_string(*found) : "absent (or not a REG_DWORD)";
  }
};

std::shared_ptr<const Expectation> ReadRegistryValue(const LineContext& c, const json&, const std::string&,
                                                     const json& value, const ReadState&) {
  const json& o = c.Object(value, "\"registry_value\"");
  c.OnlyKeys(o, "\"registry_value\"", {"key", "value", "dword"});
  auto e = std::make_shared<RegistryValueExpectation>();
  e->key = c.WideText(o, "key");
  e->name = c.WideText(o, "value");
  e->text = "HKLM\\" + c.Text(o, "key") + " " + c.Text(o, "value");
  if (!o.contains("dword")) c.Fail("\"registry_value\" names \"dword\" (a number, or null for an absent value)");
  if (!o["dword"].is_null()) e->dword = c.U32(o, "dword", 0);
  return e;
}

// The checks of the line wait for the end of the run: what Stop and UnInit did.
void ReadAfterUnload(const LineContext& c, const json& line, ReadState& state, Step* step) {
  const json& expect = c.Object(line["after_unload"], "\"after_unload\"");
  if (expect.empty()) c.Fail("\"after_unload\" names checks, as an \"expect\" does");
  Step later;
  later.line = step->line;
  later.kind = step->kind;
  ReadExpectations(c, expect, state, &later.expectations);
  state.scenario->after_unload.push_back(std::move(later));
}

constexpr StepKind kKinds[] = {
    {"feature_bits", StepPhase::kAnywhere, nullptr, &ReadFeatureBits},
    {"after_unload", StepPhase::kAnywhere, nullptr, &ReadAfterUnload},
};

constexpr ExpectKind kExpectKinds[] = {
    {"device_told", nullptr, &ReadDeviceTold},
    {"registry_value", nullptr, &ReadRegistryValue},
};

}  // namespace

extern const StepFamily kSwitchSteps = {"feature switches", kKinds, kExpectKinds};

}  // namespace host
