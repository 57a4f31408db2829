// The installed-driver checks: {"expect": {"service": {"name": NAME, ...}}} holds when the
// machine has that service with every configuration value given ("display_name", "type",
// "start", "error_control", "image_path", "group"); {"expect": {"file_same": [PATH, PATH]}}
// holds when both files exist with the same bytes.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/run_report.h"
#include "host/run_state.h"
#include "host/step_table.h"
#include "platform/win/files.h"
#include "platform/win/handles.h"
#include "platform/win/services.h"
#include "platform/win/utf8.h"

namespace host {
namespace {

using nlohmann::json;

// Used for report text only; the comparisons in Check work on the UTF-16 values themselves.
std::string Narrow(const std::u16string& text) { return KVStringUtils::WStringToUtf8(text); }

// An optional that ReadService left empty is not compared, so an expectation with only a name asks
// no more than that the service exists.
struct ServiceExpectation final : Expectation {
  std::u16string name;
  std::optional<std::u16string> display_name, image_path, group;
  std::optional<std::uint32_t> type, start, error_control;

  void Check(const RunState& run, ExpectationRecord* rec) const override {
    rec->what = "service \"" + Narrow(name) + "\"";
    win::ServiceRecord r;
    // The lookup is reached only when there is a machine. Both failures give the same detail, and
    // this return leaves rec->met as the caller passed it.
    if (run.machine == nullptr || !win::SimServices(*run.machine).Lookup(name, &r)) {
      rec->detail = "no such service";
      return;
    }
    std::string differences;
    // Adds what the machine has, not what was wanted, since `what` and `detail` are read together.
    // If "start" is wanted as 2 and the service has 3, the number lambda below adds "start 3 ".
    // The trailing space separates one difference from the next.
    auto text = [&](const char* key, const std::optional<std::u16string>& want, const std::u16string& got) {
      if (want && *want != got) differences += std::string(key) + " \"" + Narrow(got) + "\" ";
    };
    auto number = [&](const char* key, const std::optional<std::uint32_t>& want, std::uint32_t got) {
      if (want && *want != got) differences += std::string(key) + " " + std::to_string(got) + " ";
    };
    text("display_name", display_name, r.display_name);
    text("image_path", image_path, r.image_path);
    text("group", group, r.load_order_group);
    number("type", type, r.service_type);
    number("start", start, r.start_type);
    number("error_control", error_control, r.error_control);
    // Each mismatch adds at least its key name, so an empty text means that every given value
    // agreed. All six comparisons run first, which lets one report show all the differences.
    rec->met = differences.empty();
    rec->detail = differences;
  }
};

// An empty result means that the file could not be opened, while a file of no bytes gives an empty
// vector. FileSameExpectation depends on that difference: two empty files are the same, and a
// missing one is not.
std::optional<std::vector<std::uint8_t>> ReadFileBytes(const std::u16string& path) {
  win::HANDLE f = win::CreateFileW(path.c_str(), win::GENERIC_READ, win::FILE_SHARE_READ, nullptr,
                                   win::OPEN_EXISTING, 0, nullptr);
  if (f == win::INVALID_HANDLE_VALUE) return std::nullopt;
  std::vector<std::uint8_t> bytes;
  std::uint8_t chunk[4096];
  // A read that succeeds with `done` at zero marks the end of the file. A file of 5000 bytes is
  // appended as 4096, then 904, and the third read ends the loop. Only `done` bytes of the chunk
  // are taken, because the rest is left over from the read before.
  win::DWORD done = 0;
  while (win::ReadFile(f, chunk, sizeof chunk, &done, nullptr) && done != 0) bytes.insert(bytes.end(), chunk, chunk + done);
  win::CloseHandle(f);
  return bytes;
}

struct FileSameExpectation final : Expectation {
  std::u16string a, b;
  void Check(const RunState&, ExpectationRecord* rec) const override {
    rec->what = "same file \"" + Narrow(a) + "\" and \"" + Narrow(b) + "\"";
    const auto x = ReadFileBytes(a);
    const auto y = ReadFileBytes(b);
    // Both files are read before this test, but when both are missing the detail names only the
    // first.
    if (!x || !y) {
      rec->detail = std::string(!x ? "first" : "second") + " file missing";
      return;
    }
    rec->met = *x == *y;
    // The two sizes can be equal here: "12 and 12 bytes, differing" means that the lengths agree
    // and the contents do not.
    if (!rec->met) rec->detail = std::to_string(x->size()) + " and " + std::to_string(y->size()) + " bytes, differing";
  }
};

std::shared_ptr<const Expectation> ReadService(const LineContext& c, const json&, const std::string&,
                                               const json& value, const ReadState&) {
  const json& s = c.Object(value, "\"service\"");
  c.OnlyKeys(s, "\"service\"", {"name", "display_name", "type", "start", "error_control", "image_path", "group"});
  auto e = std::make_shared<ServiceExpectation>();
  e->name = c.WideText(s, "name");
  auto text = [&](const char* key) -> std::optional<std::u16string> {
    if (!s.contains(key)) return std::nullopt;
    return c.WideText(s, key);
  };
  // The limit handed over is the largest 32-bit value, so that the cast loses nothing. A given 0
  // is kept as a value to compare; only an absent key turns the comparison off.
  auto number = [&](const char* key) -> std::optional<std::uint32_t> {
    const auto n = c.OptionalNumber(s, key, 0xFFFFFFFFu);
    if (!n) return std::nullopt;
    return static_cast<std::uint32_t>(*n);
  };
  e->display_name = text("display_name");
  e->image_path = text("image_path");
  e->group = text("group");
  e->type = number("type");
  e->start = number("start");
  e->error_control = number("error_control");
  return e;
}

std::shared_ptr<const Expectation> ReadFileSame(const LineContext& c, const json&, const std::string&,
                                                const json& value, const ReadState&) {
  // The size is tested before the elements are indexed, so a shorter array never reaches value[1].
  // The conversions below count on c.Fail not returning.
  if (!value.is_array() || value.size() != 2 || !value[0].is_string() || !value[1].is_string()) {
    c.Fail("\"file_same\" names two files: [\"C:\\\\a\", \"C:\\\\b\"]");
  }
  auto e = std::make_shared<FileSameExpectation>();
  e->a = KVStringUtils::Utf8ToWString(value[0].get<std::string>());
  e->b = KVStringUtils::Utf8ToWString(value[1].get<std::string>());
  return e;
}

constexpr ExpectKind kExpectKinds[] = {
    {"service", nullptr, &ReadService},
    {"file_same", nullptr, &ReadFileSame},
};

}  // namespace

// A const at namespace scope has internal linkage in C++, so `extern` is needed for other source
// files to link to this table. The empty middle member says that the family adds no line kinds of
// its own, only expectations.
extern const StepFamily kDriverFileSteps = {"installed drivers", {}, kExpectKinds};

}  // namespace host
