// HipsRule: one rule of a policy, with the parsers of its mode parameters and trust-class values.
#include <string_view>

#include "foundation/match/range_list.h"
#include "foundation/text/wtoi.h"
#include "foundation/xml/xml_document.h"
#include "policy/comma_pieces.h"
#include "policy/filter_list.h"
#include "policy/hips_policy.h"

// The owner is a plain back pointer that is neither freed nor followed here, so it may be null.
HipsRule::HipsRule(std::int32_t rule_id, HipsPolicy* owner) : policy(owner), id(rule_id) {}

// Lists are held as raw pointers and freed here. A stored null is harmless to delete, and hold
// releases lock_ before the members themselves are destroyed.
HipsRule::~HipsRule() {
  CAutoLock hold(lock_);
  for (auto& [list_name, list] : filter_lists) delete list;
  filter_lists.clear();
  ext_params.clear();
}

void HipsRule::SetExtParamText(const std::u16string& list_name, const std::u16string& text) {
  ext_params[list_name] = text;
}

// Takes ownership of the list. Passing the pointer already stored under the name must not free it,
// hence the comparison before the delete.
void HipsRule::SetFilterList(const std::u16string& list_name, FilterList* list) {
  auto [it, inserted] = filter_lists.try_emplace(list_name, list);
  if (!inserted) {
    // The rule owns its lists: the one replaced would otherwise be lost.
    if (it->second != list) delete it->second;
    it->second = list;
  }
}

FilterList* HipsRule::GetFilterList(const std::u16string& list_name) const {
  auto it = filter_lists.find(list_name);
  return it == filter_lists.end() ? nullptr : it->second;
}

void HipsRule::ParseRuleValidItems(const std::u16string& text) {
  if (text.empty()) return;
  policy_text::ForEachPiece(text, [this](std::u16string_view piece) {
    const std::size_t bar = piece.find(u'|');
    if (bar == std::u16string_view::npos) return;
    const std::int32_t index = policy_text::PartNumber(piece.substr(0, bar));
    const std::int32_t value = KVStringUtils::_wtoi(piece.substr(bar + 1));
    // The unsigned cast turns a negative index into a huge number, so one comparison rejects both
    // -1 and 6.
    if (static_cast<std::uint32_t>(index) < 6) RuleValidItems[index] = value;
  });
  flags |= kRuleHasValidItems;
}

// Appends to mode_params without clearing it, so a second call adds to the first.
void HipsRule::ParseModeParams(const std::u16string& markup) {
  CXmlDocument doc;
  if (!doc.LoadFromText(markup) || !doc.FindElement(u"mode-param") || !doc.EnterElement()) return;
  while (doc.FindElement(u"param")) {
    ModeParam param;
    param.mode = KVStringUtils::_wtoi(doc.GetAttribute(u"mode"));
    const std::u16string mid_text = doc.GetAttribute(u"mid");
    ParseRangeVector(&param.mid, mid_text.c_str());
    param.custom = KVStringUtils::_wtoi(doc.GetAttribute(u"custom"));
    mode_params.push_back(std::move(param));
  }
}

// Gives 0 when an entry matches both mode and id, 2 when a mode matched but no range held the id,
// and 1 when no mode matched. custom may be null and is written only for 0.
std::int32_t HipsRule::FindModeParam(std::uint32_t item_id, std::int32_t mode_mask, std::int32_t* custom) const {
  bool mode_matched = false;
  for (const ModeParam& param : mode_params) {
    // One shared bit is enough: a mask of 5 accepts modes 1 and 4.
    if ((param.mode & mode_mask) == 0) continue;
    for (const IdRange& r : param.mid) {
      if (r.low <= item_id && item_id <= r.high) {
        if (custom) *custom = param.custom;
        return 0;
      }
    }
    mode_matched = true;
  }
  return mode_matched ? 2 : 1;
}
