// The rule handlers of network events: the URL check, which decides a browser's URL by the
// cloud's URL query, and the network process handler, which tells the network client to trust a
// newly started process. Both have the HipsRuleHandler signature with the engine as context.
#pragma once

#include <string>

class HipsRule;
struct HipsEvent;
struct MatchContext;
struct MonitorItem;

// Monitoring not started: allowed at once (1). Otherwise, on an undecided event: a program in
// the program folder is trusted and allowed (verdict 2, 1); a network record's URL goes to the
// URL query and the answer decides (types 1 and 2, result 1) or prepares a prompt or tip
// (types 3 to 5, result 0). A failed query allows (1).
int UrlCheckHandler(HipsRule* rule, MonitorItem* item, void* context, HipsEvent* event, int* verdict,
                    MatchContext* match);
// Trusts a started process (program folder, known-file cache or a trusted item) unless it
// matches a monitored item. Always 0.
int NetworkProcessHandler(HipsRule* rule, MonitorItem* item, void* context, HipsEvent* event, int* verdict,
                          MatchContext* match);

// Whether a URL names its scheme: one or more ASCII letters, then "://".
bool UrlHasScheme(const std::u16string& url);
// The host of a remote address text: the part before its last colon, the whole text without one.
std::u16string UrlHostOf(const std::u16string& address);
