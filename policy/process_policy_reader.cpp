// The reader of the process-creation policy document and its load by the configuration.
#include "foundation/text/wtoi.h"
#include "foundation/xml/xml_document.h"
#include "policy/hips_policy_config.h"
#include "policy/policy_file.h"
#include "policy/process_create_rule.h"

namespace {

std::int32_t Int(const CXmlDocument& doc, const char16_t* attribute) {
  return KVStringUtils::_wtoi(doc.GetAttribute(attribute));
}

ProcessCreateRule ReadRule(CXmlDocument& doc) {
  ProcessCreateRule rule;
  rule.id = Int(doc, u"id");
  rule.notifyType = doc.GetAttribute(u"notifyType");
  rule.action = Int(doc, u"action");
  rule.secLevel = Int(doc, u"secLevel");
  rule.notifyObject = Int(doc, u"notifyObject");
  rule.procPolicyId = Int(doc, u"procPolicyId");
  const std::u16string whitelist = doc.GetAttribute(u"whitelist");
  rule.whitelist = whitelist.empty() ? 1 : KVStringUtils::_wtoi(whitelist);
  rule.peInfor = Int(doc, u"peInfor");
  rule.name = doc.GetAttribute(u"name");
  if (!doc.EnterElement()) return rule;
  while (doc.FindElement(u"Condition")) {
    ProcessCreateCondition condition;
    condition.Object = Int(doc, u"Object");
    for (const char16_t* property : kProcessConditionProperties) {
      std::u16string value = doc.GetAttribute(property);
      if (!value.empty()) condition.properties.emplace(property, std::move(value));
    }
    rule.conditions.push_back(std::move(condition));
  }
  doc.LeaveElement();
  return rule;
}

}  // namespace

bool ParseProcessCreateRules(const std::u16string& text, ProcessCreateRuleList* rules) {
  CXmlDocument doc;
  if (!doc.LoadFromText(text)) return false;
  if (!doc.FindElement(u"Process_Create_Rule") || !doc.EnterElement()) return false;
  ProcessCreateRuleList loaded;
  while (doc.FindElement(u"Rule")) loaded.push_back(ReadRule(doc));
  if (rules != nullptr) rules->insert(rules->end(), loaded.begin(), loaded.end());
  return true;
}

int CHipsPolicyConfig::ReadProcessPolicyFile() {
  return ReadPolicyFile(u"HipsProcessPolicy.dat", &process_policy_text);
}

bool CHipsPolicyConfig::LoadProcessCreateRules(ProcessCreateRuleList* rules) {
  if (!ReadProcessPolicyFile()) return false;
  return ParseProcessCreateRules(process_policy_text, rules);
}
