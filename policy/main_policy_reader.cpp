// The reader of the main policy document (root hips-config): its sections in their fixed search
// order, each search continuing after the section found last.
#include <array>

#include "foundation/text/ascii_case.h"
#include "foundation/text/composite_format.h"
#include "foundation/text/format_arg.h"
#include "foundation/text/hex_text.h"
#include "foundation/text/wtoi.h"
#include "foundation/xml/xml_document.h"
#include "engine/hips_client_mode.h"
#include "engine/registries/module_load_mgr.h"
#include "platform/win/environment.h"
#include "policy/cloud_policy.h"
#include "policy/filter_list.h"
#include "policy/hips_policy_config.h"

namespace {

// A shorter text cannot hold a hips-config document.
constexpr std::size_t kMinPolicyText = 12;
// Pattern fields of a monitor item: a 259-unit buffer, 258 characters.
constexpr int kPatternBuffer = 259;
// Counts the terminator, so an expanded path may have up to 259 characters.
constexpr std::size_t kPathBuffer = 260;

// An absent attribute and "0" both give 0. Where the two must differ, IntOr is used instead.
std::int32_t Int(const CXmlDocument& doc, const char16_t* attribute) {
  return KVStringUtils::_wtoi(doc.GetAttribute(attribute));
}

// The text as the product copies it into a pattern field: through the composite formatter with
// "{0}", which cuts it to the buffer without splitting a surrogate pair.
std::u16string PatternField(const std::u16string& text) {
  // Starts zeroed, so an empty text yields an empty string.
  std::array<char16_t, kPatternBuffer> buffer{};
  char16_t* out = buffer.data();
  // arg refers to the characters of text, and args to arg, so both must stay alive until the
  // formatter returns.
  const KVStringUtils::FormatArg arg = KVStringUtils::FormatArg::Wide(text.c_str());
  KVStringUtils::FormatArgList args{};
  args[0] = &arg;
  KVStringUtils::FormatComposite(args, nullptr, &out, kPatternBuffer, u"{0}", 1);
  // The string built below reads up to the first zero, and this line guarantees one inside the
  // buffer.
  buffer.back() = 0;
  return std::u16string(buffer.data());
}

std::u16string Cut(std::u16string text, std::size_t max_chars) {
  if (text.size() > max_chars) text.resize(max_chars);
  return text;
}

// Defaults of the app monitor items, set by policy-cloud-items.
struct AppDefaults {
  // These values apply when policy-cloud-items is absent or its default-items leaves the attribute
  // out.
  std::int32_t proc_chain = 0;
  std::int32_t cloud_valid_item = 3;
};

class MainPolicyReader {
 public:
  MainPolicyReader(CHipsPolicyConfig& config, CXmlDocument& doc) : config_(config), doc_(doc) {}

  // Expects the position to be inside hips-config already. The cloud section must be read before
  // the app items, which take their defaults and starting table from it.
  void Read() {
    if (doc_.FindElement(u"system-monitor-items")) ReadMonitorItems(false);
    if (doc_.FindElement(u"policy-cloud-items")) ReadCloudItems();
    if (doc_.FindElement(u"app-monitor-items")) ReadMonitorItems(true);
    while (doc_.FindElement(u"policy-group")) ReadPolicyGroup();
    if (doc_.FindElement(u"Mgr-Sync-Object-List")) ReadSyncObjects();
    if (doc_.FindElement(u"Self-Protect-Process-Config")) ReadSelfProtectItems();
  }

 private:
  void ReadMonitorItems(bool app) {
    if (!doc_.EnterElement()) return;
    while (doc_.FindElement(u"item-group")) {
      // Taken before the element is entered, because afterwards attribute reads refer to the
      // children.
      const std::u16string group = doc_.GetAttribute(u"name");
      const std::u16string notify_type = doc_.GetAttribute(u"notifyType");
      if (!doc_.EnterElement()) continue;
      while (doc_.FindElement(u"monitor-item")) {
        MonitorItem item = ReadMonitorItem(group, notify_type, app);
        // The item is built first and then filtered. The system attribute has to be read here,
        // before the next search moves the position off this item.
        if (IsOsListed(doc_.GetAttribute(u"system"))) {
          (app ? config_.app_monitor_items : config_.system_monitor_items).push_back(std::move(item));
        }
      }
      // Back on the item-group, so that the next search continues among its siblings.
      doc_.LeaveElement();
    }
    doc_.LeaveElement();
  }

  MonitorItem ReadMonitorItem(const std::u16string& group, const std::u16string& notify_type, bool app) {
    MonitorItem item;
    item.id = Int(doc_, u"id");
    item.type = Int(doc_, u"type");
    // Read as a signed number and then reinterpreted, since the field holds unsigned bits.
    item.operation = static_cast<std::uint32_t>(Int(doc_, u"operation"));
    item.operatorType = Int(doc_, u"operatorType");
    item.action = Int(doc_, u"action");
    item.regVerifyOrder = Int(doc_, u"regVerifyOrder");
    item.passAction = Int(doc_, u"passAction");
    item.DriverSupport = Int(doc_, u"DriverSupport");
    const std::u16string valid_type = doc_.GetAttribute(u"PolicyValidType");
    // An empty attribute means 1, while an explicit "0" stays 0.
    item.PolicyValidType = valid_type.empty() ? 1 : KVStringUtils::_wtoi(valid_type);
    const std::u16string action_id = doc_.GetAttribute(u"actionId");
    // The result is not checked: text that is not a GUID in braces leaves the all-zero id.
    KVStringUtils::ParseGuidString(action_id.c_str(), &item.actionId);
    item.operator_ = PatternField(doc_.GetAttribute(u"operator"));
    item.subject1 = PatternField(doc_.GetAttribute(u"subject1"));
    item.subject2 = PatternField(doc_.GetAttribute(u"subject2"));
    item.group = PatternField(group);
    item.notifyType = notify_type;
    if (app) {
      item.CloudValidItem = IntOr(u"CloudValidItem", defaults_.cloud_valid_item);
      item.ProcChain = IntOr(u"ProcChain", defaults_.proc_chain);
      item.LogType = Int(doc_, u"LogType");
      // Copies the table as default-items left it. If that element was not read, the entries are
      // zero after a reset.
      for (int i = 0; i < 6; ++i) item.cloud_pairs[i] = HipsClientMode::Instance()->tables[0][i];
    } else {
      item.CloudValidItem = Int(doc_, u"CloudValidItem");
      for (LevelActionPair& pair : item.cloud_pairs) pair = {3, 2};
    }
    // Must follow the seeding above, because it overwrites just the entries that the text names.
    // With "4-9|9", index 4 becomes level 9 and action 9 and the other five keep their seeds.
    ParseCloudPolicy(doc_.GetAttribute(u"CloudPolicy"), item.cloud_pairs);
    return item;
  }

  // The fallback stands in for an empty attribute only. Text that is present but not numeric goes
  // through _wtoi and gives 0.
  std::int32_t IntOr(const char16_t* attribute, std::int32_t fallback) {
    const std::u16string text = doc_.GetAttribute(attribute);
    return text.empty() ? fallback : KVStringUtils::_wtoi(text);
  }

  void ReadCloudItems() {
    defaults_ = AppDefaults{};
    if (!doc_.EnterElement()) return;
    if (doc_.FindElement(u"default-items")) {
      // The start values for each load. An override such as "2-1|4" turns index 2 from {1, 0} into
      // level 4 with action 1.
      LevelActionPair table[6] = {{1, 0}, {3, 2}, {1, 0}, {1, 0}, {1, 0}, {1, 0}};
      auto& tables = HipsClientMode::Instance()->tables;
      // Each level starts from the one below it: the middle table is the cloud table with the
      // middle-level overrides, the high table has both sets.
      ParseCloudPolicy(doc_.GetAttribute(u"CloudPolicy"), table);
      // A copy is needed at each stage, as the same working table is changed further for the next
      // one.
      std::copy(table, table + 6, tables[0]);
      ParseCloudPolicy(doc_.GetAttribute(u"VfPolicyMiddle"), table);
      std::copy(table, table + 6, tables[1]);
      ParseCloudPolicy(doc_.GetAttribute(u"VfPolicyHigh"), table);
      std::copy(table, table + 6, tables[2]);
      ParsePolicyWhiteValidItems(doc_.GetAttribute(u"PolicyWhiteValidItems"));
      defaults_.proc_chain = IntOr(u"ProcChain", defaults_.proc_chain);
      defaults_.cloud_valid_item = IntOr(u"CloudValidItem", defaults_.cloud_valid_item);
    }
    // Continues behind default-items if that was found, so the two path lists must come after it,
    // in this order.
    if (doc_.FindElement(u"ignorelist")) ReadPathSet(&config_.ignore_set);
    if (doc_.FindElement(u"parentprocess")) ReadPathSet(&config_.parent_process_set);
    doc_.LeaveElement();
  }

  // Stores paths expanded and in upper case, so spellings that differ in case or in the use of a
  // variable become one entry.
  void ReadPathSet(std::set<std::u16string>* set) {
    if (!doc_.EnterElement()) return;
    while (doc_.FindElement(u"list-item")) {
      const std::u16string path = doc_.GetAttribute(u"path");
      std::array<char16_t, kPathBuffer> buffer{};
      // The returned count includes the terminator, and for a buffer that is too small it is the
      // size that would be needed. A result of 260 still fits, with 259 characters, while 261 does
      // not.
      const win::DWORD n = win::ExpandEnvironmentStringsW(path.c_str(), buffer.data(), kPathBuffer);
      // A path whose expansion fails or does not fit is skipped.
      if (n < 1 || n > kPathBuffer) continue;
      std::u16string expanded(buffer.data(), n - 1);
      KVStringUtils::WStringToUpper(expanded);
      set->insert(std::move(expanded));
    }
    doc_.LeaveElement();
  }

  // The group is stored even when it cannot be entered, so an empty group also replaces an earlier
  // one of the same name.
  void ReadPolicyGroup() {
    const std::u16string group = doc_.GetAttribute(u"name");
    std::vector<std::unique_ptr<HipsPolicy>> policies;
    if (doc_.EnterElement()) {
      while (doc_.FindElement(u"policy")) policies.push_back(ReadPolicy(group));
      doc_.LeaveElement();
    }
    // A later group of the same name replaces the earlier one, whose policies are freed here:
    // nothing was activated yet while the policy loads.
    config_.policy_groups[group] = std::move(policies);
  }

  std::unique_ptr<HipsPolicy> ReadPolicy(const std::u16string& group) {
    auto policy = std::make_unique<HipsPolicy>();
    policy->SetGroupName(group);
    policy->SetId(doc_.GetAttribute(u"id"));
    policy->SetName(doc_.GetAttribute(u"name"));
    // Assigned without a presence check, so a missing attribute replaces the constructor's default
    // with 0.
    policy->priority = Int(doc_, u"priority");
    policy->userBehaviourLifetime = Int(doc_, u"userBehaviourLifetime");
    if (doc_.EnterElement()) {
      while (doc_.FindElement(u"rule")) ReadRule(policy.get());
      doc_.LeaveElement();
    }
    return policy;
  }

  void ReadRule(HipsPolicy* policy) {
    const std::int32_t id = Int(doc_, u"id");
    const std::u16string module_name = doc_.GetAttribute(u"ModuleName");
    const std::u16string function_name = doc_.GetAttribute(u"UserDefinedFunc");
    const std::u16string func_guid = doc_.GetAttribute(u"FuncGUID");
    if (!func_guid.empty()) {
      config_.user_functions.push_back(std::make_unique<UserFuncDescriptor>(module_name, function_name, func_guid));
      CModuleLoadMgr::Instance()->AddRuleId(id);
    }

    HipsRule* rule = policy->AddRule(id);
    rule->SetName(doc_.GetAttribute(u"name"));
    rule->action = Int(doc_, u"action");
    rule->SetActionId(doc_.GetAttribute(u"actionId"));
    const std::u16string mid = doc_.GetAttribute(u"mid");
    ParseRangeList(mid.c_str(), &rule->mid);
    rule->enableMonitorOnBinding = Int(doc_, u"enableMonitorOnBinding");
    rule->logaction = Int(doc_, u"logaction");
    const std::u16string exclude = doc_.GetAttribute(u"excludeMid");
    ParseRangeList(exclude.c_str(), &rule->excludeMid);
    rule->timeout = Int(doc_, u"timeout");
    rule->ModuleName = module_name;
    rule->UserDefinedFunc = function_name;
    rule->FuncGUID = func_guid;

    // Later rules with the same id share the first one's record.
    config_.AddRuleStats(id);

    if (IntOr(u"IsPostValid", 0) != 0) rule->flags |= kRuleIsPostValid;
    if (IntOr(u"ForceRun", 0) != 0) rule->flags |= kRuleForceRun;
    const std::u16string valid_items = doc_.GetAttribute(u"RuleValidItems");
    if (!valid_items.empty()) rule->ParseRuleValidItems(valid_items);
    if (IntOr(u"RuleRigorValid", 0) != 0) rule->flags |= kRuleRigorValid;

    if (!doc_.EnterElement()) return;
    if (doc_.FindElement(u"mode-param")) rule->ParseModeParams(doc_.GetElementMarkup(doc_.GetCurrentPosition()));
    while (doc_.FindElement(u"ext-param")) {
      const std::u16string name = doc_.GetAttribute(u"name");
      const std::u16string markup = doc_.GetElementMarkup(doc_.GetCurrentPosition());
      rule->SetExtParamText(name, markup);
      rule->SetFilterList(name, CreateFilterList(markup, rule->actionId, name).release());
    }
    doc_.LeaveElement();
  }

  void ReadSyncObjects() {
    if (!doc_.EnterElement()) return;
    while (doc_.FindElement(u"Mgr-Sync-Object-Item")) config_.sync_objects.push_back(doc_.GetAttribute(u"name"));
    doc_.LeaveElement();
  }

  void ReadSelfProtectItems() {
    if (!doc_.EnterElement()) return;
    while (doc_.FindElement(u"Self-Protect-Process-Config-Item")) {
      SelfProtectItem item;
      // One unit short of the field size, to leave room for the terminator in the encoded record.
      item.Cur = Cut(doc_.GetAttribute(u"Cur"), SelfProtectItem::kPathChars - 1);
      item.Tar = Cut(doc_.GetAttribute(u"Tar"), SelfProtectItem::kPathChars - 1);
      item.DesiredAccess = static_cast<std::uint32_t>(Int(doc_, u"DesiredAccess"));
      config_.self_protect_items.push_back(std::move(item));
    }
    doc_.LeaveElement();
  }

  CHipsPolicyConfig& config_;
  CXmlDocument& doc_;
  AppDefaults defaults_;
};

}  // namespace

// Returns 1 once the root element is found, even if it holds no sections, and 0 otherwise, with
// the reason in load_status_.
int CHipsPolicyConfig::LoadMainPolicyText(const std::u16string& text) {
  // Runs before any check, so a text that is refused leaves an empty configuration and not the
  // previous policy.
  Clear();
  if (text.size() < kMinPolicyText) {
    load_status_ = PolicyLoadStatus::kTooShort;
    return 0;
  }
  // Parsing happens before the lock is taken, so a large text does not hold up the getters.
  CXmlDocument doc;
  if (!doc.LoadFromText(text)) {
    load_status_ = PolicyLoadStatus::kNotXml;
    return 0;
  }
  if (!doc.FindElement(u"hips-config") || !doc.EnterElement()) {
    load_status_ = PolicyLoadStatus::kNoHipsConfig;
    return 0;
  }
  // The loader runs on the host's thread during Init; the lock keeps the getters from seeing a
  // half-read policy (the host's group switches, a test beside the load).
  CAutoLock hold(lock_);
  // Each load gets a map of its own, appended to the ones before it. Old maps are kept because
  // callers may still hold records from them.
  rule_stats_maps_.push_back(std::make_unique<RuleStatsMap>());
  building_stats_ = rule_stats_maps_.back().get();
  MainPolicyReader(*this, doc).Read();
  // Published after the reading is done. The release order makes a thread that picks up the
  // pointer with an acquire load see the map already filled.
  rule_stats_.store(building_stats_, std::memory_order_release);
  building_stats_ = nullptr;
  load_status_ = PolicyLoadStatus::kLoaded;
  return 1;
}
