// The file policy's reader on any text: LoadFilePolicy reads the monitor items and privilege
// texts of whatever document it is given, BuildPrivilegeMatrix builds the matrix of them; the
// same text applied as one privilege text to a small matrix changes only its cube.
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>

#include "policy/file_policy.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

// Extra row groups beyond this would make the cube grow past what a fuzz run should allocate.
constexpr std::size_t kMostExtraRows = 4096;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::TargetMachine();
  const std::u16string text = fuzz::Text(data, size);
  FilePolicyState policy;
  const int loaded = LoadFilePolicy(text, &policy, FilePolicySettings{1, 0});
  fuzz::Check(loaded == policy.loaded, "the answer and the loaded flag disagree");
  std::set<std::int32_t> extra;
  for (const FileMonitorItem& item : policy.items) {
    std::size_t n = 0;
    while (n < 261 && item.path[n] != 0) ++n;
    fuzz::Check(n <= 259, "an item's path is longer than 259 characters");
    if (item.group >= 128) extra.insert(item.group);
  }
  if (loaded && extra.size() <= kMostExtraRows) {
    fuzz::Check(BuildPrivilegeMatrix(&policy) == 1, "the matrix was not built");
    const PrivilegeMatrix& m = policy.matrix;
    fuzz::Check(m.rows == static_cast<std::int32_t>(128 + extra.size()) && m.columns == 128, "wrong counts");
    fuzz::Check(m.cube.bytes.size() == static_cast<std::size_t>(m.rows) * 128u * 16u, "the cube's size");
    fuzz::Check(m.row_map.entries.size() == static_cast<std::size_t>(m.rows), "the row map's size");
  }

  FilePolicyState small;
  small.items.push_back(FileMonitorItem{300, 1, {}});
  fuzz::Check(BuildPrivilegeMatrix(&small) == 1, "the small matrix was not built");
  const std::size_t before = small.matrix.cube.bytes.size();
  ApplyPrivilegeItem(&small.matrix, text);
  fuzz::Check(small.matrix.cube.bytes.size() == before && small.matrix.rows == 129, "a text changed the matrix's shape");
  return 0;
}
