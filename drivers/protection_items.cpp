// The protection items that the kernel-protect client pushes at load — the web firewall's data
// file and excluded processes, the policy's sync-object names and self-protect items — and the
// messenger's account folders of switch 8700. Every push is best effort: a failure stops that
// push and reports only through its result.
#include "drivers/protection_items.h"

#include <list>
#include <memory>
#include <string>
#include <vector>

#include "drivers/rkkplib.h"
#include "foundation/match/windows_version.h"
#include "foundation/sys/system_folders.h"
#include "foundation/xml/xml_document.h"
#include "platform/libs/sealwick/sealwick.h"
#include "platform/libs/tessel/path_helper.h"
#include "platform/libs/tessel/pattern_string.h"
#include "platform/win/environment.h"
#include "platform/win/files.h"
#include "platform/win/known_folders.h"
#include "policy/hips_policy_config.h"

namespace {

constexpr char16_t kWebFirewallConfigName[] = u"WebFireWallForRtp.dat";
constexpr char16_t kWebFirewallDataFileSuffix[] = u"\\Halvorn\\DIDudAz\\DIDudAZ.dat";
constexpr char16_t kModuleDirPlaceholder[] = u"{MODULEDIR}";
// A decrypted configuration must be longer than this to be read.
constexpr std::size_t kMinConfigBytes = 12;
// Account folders: at most this many short directory names are looked at per profile, and a
// name longer than this is not one.
constexpr int kMaxAccountEntries = 20;
constexpr std::size_t kMaxAccountNameChars = 15;

// The characters of `text` as the driver reads them, without terminator.
std::vector<std::uint8_t> BareText(const std::u16string& text) {
  std::vector<std::uint8_t> out(text.size() * 2);
  for (std::size_t i = 0; i < text.size(); ++i) {
    out[2 * i] = static_cast<std::uint8_t>(text[i]);
    out[2 * i + 1] = static_cast<std::uint8_t>(text[i] >> 8);
  }
  return out;
}

// The web-firewall text: UTF-16LE up to its first NUL, never past the decrypted size.
std::u16string Utf16Text(const std::string& bytes) {
  std::u16string out;
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
    const char16_t c = static_cast<char16_t>(static_cast<std::uint8_t>(bytes[i]) |
                                             (static_cast<std::uint8_t>(bytes[i + 1]) << 8));
    if (c == 0) break;
    out.push_back(c);
  }
  return out;
}

// `Path` of every `Item` under WebFireWallForRtp-Config / ExcludeProcess, in document order; a
// missing element ends the walk with what was found.
std::vector<std::u16string> ExcludedProcesses(const std::u16string& text) {
  std::vector<std::u16string> paths;
  CXmlDocument doc;
  if (!doc.LoadFromText(text)) return paths;
  if (!doc.FindElement(u"WebFireWallForRtp-Config") || !doc.EnterElement()) return paths;
  if (!doc.FindElement(u"ExcludeProcess") || !doc.EnterElement()) return paths;
  while (doc.FindElement(u"Item")) paths.push_back(doc.GetAttribute(u"Path"));
  return paths;
}

// Expands the environment and "{MODULEDIR}" of one self-protect path within 260 units; false
// when either step fails or does not fit.
bool ExpandProtectPath(std::u16string* path, const char16_t* app_folder) {
  char16_t buffer[SelfProtectItem::kPathChars] = {};
  const win::DWORD n = win::ExpandEnvironmentStringsW(path->c_str(), buffer, SelfProtectItem::kPathChars);
  if (n == 0 || n > SelfProtectItem::kPathChars) return false;
  if (!utils::ExpandPatternStringW(buffer, buffer, SelfProtectItem::kPathChars, kModuleDirPlaceholder, app_folder)) {
    return false;
  }
  path->assign(buffer);
  return true;
}

bool AllDigits(const std::u16string& name) {
  if (name.empty()) return false;
  for (char16_t c : name) {
    if (c < u'0' || c > u'9') return false;
  }
  return true;
}

}  // namespace

bool ReadWebFirewallConfig(std::string* out) {
  const std::u16string path = std::u16string(fshelper::PathHelper::GetAppFolder()) + kWebFirewallConfigName;
  std::uint8_t* buffer = nullptr;
  std::uint32_t size = 0;
  if (!Sealwick::Decrypt(path.c_str(), &buffer, &size, 0)) return false;
  // The library's buffer is freed with the array form of delete.
  std::unique_ptr<std::uint8_t[]> bytes(buffer);
  out->append(reinterpret_cast<const char*>(bytes.get()), size);
  return true;
}

int RKKPLIB::PushWebFirewallConfig() {
  char16_t common[win::MAX_PATH] = {};
  if (!win::SHGetSpecialFolderPathW(nullptr, common, win::CSIDL_COMMON_APPDATA, win::FALSE)) return 0;
  const std::u16string data_file = std::u16string(common) + kWebFirewallDataFileSuffix;

  std::string config;
  if (!ReadWebFirewallConfig(&config) || config.size() <= kMinConfigBytes) return 0;
  const std::vector<std::u16string> excluded = ExcludedProcesses(Utf16Text(config));
  if (excluded.empty()) return 0;
  if (SendPath(rkksp::kWebFirewallDataFile, data_file.c_str(), nullptr) < 0) return 0;
  for (const std::u16string& p : excluded) {
    // An empty entry stops the push as a failed call does (SendPath sends nothing for it).
    if (SendPath(rkksp::kWebFirewallExclusion, p.c_str(), nullptr) < 0) return 0;
  }
  return 1;
}

int RKKPLIB::PushSyncObjectNames() {
  CHipsPolicyConfig* config = KVUtils::CSingleton<CHipsPolicyConfig>::Instance();
  std::list<std::u16string> names;
  names.swap(config->sync_objects);
  if (names.empty()) return 0;
  for (const std::u16string& name : names) {
    const std::vector<std::uint8_t> bytes = BareText(name);
    if (SendBytes(rkksp::kSyncObjectName, bytes.data(), static_cast<std::uint32_t>(bytes.size()), nullptr) < 0) {
      return 0;
    }
  }
  return 1;
}

int RKKPLIB::PushSelfProtectItems() {
  const char16_t* app_folder = fshelper::PathHelper::GetAppFolder();
  if (!app_folder || !app_folder[0]) return 0;
  std::list<SelfProtectItem> items;
  KVUtils::CSingleton<CHipsPolicyConfig>::Instance()->TakeSelfProtectItems(&items);
  if (items.empty()) return 0;
  for (SelfProtectItem& item : items) {
    if (!ExpandProtectPath(&item.Cur, app_folder)) return 0;
    item.cur_length = static_cast<std::uint32_t>(item.Cur.size() * 2);
    if (!ExpandProtectPath(&item.Tar, app_folder)) return 0;
    item.tar_length = static_cast<std::uint32_t>(item.Tar.size() * 2);
    const auto record = item.Encode();
    if (SendBytes(rkksp::kSelfProtectItem, record.data(), static_cast<std::uint32_t>(record.size()), nullptr) < 0) {
      return 0;
    }
  }
  return 1;
}

win::HRESULT RKKPLIB::SendMessengerAccountFolders() {
  win::HRESULT result = win::E_FAIL;
  std::vector<std::u16string> profiles;
  if (!ListUserProfileFolders(&profiles)) return result;
  for (const std::u16string& profile : profiles) {
    const int code = GetWindowsVersionCode();
    const char16_t* suffix = nullptr;
    if (code == 2 || code == 3) {
      suffix = u"\\My Documents\\Halvorn Files\\*";
    } else if (code >= 4 && code <= 8) {
      suffix = u"\\Documents\\Halvorn Files\\*";
    } else {
      break;
    }
    const std::u16string pattern = profile + suffix;
    win::WIN32_FIND_DATAW data{};
    const win::HANDLE find = win::FindFirstFileW(pattern.c_str(), &data);
    if (find == win::INVALID_HANDLE_VALUE) continue;
    int seen = 0;
    do {
      const std::u16string name = data.cFileName;
      if (data.dwFileAttributes != win::FILE_ATTRIBUTE_DIRECTORY || name.size() > kMaxAccountNameChars) continue;
      ++seen;
      if (!AllDigits(name)) continue;
      const std::vector<std::uint8_t> bytes = BareText(name);
      if (SendBytes(rkksp::kMessengerAccountFolder, bytes.data(), static_cast<std::uint32_t>(bytes.size()),
                    nullptr) >= 0) {
        result = win::S_OK;
      }
    } while (seen < kMaxAccountEntries && win::FindNextFileW(find, &data));
    win::FindClose(find);
  }
  return result;
}
