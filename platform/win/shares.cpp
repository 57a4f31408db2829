#include "platform/win/shares.h"

#include <nlohmann/json.hpp>

#include "platform/win/path_mapping.h"
#include "platform/win/path_text.h"

namespace win {
namespace {

bool IsSeparator(char16_t c) { return c == u'\\' || c == u'/'; }

// Splits "server\share\rest" at its first two separators.
bool SplitUnc(std::u16string_view rest, std::u16string_view* server, std::u16string_view* share,
              std::u16string_view* tail) {
  std::size_t a = 0;
  while (a < rest.size() && !IsSeparator(rest[a])) ++a;
  if (a == 0 || a == rest.size()) return false;
  std::size_t b = a + 1;
  while (b < rest.size() && !IsSeparator(rest[b])) ++b;
  if (b == a + 1) return false;
  *server = rest.substr(0, a);
  *share = rest.substr(a + 1, b - a - 1);
  *tail = b < rest.size() ? rest.substr(b + 1) : std::u16string_view();
  return true;
}

ShareRecord ShareFromJson(const nlohmann::json& j) {
  ShareRecord s;
  const std::u16string path = path_text::ProfileText(j.at("path").get<std::string>(), "shares.path");
  std::u16string_view server, name, tail;
  if (!IsUncPath(path) || !SplitUnc(std::u16string_view(path).substr(2), &server, &name, &tail) || !tail.empty()) {
    throw std::runtime_error("shares: \"path\" must be \\\\server\\share");
  }
  s.server = server;
  s.name = name;
  const std::u16string folder = path_text::ProfileText(j.at("folder").get<std::string>(), "shares.folder");
  WindowsPath p;
  if (folder.size() < 3 || folder[1] != u':' || ParseWindowsPath(folder, u"C:\\", &p) != ERROR_SUCCESS ||
      p.kind != WindowsPath::Kind::kDrive) {
    throw std::runtime_error("shares: \"folder\" must be a full drive path");
  }
  s.folder = p.Text();
  for (const nlohmann::json& a : j.at("accounts")) {
    s.accounts.push_back(path_text::ProfileText(a.get<std::string>(), "shares.accounts"));
  }
  return s;
}

}  // namespace

bool IsUncPath(std::u16string_view text) {
  if (text.size() < 3 || !IsSeparator(text[0]) || !IsSeparator(text[1])) return false;
  if (text[2] == u'?') return path_text::StartsWithFold(text.substr(3), u"\\UNC\\");
  return text[2] != u'.';
}

Shares::Shares(Machine& m) {
  if (const nlohmann::json* section = m.ProfileSection(kSection)) {
    try {
      LoadProfile(*section);
    } catch (const std::exception& e) {
      profile_error_ = std::string("shares: ") + e.what();
    }
  }
}

void Shares::Add(const ShareRecord& share) {
  std::lock_guard<std::mutex> hold(mu_);
  shares_.push_back(share);
}

void Shares::LoadProfile(const nlohmann::json& section) {
  std::vector<ShareRecord> shares;
  for (const nlohmann::json& j : section.get_ref<const nlohmann::json::array_t&>()) shares.push_back(ShareFromJson(j));
  std::lock_guard<std::mutex> hold(mu_);
  shares_ = std::move(shares);
  profile_error_.clear();
}

void Shares::SaveProfile(nlohmann::json& section) const {
  std::lock_guard<std::mutex> hold(mu_);
  if (!profile_error_.empty() || shares_.empty()) return;
  section = nlohmann::json::array();
  for (const ShareRecord& s : shares_) {
    nlohmann::json accounts = nlohmann::json::array();
    for (const std::u16string& a : s.accounts) accounts.push_back(path_text::ProfileUtf8(a));
    section.push_back({{"path", path_text::ProfileUtf8(u"\\\\" + s.server + u"\\" + s.name)},
                       {"folder", path_text::ProfileUtf8(s.folder)},
                       {"accounts", accounts}});
  }
}

std::string Shares::profile_error() const {
  std::lock_guard<std::mutex> hold(mu_);
  return profile_error_;
}

DWORD Shares::Resolve(std::u16string_view unc, const std::u16string& account, std::u16string* local) const {
  std::u16string_view rest = unc.substr(2);
  if (unc[2] == u'?') rest = unc.substr(8);  // "\\?\UNC\"
  std::u16string_view server, name, tail;
  if (!SplitUnc(rest, &server, &name, &tail)) return ERROR_BAD_NETPATH;
  for (std::size_t start = 0; start <= tail.size();) {
    std::size_t end = start;
    while (end < tail.size() && !IsSeparator(tail[end])) ++end;
    if (tail.substr(start, end - start) == u"..") return ERROR_BAD_NETPATH;
    start = end + 1;
  }
  std::lock_guard<std::mutex> hold(mu_);
  for (const ShareRecord& s : shares_) {
    if (!path_text::EqualFold(s.server, server) || !path_text::EqualFold(s.name, name)) continue;
    bool listed = false;
    for (const std::u16string& a : s.accounts) listed = listed || path_text::EqualFold(a, account);
    if (!listed) return ERROR_ACCESS_DENIED;
    *local = s.folder + (tail.empty() ? std::u16string() : u"\\" + std::u16string(tail));
    return ERROR_SUCCESS;
  }
  return ERROR_BAD_NETPATH;
}

}  // namespace win
