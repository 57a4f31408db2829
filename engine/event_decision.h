// The pieces of the event decision that rule handlers and tests use directly: monitor-item
// matching, the pair actions of the trust classes, and the per-rule latency statistics.
// DecideEvent itself is declared with the engine (engine/bulwark.h).
#pragma once

#include <cstdint>

struct EngineRule;
struct MatchContext;
struct MonitorItem;
class RuleStats;
class HipsRule;

// 1 when the item covers the mask (non-zero and wholly inside the item's operation mask), its
// operatorType is 0, its operator pattern matches the subject path, and its subject1 / subject2
// patterns (when not empty) match the second / third paths (when given); else 0. Patterns match
// with the wildcard matcher, both sides upper-cased.
int MatchMonitorItem(const MonitorItem& item, std::uint32_t access_mask, const char16_t* subject_path,
                     const char16_t* second_path, const char16_t* third_path);

// The same test on an engine rule, whose patterns were upper-cased when it joined the list,
// against paths that the caller has upper-cased.
bool MatchEngineRule(const EngineRule& rule, std::uint32_t access_mask, const char16_t* upper_subject,
                     const char16_t* upper_second, const char16_t* upper_third);

// The context's kind and level become those of pair [trust_class]; by the pair's action:
// 0 verdict 0 and 1 verdict 1 (decided, result 1); 2 prompt pending; 5 verdict 0 and 6 verdict 1,
// each with prompt pending; others nothing. Undecided results are 0.
int ApplyPairAction(MatchContext* match, int trust_class, int* verdict);

// The trust class 0 to 5 of the OR of 1 << file kind over an event's verified objects.
int TrustClassFromKinds(std::uint32_t kinds);

// The fallback of a rule with RuleValidItems whose handler did not decide: nothing while a
// prompt is pending or the mark bit is set; with no verified object allow (kind 0, level 1);
// else the pair action of the objects' trust class when the rule's value for that class is 1, 2
// or 3. 1 when decided.
int ApplyTrustClassAction(MatchContext* match, HipsRule* rule, int* verdict);

// Adds a handler's time to the statistics of its rule id (no record: nothing). Safe from every
// deciding thread at once.
void RecordRuleLatency(std::int32_t rule_id, std::uint32_t elapsed_ms);
void RecordRuleLatency(RuleStats* stats, std::uint32_t elapsed_ms);
