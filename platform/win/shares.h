// Network shares on the simulated machine: "\\server\share" paths reach a folder of the
// machine's drives (where the share's files are kept), and only the accounts a share lists may
// use it; the file layer asks the identity concern which account the calling thread acts as.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "platform/win/machine.h"
#include "platform/win/types.h"

namespace win {

struct ShareRecord {
  std::u16string server;                 // "fileserver"
  std::u16string name;                   // "public"
  std::u16string folder;                 // "D:\Shares\public": a full drive path on this machine
  std::vector<std::u16string> accounts;  // "PC\alice"; compared with ASCII case folded
};

// The machine part "shares". Thread-safe.
class Shares final : public MachinePart {
 public:
  static constexpr const char* kSection = "shares";

  // Reads the profile's "shares" section: [{"path": "\\\\server\\share", "folder": "D:\\...",
  // "accounts": ["PC\\alice", ...]}]. A malformed section leaves no share and is kept for the
  // save (profile_error() says why).
  explicit Shares(Machine& m);

  void Add(const ShareRecord& share);
  // Throws std::runtime_error or nlohmann::json errors for a malformed section, changing nothing.
  void LoadProfile(const nlohmann::json& section);
  void SaveProfile(nlohmann::json& section) const override;
  std::string profile_error() const;

  // The local form of a UNC path ("\\server\share\rest" or "\\?\UNC\server\share\rest") for
  // `account`: ERROR_SUCCESS with `*local` set; ERROR_BAD_NETPATH when no such share exists;
  // ERROR_ACCESS_DENIED when the share does not list the account. `unc` must be a UNC path; a
  // ".." component is refused (ERROR_BAD_NETPATH), so no path leaves the share's folder.
  DWORD Resolve(std::u16string_view unc, const std::u16string& account, std::u16string* local) const;

 private:
  mutable std::mutex mu_;
  std::vector<ShareRecord> shares_;
  std::string profile_error_;
};

// True when `text` is a UNC path (two leading separators, not a device or verbatim drive path).
bool IsUncPath(std::u16string_view text);

}  // namespace win
