#include "engine/rule_push.h"

#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <shared_mutex>
#include <vector>

#include "drivers/driver_mgr.h"
#include "engine/bulwark.h"
#include "engine/hips_event.h"
#include "foundation/codec/common_tlv.h"
#include "policy/file_policy.h"
#include "policy/hips_policy_config.h"

namespace {

// Packet kind of rule packets, and the record types of one rule inside its type-16 record.
constexpr std::uint16_t kRulePacketKind = 2;
constexpr std::uint16_t kRuleRecord = 16;
constexpr std::uint16_t kRuleItemId = 17;
constexpr std::uint16_t kRuleType = 18;
constexpr std::uint16_t kRuleMask = 19;
constexpr std::uint16_t kRuleSubject1 = 21;
constexpr std::uint16_t kRuleSubject2 = 22;

// Event classes of monitor items.
constexpr std::int32_t kProcessClass = 0;
constexpr std::int32_t kRegistryClass = 2;
// Process masks that the driver filters by itself, without a path.
constexpr std::uint32_t kMaskNoPathA = 0x4000;
constexpr std::uint32_t kMaskNoPathB = 0x2000;

void Put32(std::uint8_t* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

bool Accepted(win::HRESULT hr, int status) { return hr >= 0 && status == 0; }

}  // namespace

void* BuildPrivilegeBlob(const PrivilegeMatrix* matrix, std::uint32_t* size) {
  if (matrix == nullptr || size == nullptr) return nullptr;
  const std::int64_t rows = matrix->rows;
  const std::int64_t columns = matrix->columns;
  const PrivilegeCube& cube = matrix->cube;
  // A matrix whose parts disagree with its counts would be read past its ends.
  if (cube.bytes.empty() || rows <= 0 || columns <= 0 ||
      static_cast<std::int64_t>(cube.bytes.size()) != rows * columns * 16 ||
      static_cast<std::int64_t>(matrix->row_map.entries.size()) != rows ||
      static_cast<std::int64_t>(matrix->column_map.entries.size()) != columns) {
    return nullptr;
  }
  const std::int64_t bytes = (16 * rows + 4) * columns + 4 * rows + 24;
  if (bytes > 0xFFFFFFFFll) return nullptr;
  auto* blob = static_cast<std::uint8_t*>(std::calloc(static_cast<std::size_t>(bytes), 1));
  if (blob == nullptr) return nullptr;
  Put32(blob, static_cast<std::uint32_t>(rows));
  Put32(blob + 4, static_cast<std::uint32_t>(matrix->row_base));
  Put32(blob + 8, static_cast<std::uint32_t>(columns));
  Put32(blob + 12, static_cast<std::uint32_t>(matrix->column_base));
  Put32(blob + 16, 16);
  std::uint8_t* p = blob + 20;
  for (std::int32_t v : matrix->row_map.entries) Put32(p, static_cast<std::uint32_t>(v)), p += 4;
  for (std::int32_t v : matrix->column_map.entries) Put32(p, static_cast<std::uint32_t>(v)), p += 4;
  std::memcpy(p, cube.bytes.data(), cube.bytes.size());
  *size = static_cast<std::uint32_t>(bytes);
  return blob;
}

int CBulwark::PushFilePolicyToDriver() {
  const FilePolicyState& policy = CHipsPolicyConfig::Instance()->file_policy;
  return PushFilePolicy(policy);
}

int CBulwark::PushFilePolicy(const FilePolicyState& policy) {
  if (!driver_mgr_ || !policy.loaded) return 0;
  std::uint32_t size = 0;
  void* blob = BuildPrivilegeBlob(&policy.matrix, &size);
  if (blob == nullptr) return 0;
  int status = 0;
  int result = 0;
  const win::HRESULT hr = driver_mgr_->SetFilePrivilegeTable(blob, size, &status);
  if (Accepted(hr, status)) {
    result = 1;
    for (const FileMonitorItem& item : policy.items) {
      std::uint8_t record[kFileMonitorItemRecordBytes];
      EncodeFileMonitorItem(item, record);
      status = 0;
      const win::HRESULT item_hr = driver_mgr_->AddFileMonitorItem(record, &status);
      if (!Accepted(item_hr, status)) {
        result = 0;
        break;
      }
    }
  }
  std::free(blob);
  return result;
}

int IsWildcardRule(const MonitorItem* item) {
  return item->action == 0 && (item->subject1.empty() || item->subject1 == u"*") ? 1 : 0;
}

int PushRulePath(const MonitorItem* item, CBulwark* engine) {
  if (!engine->driver_ready_ || !engine->driver_mgr_) return 0;
  ISpecialPolicyDriverInterface* drivers = engine->driver_mgr_;
  DriverCallRecord record;
  record.selector = static_cast<std::uint32_t>(item->DriverSupport);
  int status = 0;
  win::HRESULT hr = 0;
  if (item->type == kProcessClass) {
    if (item->operation == kMaskNoPathA || item->operation == kMaskNoPathB) return 0;
    hr = IsWildcardRule(item) ? drivers->AddSubjectOnlyRulePath(item->operator_.c_str(), &status)
                              : drivers->AddRulePath(item->operator_.c_str(), &record, &status);
  } else if (item->type == kRegistryClass) {
    const std::uint32_t key[2] = {static_cast<std::uint32_t>(item->id), item->operation};
    hr = drivers->AddRegistryRule(item->subject1.c_str(), item->subject2.c_str(), key, &record, &status);
  } else {
    return 0;
  }
  return Accepted(hr, status) ? 1 : 0;
}

int CBulwark::PackRuleGroup(std::int32_t type, const std::vector<RulePushRecord>& records) {
  // Only classes 0 to 3 have rule packets; a negative type names none either.
  if (type < 0 || type >= 4 || !driver_mgr_) return 0;
  PackCommonTlvMgr outer;
  CommonTlv tlv;
  for (const RulePushRecord& r : records) {
    PackCommonTlvMgr inner;
    CommonTlv field;
    field.set_type(kRuleItemId);
    field.SetU32(static_cast<std::uint32_t>(r.item_id));
    inner.AddTlv(field);
    field.set_type(kRuleType);
    field.SetU32(static_cast<std::uint32_t>(r.type));
    inner.AddTlv(field);
    field.set_type(kRuleMask);
    field.SetU32(r.operation);
    inner.AddTlv(field);
    field.set_type(kRuleSubject1);
    field.SetWString(r.subject1);
    inner.AddTlv(field);
    field.set_type(kRuleSubject2);
    field.SetWString(r.subject2);
    inner.AddTlv(field);
    tlv.set_type(kRuleRecord);
    // A rule whose record cannot be stored is left out, and then the packet too (BuildPacket
    // answers 0 once a record was refused).
    if (!tlv.SetBytes(inner.used(), inner.buffer())) {
      return 0;
    }
    outer.AddTlv(tlv);
  }
  std::uint8_t* packet = nullptr;
  const std::uint32_t length = outer.BuildPacket(kRulePacketKind, &packet, static_cast<std::uint16_t>(type));
  if (length == 0) return 0;
  int status = 0;
  const win::HRESULT hr = driver_mgr_->AddMonitorRules(static_cast<std::uint32_t>(type), packet, length, &status);
  return Accepted(hr, status) ? 1 : 0;
}

void PushRulesToDriver(CBulwark* engine) {
  // The ready flag alone is not enough: every call goes through the manager.
  if (!engine->driver_mgr_) return;
  engine->PushFilePolicyToDriver();

  // The rules are copied under the rule lock shared and pushed without it.
  std::vector<EngineRule> rules;
  {
    std::shared_lock<std::shared_mutex> read(engine->rule_lock_);
    rules.reserve(engine->rule_list_.size());
    for (const auto& rule : engine->rule_list_) rules.push_back(*rule);
  }
  std::map<std::int32_t, std::vector<RulePushRecord>> groups;
  for (const EngineRule& rule : rules) {
    if (rule.system == 0) PushRulePath(&rule.item, engine);
    if (rule.item.type == kRegistryClass) continue;
    groups[rule.item.type].push_back(
        {rule.item.id, rule.item.type, rule.item.operation, rule.item.subject1, rule.item.subject2});
  }
  for (const auto& [type, records] : groups) engine->PackRuleGroup(type, records);
}
