// The "childProcessFilter" lookup: the parent of the starting process, read through
// NtQueryInformationProcess, compared with the list's file names.
#include <array>
#include <cstring>

#include "foundation/match/range_list.h"
#include "foundation/sys/scoped_handle.h"
#include "platform/win/process_memory.h"
#include "platform/win/handles.h"
#include "platform/win/processes.h"
#include "policy/filter_list.h"
#include "policy/filter_list_lookups.h"
#include "policy/hips_policy.h"
#include "policy/nt_query_process_api.h"

namespace {

// ProcessBasicInformation as a 32-bit process receives it: six 32-bit fields, the parent's id
// (InheritedFromUniqueProcessId) last.
constexpr win::ULONG kProcessBasicInformation = 0;
constexpr std::size_t kBasicInformationSize = 24;
constexpr std::size_t kParentIdOffset = 20;

}  // namespace

int MatchChildProcessFilter(NtQueryProcessApi* api, HipsRule* rule, std::uint32_t item_id, std::uint32_t process_id) {
  const FilterList* list = rule ? rule->GetFilterList(u"childProcessFilter") : nullptr;
  const auto* entries = list ? list->As<std::vector<PathFilterEntry>>() : nullptr;
  if (entries == nullptr || api == nullptr || api->entry == nullptr) return kNoFilterDecision;
  auto query = reinterpret_cast<NtQueryInformationProcessFn>(api->entry);

  ScopedHandle process(win::OpenProcess(win::PROCESS_QUERY_INFORMATION, win::FALSE, process_id));
  if (process.get() == nullptr) return kNoFilterDecision;
  std::array<std::uint8_t, kBasicInformationSize> info{};
  if (query(process.get(), kProcessBasicInformation, info.data(), static_cast<win::ULONG>(info.size()), nullptr) != 0) {
    return kNoFilterDecision;
  }
  std::uint32_t parent_id = 0;
  for (int i = 3; i >= 0; --i) parent_id = (parent_id << 8) | info[kParentIdOffset + i];

  ScopedHandle parent(win::OpenProcess(win::PROCESS_QUERY_INFORMATION | win::PROCESS_VM_READ, win::FALSE, parent_id));
  if (parent.get() == nullptr) return kNoFilterDecision;
  std::array<char16_t, win::MAX_PATH> path{};
  if (win::GetModuleFileNameExW(parent.get(), nullptr, path.data(), win::MAX_PATH) == 0) return kNoFilterDecision;
  const std::u16string parent_path(path.data());
  for (const PathFilterEntry& e : *entries) {
    // Both texts are held in 260-unit fields, so at most that much of each takes part.
    if (IsInRangeList(e.mid, item_id) && e.fileName.compare(0, win::MAX_PATH, parent_path, 0, win::MAX_PATH) == 0) {
      return e.action;
    }
  }
  return kNoFilterDecision;
}
