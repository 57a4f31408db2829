// The network policy ("HipsNetworkPolicy.dat"): URL items and the monitored and trusted process
// items of the network-monitoring and URL handlers.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

struct NetUrlItem {
  std::int32_t Type = 0;
  std::u16string URL;
};

// Properties: "FilePath" (environment-expanded), "FileDescription", "FileSign".
struct NetProcessCondition {
  std::int32_t Type = 0;
  std::map<std::u16string, std::u16string> properties;
};

struct NetProcessItem {
  std::int32_t Process_Type = 0;
  std::int32_t Monitor_Type = 0;  // non-zero: a monitored item, else a trusted one
  std::u16string FileName;
  std::vector<NetProcessCondition> conditions;
};

// The engine's three network lists.
struct NetworkPolicyLists {
  std::vector<NetProcessItem> monitored;
  std::vector<NetUrlItem> urls;
  std::vector<NetProcessItem> trusted;
  void Clear() {
    monitored.clear();
    urls.clear();
    trusted.clear();
  }
};

// Appends the items of a network-policy document to the three lists. 0 when the text is not
// XML or Head's Version is not "1.1.0" (nothing appended); 1 without Head or after a load.
int ParseNetworkPolicy(const std::u16string& text, std::vector<NetProcessItem>* monitored,
                       std::vector<NetUrlItem>* urls, std::vector<NetProcessItem>* trusted);
