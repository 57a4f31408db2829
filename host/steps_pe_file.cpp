/*
 * Turns "pe_file" lines into requests kept on the scenario, and later turns those requests into
 * image files. Reading a line only checks and queues it; nothing is written until WritePeFiles is
 * called with the list. Each request therefore carries its script position along, so that a failed
 * write can still be traced to its line.
 */
#include "host/steps_pe_file.h"

#include "host/step_table.h"
#include "host/steps_fixtures.h"
#include "platform/win/pe_test_image.h"
#include "platform/win/utf8.h"

namespace host {
namespace {

// At two bytes a character this is 40000 bytes of text, which still fits the 16-bit length fields
// of a version resource.
constexpr std::uint64_t kLongestPad = 20000;

void ReadPeFile(const LineContext& c, const nlohmann::json& line, ReadState& state, Step*) {
  const nlohmann::json& v = c.Object(line["pe_file"], "\"pe_file\"");
  c.OnlyKeys(v, "\"pe_file\"", {"to", "file_version", "original_filename", "pad"});
  PeFileRequest request;
  request.to = c.WideText(v, "to");
  // The length test comes first so that the indexing stays in range. "C:\a" passes; "C:\" alone
  // names no file and is refused, as is "C:/a".
  if (request.to.size() < 4 || request.to[1] != u':' || request.to[2] != u'\\') {
    c.Fail("\"to\" must be a drive path such as \"C:\\\\Tools\\\\x.sys\"");
  }
  request.file_version = c.WideText(v, "file_version", "");
  request.original_filename = c.WideText(v, "original_filename", "");
  request.pad = static_cast<std::uint32_t>(c.OptionalNumber(v, "pad", kLongestPad).value_or(0));
  request.where = c.where();
  state.scenario->pe_files.push_back(request);
}

const StepKind kKinds[] = {
    {"pe_file", StepPhase::kSetup, nullptr, &ReadPeFile},
};

}  // namespace

// Stops at the first failure, leaving the images before it in place. An empty text or a zero pad
// adds no string at all, rather than an empty one.
bool WritePeFiles(const std::vector<PeFileRequest>& files, std::string* error) {
  for (const PeFileRequest& f : files) {
    std::vector<std::pair<std::u16string, std::u16string>> strings;
    if (!f.file_version.empty()) strings.push_back({u"FileVersion", f.file_version});
    if (!f.original_filename.empty()) strings.push_back({u"OriginalFilename", f.original_filename});
    if (f.pad != 0) strings.push_back({u"Comments", std::u16string(f.pad, u'x')});
    const std::vector<std::uint8_t> image = pe_testing::PeImage(pe_testing::VersionBlock(strings));
    if (!WriteMachineFile(f.to, image.data(), image.size())) {
      *error = f.where + ": the image cannot be written to " + KVStringUtils::WStringToUtf8(f.to);
      return false;
    }
  }
  return true;
}

extern const StepFamily kPeFileSteps = {"PE files", kKinds, {}};

}  // namespace host
