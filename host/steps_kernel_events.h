// The kernel-protect road's family: {"event": {...}} lines, each an operation the simulated
// kernel-protect driver reports to the engine, played and printed with its verdict and cause.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "host/decision_recorder.h"
#include "host/run_report.h"
#include "host/scenario.h"
#include "host/steps_filter.h"
#include "platform/kernel/kernel_protect_driver.h"

namespace host {

// One operation the simulated kernel-protect driver reports, already encoded as the request's
// kind, operation code and field list.
struct EventStep final : StepAction {
  std::string name;
  std::uint32_t kind = 0;
  std::uint32_t operation = 0;
  std::uint32_t pid = 0;         // the acting process (field 0)
  std::u16string subject;        // the acting process's image
  std::u16string object;         // what it acts on: file, key, target image
  std::vector<simkernel::RequestField> fields;
  bool wants_reply = true;
  std::uint32_t thread_id = 0;   // 0: one of the host's own, unique per event
  FilterEventFields filter;             // the filter road's view of it (steps_filter.h)
  int line = 0;
  std::optional<std::string> content;  // file events: the file's bytes, written before the report (steps_scan.h)

  // Reports the request, waits for its verdict, records and prints the event.
  void Play(RunState& run) const override;
};

// The readable name of a request kind and of an operation of that kind ("file", "write").
std::string KindName(std::uint32_t kind);
std::string OperationName(std::uint32_t kind, std::uint32_t operation);

// Fills `r`'s cause from a decision that the engine reported; a prompt counts when the tray was
// shown more than `prompts_before` prompts (SIZE_MAX: not looked at).
void DescribeDecision(const RunState& run, const DecisionRecorder::Seen& seen, const std::string& verdict,
                      std::size_t prompts_before, EventRecord* r);

// "allow" or "block" for a verdict word of the driver's reply.
std::string VerdictText(std::uint32_t v);

}  // namespace host
