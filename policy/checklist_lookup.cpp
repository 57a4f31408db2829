// The "checklist" lookup: the signer of the event's file against the list's signer patterns.
#include "engine/object_info.h"
#include "foundation/match/range_list.h"
#include "foundation/text/wildcard.h"
#include "policy/filter_list.h"
#include "policy/filter_list_lookups.h"
#include "policy/hips_policy.h"

int MatchChecklist(HipsRule* rule, ObjectInfo* file, std::uint32_t item_id, SignerCache* cache) {
  const FilterList* list = rule ? rule->GetFilterList(u"checklist") : nullptr;
  const auto* entries = list ? list->As<std::vector<ChecklistEntry>>() : nullptr;
  if (entries == nullptr || file == nullptr) return kNoFilterDecision;
  for (const ChecklistEntry& e : *entries) {
    if (!IsInRangeList(e.mid, item_id)) continue;
    // Asked per tried entry: the record keeps what it found, so only the first ask costs.
    const std::u16string& signer =
        file->file_kind == 1 || file->file_kind == 5 ? file->GetSigner() : file->GetCatalogSigner(cache);
    if (KVStringUtils::WildcardMatch(e.fileSign.c_str(), signer.c_str(), false)) return e.action;
  }
  return kNoFilterDecision;
}
