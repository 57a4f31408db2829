// The cloud's checks: {"expect": {"cloud_queries": N}} (the URL queries the cloud stand-in has
// received, or a list of their URLs in order) and {"expect": {"cloud_rows": N}} (the rows of the
// machine's file result cache, after the engine deleted what had expired).
#include <memory>
#include <string>
#include <vector>

#include "host/run_state.h"
#include "host/step_table.h"
#include "platform/libs/cloud/cloud_rows.h"
#include "platform/libs/cloud/cloud_service.h"
#include "platform/win/known_folders.h"
#include "platform/win/utf8.h"

namespace host {
namespace {

using nlohmann::json;

// Compares the recorded queries in one of two ways: by number, or, with by_url, as a whole list
// whose length, order and text must all match. If a and then b were received, a count of 2 holds
// but the list [b, a] does not.
struct CloudQueriesExpectation final : Expectation {
  std::uint64_t count = 0;
  std::vector<std::string> urls;  // empty with a count alone
  // Kept apart from `urls` because an empty list in the script is a check too: it holds only when
  // no query was recorded.
  bool by_url = false;
  void Check(const RunState&, ExpectationRecord* rec) const override {
    std::vector<std::string> have;
    for (const cloud::RecordedUrlQuery& q : cloud::RecordedUrlQueries()) {
      have.push_back(KVStringUtils::WStringToUtf8(q.url));
    }
    if (!by_url) {
      rec->what = "cloud_queries " + std::to_string(count);
      rec->met = have.size() == count;
      rec->detail = std::to_string(have.size());
      return;
    }
    const auto joined = [](const std::vector<std::string>& list) {
      std::string out;
      for (const std::string& u : list) out += (out.empty() ? "" : ", ") + u;
      return "[" + out + "]";
    };
    rec->what = "cloud_queries " + joined(urls);
    rec->met = have == urls;
    rec->detail = joined(have);
  }
};

struct CloudRowsExpectation final : Expectation {
  std::uint64_t count = 0;
  void Check(const RunState&, ExpectationRecord* rec) const override {
    std::u16string folder = win::KnownFolderPath(win::KnownFolder::kProgramData);
    if (!folder.empty() && folder.back() != u'\\') folder += u'\\';
    // A negative number stands for a cache that could not be counted, so an unknown folder is
    // reported in the same way as a failed read.
    const long long have = folder.empty() ? -1 : cloud::CountFileAnswers(folder + cloud::kFileCacheName);
    rec->what = "cloud_rows " + std::to_string(count);
    // The sign is tested before the cast, which would turn -1 into a huge number. An unreadable
    // cache therefore fails even an expected count of 0.
    rec->met = have >= 0 && static_cast<std::uint64_t>(have) == count;
    rec->detail = have < 0 ? std::string("the file result cache cannot be read") : std::to_string(have);
  }
};

// The JSON type of the value picks the comparison: an array is read as URLs and sets by_url, and
// anything else goes to Number as a count of at most 4294967295.
std::shared_ptr<const Expectation> ReadCloudQueries(const LineContext& c, const json&, const std::string&,
                                                    const json& value, const ReadState&) {
  auto e = std::make_shared<CloudQueriesExpectation>();
  if (value.is_array()) {
    e->by_url = true;
    for (const json& u : value) {
      if (!u.is_string()) c.Fail("\"cloud_queries\" is a count or a list of URLs");
      e->urls.push_back(u.get<std::string>());
    }
    return e;
  }
  e->count = c.Number(value, "\"cloud_queries\"", UINT32_MAX);
  return e;
}

std::shared_ptr<const Expectation> ReadCloudRows(const LineContext& c, const json&, const std::string&,
                                                 const json& value, const ReadState&) {
  auto e = std::make_shared<CloudRowsExpectation>();
  e->count = c.Number(value, "\"cloud_rows\"", UINT32_MAX);
  return e;
}

constexpr ExpectKind kExpectKinds[] = {
    {"cloud_queries", nullptr, &ReadCloudQueries},
    {"cloud_rows", nullptr, &ReadCloudRows},
};

}  // namespace

extern const StepFamily kCloudExpectSteps = {"cloud checks", {}, kExpectKinds};

}  // namespace host
