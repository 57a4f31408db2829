#include "handlers/white_list_driver_handler.h"

#include <algorithm>
#include <string>
#include <vector>

#include "drivers/driver_mgr.h"
#include "engine/bulwark.h"
#include "engine/match_context.h"
#include "engine/object_info.h"
#include "engine/registries/network_cmd.h"
#include "foundation/codec/common_tlv.h"
#include "foundation/text/ascii_case.h"
#include "policy/filter_list.h"
#include "policy/hips_policy.h"
#include "policy/monitor_item.h"

namespace {

constexpr std::uint16_t kProcessRecordType = 0;
constexpr std::uint16_t kWidRangeRecordType = 1;

bool Blocked(std::int32_t verdict) { return verdict == 1 || verdict == 3; }

const WidList* FindWidList(const HipsRule* rule, const char16_t* name) {
  const FilterList* list = rule->GetFilterList(name);
  return list ? list->As<WidList>() : nullptr;
}

// The signer an entry's fileSign is compared with: the file's own for kinds 1 and 5, else the
// catalog signer.
const std::u16string& SignerOf(ObjectInfo* record, MatchContext* match) {
  if (record->file_kind == 1 || record->file_kind == 5) return record->GetSigner();
  return record->GetCatalogSigner(match->signer_cache);
}

bool Fits(const WidListEntry& entry, ObjectInfo* record, MatchContext* match) {
  if (!entry.procProperty.empty() &&
      std::find(entry.procProperty.begin(), entry.procProperty.end(), static_cast<std::uint32_t>(record->file_kind)) ==
          entry.procProperty.end()) {
    return false;
  }
  if (!entry.procName.empty() && !KVStringUtils::AsciiEqualNoCase(entry.procName, record->file_name)) return false;
  if (!entry.fileSign.empty() && !KVStringUtils::AsciiEqualNoCase(entry.fileSign, SignerOf(record, match))) {
    return false;
  }
  return true;
}

}  // namespace

std::uint32_t BuildWhiteListPacket(const HipsRule* rule, const MonitorItem* item, MatchContext* match,
                                   PackCommonTlvMgr* packer, std::uint8_t** packet) {
  if (!rule || !item || !match || !match->objects) return 0;
  ObjectInfo* subject = match->objects->objects[1];
  if (!subject) return 0;
  const std::int32_t verdict = match->post_pass_verdict;
  const std::uint32_t id = static_cast<std::uint32_t>(item->id);

  const WidList* list = FindWidList(rule, u"wlist");
  std::vector<std::size_t> positions = list ? list->PositionsOf(id) : std::vector<std::size_t>{};
  if (!positions.empty()) {
    // White entries only for allowed events of programs that are not known bad.
    if (Blocked(verdict) || subject->file_kind == 2 || subject->file_kind == 4) return 0;
  } else {
    list = FindWidList(rule, u"wblist");
    if (list) positions = list->PositionsOf(id);
    if (positions.empty()) return 0;
  }
  const std::uint16_t kind = Blocked(verdict) ? kWhiteListPacketBlack : kWhiteListPacketWhite;

  bool process_added = false;
  for (std::size_t position : positions) {
    if (position >= list->entries().size()) continue;
    const WidListEntry& entry = list->entries()[position];
    ObjectInfo* record = entry.Condition != 0 ? subject : match->objects->objects[0];
    if (!record || !Fits(entry, record, match)) continue;
    for (const IdRange& range : entry.wid) {
      if (!process_added) {
        // The process the first fitting entry was compared with; for a file object its -1.
        CommonTlv process;
        process.set_type(kProcessRecordType);
        process.SetU32(static_cast<std::uint32_t>(record->cache_key));
        packer->AddTlv(process);
        process_added = true;
      }
      CommonTlv wid;
      wid.set_type(kWidRangeRecordType);
      wid.SetU32Pair(range.low, range.high);
      packer->AddTlv(wid);
    }
  }
  if (!process_added) return 0;
  // A packet past the 16-bit length is refused by the packer (0) and not sent.
  return packer->BuildPacket(kind, packet, 0);
}

int WhiteListDriverHandler(HipsRule* rule, MonitorItem* item, void* context, HipsEvent* /*event*/, int* /*verdict*/,
                           MatchContext* match) {
  if (!match || !context) return 0;
  if (CNetworkCmd::Instance()->switch_8100.load(std::memory_order_relaxed) == 0) return 0;
  PackCommonTlvMgr packer;
  std::uint8_t* packet = nullptr;
  const std::uint32_t length = BuildWhiteListPacket(rule, item, match, &packer, &packet);
  if (length == 0) return 0;
  auto* engine = static_cast<CBulwark*>(context);
  DriverMgrHold mgr(engine, std::try_to_lock);
  if (mgr) mgr->AddWhiteList(packet, length, DriverStatusOut(engine->driver_status_));
  return 0;
}
