#include "platform/win/stand_in_calls.h"

#include <mutex>
#include <utility>

#include "platform/win/machine.h"

namespace win {
namespace {

// The machine part "stand_in_calls". It has no profile section: the log starts empty.
class StandInCallLog final : public MachinePart {
 public:
  explicit StandInCallLog(Machine&) {}
  std::mutex mu;
  std::vector<StandInCall> calls;
};

StandInCallLog& LogOf(Machine& m) { return m.Part<StandInCallLog>("stand_in_calls"); }

bool SameAsciiFolded(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto fold = [](char ch) { return ch >= 'A' && ch <= 'Z' ? static_cast<char>(ch - 'A' + 'a') : ch; };
    if (fold(a[i]) != fold(b[i])) return false;
  }
  return true;
}

}  // namespace

void RecordStandInCall(std::string library, std::string function, std::string args) {
  Machine* m = CurrentMachinePtr();
  if (m == nullptr) return;
  StandInCallLog& log = LogOf(*m);
  std::lock_guard<std::mutex> lock(log.mu);
  log.calls.push_back(StandInCall{std::move(library), std::move(function), std::move(args)});
}

std::vector<StandInCall> StandInCalls(Machine& m) {
  StandInCallLog& log = LogOf(m);
  std::lock_guard<std::mutex> lock(log.mu);
  return log.calls;
}

std::size_t CountStandInCalls(Machine& m, const std::string& library, const std::string& function,
                              const std::string* args) {
  std::size_t n = 0;
  for (const StandInCall& c : StandInCalls(m)) {
    if (SameAsciiFolded(c.library, library) && c.function == function && (args == nullptr || c.args == *args)) ++n;
  }
  return n;
}

}  // namespace win
