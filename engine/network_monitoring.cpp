#include "engine/network_monitoring.h"

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "drivers/net_driver_mgr.h"
#include "engine/bulwark.h"
#include "foundation/sign/file_sign_hlp.h"
#include "foundation/sign/trojan_cache.h"
#include "platform/libs/tessel/file_cmd_helper.h"
#include "platform/libs/tessel/path_helper.h"
#include "platform/win/threads.h"
#include "platform/win/psapi.h"
#include "platform/win/version_info.h"
#include "policy/network_monitoring.h"

namespace {

// EnumProcesses into 4096 bytes: at most 1024 processes are classified.
constexpr win::DWORD kMaxProcesses = 1024;
constexpr std::size_t kPathChars = 260;

constexpr const char16_t* kVersionNames[] = {u"FileDescription", u"ProductName", u"CompanyName",
                                             u"ProductVersion",  u"FileVersion", u"OriginalFilename"};

// The six version strings, each from the first translation of the file that holds it. False
// when the file has no readable version information or no translation list.
bool ReadVersionStrings(const char16_t* path, std::map<std::u16string, std::u16string>* out) {
  win::DWORD handle = 0;
  const win::DWORD size = win::GetFileVersionInfoSizeW(path, &handle);
  if (size == 0) return false;
  std::vector<std::uint8_t> block(size);
  if (!win::GetFileVersionInfoW(path, handle, size, block.data())) return false;
  void* list = nullptr;
  win::UINT list_bytes = 0;
  if (!win::VerQueryValueW(block.data(), u"\\VarFileInfo\\Translation", &list, &list_bytes) || !list) return false;
  const auto* b = static_cast<const std::uint8_t*>(list);
  for (const char16_t* name : kVersionNames) {
    for (win::UINT t = 0; t + 4 <= list_bytes; t += 4) {
      char table[16];
      std::snprintf(table, sizeof(table), "%04x%04x", b[t] | (b[t + 1] << 8), b[t + 2] | (b[t + 3] << 8));
      const std::u16string query = u"\\StringFileInfo\\" + std::u16string(table, table + 8) + u"\\" + name;
      void* value = nullptr;
      win::UINT units = 0;
      if (win::VerQueryValueW(block.data(), query.c_str(), &value, &units) && value) {
        (*out)[name] = static_cast<const char16_t*>(value);
        break;
      }
    }
  }
  return true;
}

}  // namespace

bool NetKnownCleanFile(const std::u16string& path) {
  int status = 0;
  win::ULONG_PTR word = 0;
  return CTroJanCache::Instance()->QueryFile(path, &status, &word) && status == 1;
}

int StartNetworkMonitoring(CBulwark* engine) {
  if (!engine) return 0;
  CNetDriverMgr* client = CNetDriverMgr::Instance();
  int status = 0;
  if (client->Init(0) != 0) return 0;
  if (client->LoadDriver(&status) != 0) return 0;
  for (const NetUrlItem& url : engine->network_policy_.urls) {
    if (url.Type == 0) client->AddUrl(url.URL.c_str());
  }
  client->AddTrustedProcessId(win::GetCurrentProcessId());
  SyncRunningProcesses(engine, client);
  client->SetEventSink(static_cast<IRKKPNOTIFYCALLBACK*>(engine), &status);
  client->StartEvents(&status);
  const std::uint32_t on[3] = {1, 0, 0};
  client->SetMonitorFlags(on, &status);
  return 1;
}

void StopNetworkMonitoring(CBulwark*) {
  CNetDriverMgr* client = CNetDriverMgr::Instance();
  int status = 0;
  const std::uint32_t off[3] = {0, 0, 0};
  client->SetMonitorFlags(off, &status);
  client->StopEvents(&status);
  client->Uninit(0);
}

int SyncRunningProcesses(CBulwark* engine, CNetDriverMgr* client) {
  if (!engine || !client) return 0;
  std::vector<win::DWORD> ids(kMaxProcesses);
  win::DWORD bytes = 0;
  if (!win::EnumProcesses(ids.data(), kMaxProcesses * sizeof(win::DWORD), &bytes)) return 0;
  const std::u16string folder = fshelper::PathHelper::GetAppFolder();
  for (win::DWORD i = 0; i < bytes / sizeof(win::DWORD); ++i) {
    char16_t path[kPathChars] = {};
    if (!KVFileCmdHelper::KVGetProcessImgPath(ids[i], path, kPathChars)) continue;
    if (NetPathInFolder(path, folder)) {
      client->AddTrustedProcessId(ids[i]);
    } else {
      ClassifyRunningProcess(path, engine, ids[i], client);
    }
  }
  return 0;
}

int ClassifyRunningProcess(const char16_t* image_path, CBulwark* engine, std::uint32_t process_id,
                           CNetDriverMgr* client) {
  if (!image_path || !engine || !client) return 0;
  std::map<std::u16string, std::u16string> version;
  if (!ReadVersionStrings(image_path, &version)) return 0;
  char16_t signer_text[kPathChars] = {};
  if (!CHipsFileSignHlp::Instance()->GetEmbeddedSigner(image_path, signer_text)) signer_text[0] = 0;
  const std::u16string path(image_path);
  const std::u16string signer(signer_text);
  const std::u16string name = NetFileNameOf(path);
  const NetworkPolicyLists& lists = engine->network_policy_;
  if (MatchNetProcessItemsByFile(name, version, signer, path, lists.monitored)) return 1;
  if (NetKnownCleanFile(path) || MatchNetProcessItemsByFile(name, version, signer, path, lists.trusted)) {
    client->AddTrustedProcessId(process_id);
  }
  return 1;
}
