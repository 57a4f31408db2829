// The prompt family: {"expect": {"prompt": {FIELD: value, ...}}} checks what the tray was last
// shown, field by field. Texts: "program", "module", "file", "key", "value", "data", "target";
// numbers: "program_property", "module_property", "target_property", "monitor_item".
#include <string>
#include <vector>

#include "foundation/text/utf8.h"
#include "host/run_state.h"
#include "host/step_table.h"
#include "host/tray_responder.h"

namespace host {
namespace {

using nlohmann::json;
using Request = IPC::OrvTrayMsg::TrayTipRtpProtection_Invoke;

// The text fields of a request by their scenario names, then its number fields.
struct TextField {
  const char* key;
  // Pointers to the request's accessors: `has` tells a field that was never set from one set to an
  // empty text, which `get` alone cannot.
  bool (Request::*has)() const;
  const std::string& (Request::*get)() const;
};
// Expectations keep pointers to these rows, so the table needs static storage. A new row is picked
// up by ReadPrompt and Check alike, but the key list in ReadPrompt's failure text is written by
// hand.
constexpr TextField kTextFields[] = {
    {"program", &Request::has_subjectprocpath, &Request::subjectprocpath},
    {"module", &Request::has_subjectmodpath, &Request::subjectmodpath},
    {"file", &Request::has_filepath, &Request::filepath},
    {"key", &Request::has_regpathname, &Request::regpathname},
    {"value", &Request::has_regvaluename, &Request::regvaluename},
    {"data", &Request::has_regvalue, &Request::regvalue},
    {"target", &Request::has_objectprocpath, &Request::objectprocpath},
};
struct NumberField {
  const char* key;
  // Split from TextField because numbers are compared as they are, while texts are decoded first.
  bool (Request::*has)() const;
  std::uint32_t (Request::*get)() const;
};
constexpr NumberField kNumberFields[] = {
    {"program_property", &Request::has_subjectprocproperty, &Request::subjectprocproperty},
    {"module_property", &Request::has_subjectmodproperty, &Request::subjectmodproperty},
    {"target_property", &Request::has_objectprocproperty, &Request::objectprocproperty},
    {"monitor_item", &Request::has_monitorid, &Request::monitorid},
};

struct PromptExpectation final : Expectation {
  // Each wanted value is paired with its table row, so Check needs no lookup by name.
  std::vector<std::pair<const TextField*, std::u16string>> texts;
  std::vector<std::pair<const NumberField*, std::uint32_t>> numbers;

  void Check(const RunState& run, ExpectationRecord* rec) const override {
    rec->what = "the last prompt showed";
    for (const auto& [f, want] : texts) rec->what += std::string(" ") + f->key + " " + KVStringUtils::WStringToUtf8(want);
    for (const auto& [f, want] : numbers) rec->what += std::string(" ") + f->key + " " + std::to_string(want);
    // A local vector that must outlive `r`, which refers into its last element.
    const std::vector<ShownPrompt> prompts = run.tray->Prompts();
    // Only the newest prompt counts: an earlier one that would match does not help. A frame that
    // did not decode has no request worth comparing, so it fails here.
    if (prompts.empty() || !prompts.back().decoded) {
      rec->met = false;
      rec->detail = prompts.empty() ? "no prompt" : "a frame that was no prompt";
      return;
    }
    const Request& r = prompts.back().request;
    rec->met = true;
    for (const auto& [f, want] : texts) {
      // A missing text reads as "(none)", so a wanted empty text does not match a field that was
      // never set.
      const std::u16string have = (r.*f->has)() ? DecodePromptText((r.*f->get)()) : u"(none)";
      if (have != want) {
        rec->met = false;
        // Differences are appended and the loop goes on, so one run reports each field that is
        // wrong, not just the first.
        rec->detail += std::string(f->key) + " " + KVStringUtils::WStringToUtf8(have) + "; ";
      }
    }
    for (const auto& [f, want] : numbers) {
      // Presence is tested before the value, because the getter of an unset field returns a
      // default. A wanted "monitor_item" of 0 against a request without one fails with
      // "monitor_item (none); ".
      if (!(r.*f->has)() || (r.*f->get)() != want) {
        rec->met = false;
        rec->detail += std::string(f->key) + " " + ((r.*f->has)() ? std::to_string((r.*f->get)()) : "(none)") + "; ";
      }
    }
  }
};

std::shared_ptr<const Expectation> ReadPrompt(const LineContext& c, const json&, const std::string&,
                                              const json& value, const ReadState&) {
  c.Object(value, "\"prompt\"");
  auto e = std::make_shared<PromptExpectation>();
  // The JSON library iterates an object in sorted key order, so {"program": ..., "file": ...} is
  // checked and described as file, then program, whatever the script's order. Texts come before
  // numbers, since they are kept in separate lists.
  for (auto it = value.begin(); it != value.end(); ++it) {
    const TextField* text = nullptr;
    for (const TextField& f : kTextFields) {
      if (it.key() == f.key) text = &f;
    }
    const NumberField* number = nullptr;
    for (const NumberField& f : kNumberFields) {
      if (it.key() == f.key) number = &f;
    }
    if (text != nullptr) {
      e->texts.emplace_back(text, c.WideText(value, text->key));
    } else if (number != nullptr) {
      // The upper bound passed to Number keeps the cast to 32 bits from losing anything.
      e->numbers.emplace_back(number, static_cast<std::uint32_t>(c.Number(*it, "\"" + it.key() + "\"", UINT32_MAX)));
    } else {
      c.Fail("\"prompt\" knows no \"" + it.key() + "\" (program, module, file, key, value, data, target, "
             "program_property, module_property, target_property, monitor_item)");
    }
  }
  // With both lists empty, Check would be met by any prompt that decoded.
  if (e->texts.empty() && e->numbers.empty()) c.Fail("\"prompt\" must name at least one field");
  return e;
}

constexpr ExpectKind kExpectKinds[] = {
    {"prompt", nullptr, &ReadPrompt},
};

}  // namespace

// A namespace-scope const has internal linkage by default; `extern` makes the family visible to
// other source files. The empty braces mean that it adds no step kinds, only an expectation.
extern const StepFamily kPromptSteps = {"prompt", {}, kExpectKinds};

}  // namespace host
