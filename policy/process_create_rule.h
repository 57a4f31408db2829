// The process-creation policy ("HipsProcessPolicy.dat"): rules on starting processes, each a
// list of conditions on the starting or the started process and an action.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

// One condition: `Object` non-zero applies to the process being started, 0 to the one starting
// it. `properties` maps a property name (one of kProcessConditionProperties) to its pattern.
struct ProcessCreateCondition {
  std::int32_t Object = 0;
  std::map<std::u16string, std::u16string> properties;
};

// The 15 property names a condition reads, in the order the loader reads them (exact case).
inline constexpr const char16_t* kProcessConditionProperties[] = {
    u"FilePath",     u"FileCMD",        u"FileSize",        u"FileName",    u"FileMD5",
    u"FileSign",     u"Comments",       u"InternalName",    u"ProductName", u"CompanyName",
    u"ProductVersion", u"FileDescription", u"FileVersion",  u"OriginalFilename", u"FileExtProperty",
};

struct ProcessCreateRule {
  std::int32_t id = 0;
  std::u16string notifyType;
  std::int32_t secLevel = 0;
  std::int32_t action = 0;
  std::int32_t notifyObject = 0;
  std::int32_t procPolicyId = 0;
  std::int32_t whitelist = 1;
  std::int32_t peInfor = 0;
  std::u16string name;
  std::vector<ProcessCreateCondition> conditions;
};

// The engine's process-creation rules, in policy order.
using ProcessCreateRuleList = std::vector<ProcessCreateRule>;

// Appends the rules of a process-policy document (root Process_Create_Rule) to `*rules`. True
// when the text is XML with that root (even without a Rule); false, appending nothing, else.
bool ParseProcessCreateRules(const std::u16string& text, ProcessCreateRuleList* rules);
