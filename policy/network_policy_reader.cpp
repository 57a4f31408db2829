// The reader of the network policy document and its load by the configuration.
#include "foundation/text/ascii_case.h"
#include "foundation/text/wtoi.h"
#include "foundation/xml/xml_document.h"
#include "platform/win/environment.h"
#include "policy/cloud_policy.h"
#include "policy/hips_policy_config.h"
#include "policy/network_policy.h"
#include "policy/policy_file.h"

namespace {

constexpr win::DWORD kExpandedPath = 260;

std::int32_t Int(const CXmlDocument& doc, const char16_t* attribute) {
  return KVStringUtils::_wtoi(doc.GetAttribute(attribute));
}

// The path expanded into 260 characters; a failed or longer expansion keeps the text as written,
// so that a trusted item never matches more than its author named.
std::u16string ExpandPath(const std::u16string& path) {
  char16_t buffer[kExpandedPath] = {};
  const win::DWORD needed = win::ExpandEnvironmentStringsW(path.c_str(), buffer, kExpandedPath);
  if (needed == 0 || needed > kExpandedPath) return path;
  return std::u16string(buffer);
}

NetProcessItem ReadProcessItem(CXmlDocument& doc) {
  NetProcessItem item;
  item.FileName = doc.GetAttribute(u"FileName");
  item.Process_Type = Int(doc, u"Process_Type");
  item.Monitor_Type = Int(doc, u"Monitor_Type");
  if (!doc.EnterElement()) return item;
  while (doc.FindElement(u"CNF")) {
    if (!IsOsListed(doc.GetAttribute(u"OSVer"))) continue;
    NetProcessCondition condition;
    condition.Type = Int(doc, u"Type");
    const std::u16string path = doc.GetAttribute(u"FilePath");
    if (!path.empty()) condition.properties.emplace(u"FilePath", ExpandPath(path));
    for (const char16_t* name : {u"FileDescription", u"FileSign"}) {
      std::u16string value = doc.GetAttribute(name);
      if (!value.empty()) condition.properties.emplace(name, std::move(value));
    }
    item.conditions.push_back(std::move(condition));
  }
  doc.LeaveElement();
  return item;
}

}  // namespace

int ParseNetworkPolicy(const std::u16string& text, std::vector<NetProcessItem>* monitored,
                       std::vector<NetUrlItem>* urls, std::vector<NetProcessItem>* trusted) {
  CXmlDocument doc;
  if (!doc.LoadFromText(text)) return 0;
  if (!doc.FindElement(u"Head")) return 1;
  if (!KVStringUtils::AsciiEqualNoCase(doc.GetAttribute(u"Version"), u"1.1.0")) return 0;
  if (!doc.EnterElement()) return 1;
  if (doc.FindElement(u"URL_CONFIG") && doc.EnterElement()) {
    while (doc.FindElement(u"URL_ITEM")) {
      NetUrlItem item{Int(doc, u"Type"), doc.GetAttribute(u"URL")};
      if (urls != nullptr) urls->push_back(std::move(item));
    }
    doc.LeaveElement();
  }
  if (doc.FindElement(u"PROCESS_CONFIG") && doc.EnterElement()) {
    while (doc.FindElement(u"PROCESS_ITEM")) {
      NetProcessItem item = ReadProcessItem(doc);
      std::vector<NetProcessItem>* to = item.Monitor_Type != 0 ? monitored : trusted;
      if (to != nullptr) to->push_back(std::move(item));
    }
    doc.LeaveElement();
  }
  return 1;
}

int CHipsPolicyConfig::LoadNetworkPolicy(std::vector<NetProcessItem>* monitored, std::vector<NetUrlItem>* urls,
                                         std::vector<NetProcessItem>* trusted) {
  std::u16string text;
  if (!ReadPolicyFile(u"HipsNetworkPolicy.dat", &text)) return 0;
  return ParseNetworkPolicy(text, monitored, urls, trusted);
}
