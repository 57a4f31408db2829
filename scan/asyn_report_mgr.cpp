#include "scan/asyn_report_mgr.h"

#include <array>
#include <cstdint>
#include <string_view>
#include <utility>

#include "foundation/sign/md5_hlp.h"
#include "foundation/sign/trojan_cache.h"
#include "foundation/sign/trusted_signer.h"
#include "foundation/text/ascii_case.h"
#include "foundation/text/hex_text.h"
#include "platform/libs/tessel/file_helper.h"
#include "platform/win/files.h"
#include "platform/win/handles.h"
#include "platform/win/os_version.h"
#include "platform/win/process_memory.h"
#include "platform/win/processes.h"
#include "platform/win/shell_path.h"
#include "platform/win/sync_objects.h"
#include "platform/win/threads.h"
#include "platform/win/waitable.h"

namespace {

constexpr std::size_t kMaxKeptModules = 4;

std::u16string FileDigestUpper(const std::u16string& path) {
  std::uint8_t digest[16] = {};
  if (CHipsMd5Hlp::Instance()->GetFileMD5(path, digest) == 0) return {};
  return KVStringUtils::Md5ToHexUpper(digest);
}

// A report of `kind` with the fields every kind has.
AsynReportItem NewItem(std::uint32_t process_key, std::int32_t item_id, std::int32_t kind,
                       const std::u16string& target, const std::u16string& subject_path) {
  AsynReportItem item;
  item.process_key = process_key;
  item.item_id = item_id;
  item.kind = kind;
  item.target = target;
  item.subject_path = subject_path;
  return item;
}

}  // namespace

CAsynReportMgr::~CAsynReportMgr() {
  CAutoLock guard(lock_);
  items_.clear();
  last_.clear();
}

int CAsynReportMgr::AddReport(const std::u16string& subject_path, void* /*manager*/, std::uint32_t process_key,
                              std::int32_t item_id, std::int32_t kind, const std::u16string& target) {
  if (state_.load() != kRunning) return 0;
  return Add(NewItem(process_key, item_id, kind, target, subject_path), false);
}

int CAsynReportMgr::AddPathReport(const std::u16string& target, void* /*manager*/, std::uint32_t process_key,
                                  std::int32_t item_id, const std::u16string& subject_path) {
  if (state_.load() != kRunning) return 0;
  return Add(NewItem(process_key, item_id, kPathReport, target, subject_path), true);
}

int CAsynReportMgr::AddDetailedReport(const std::u16string& subject_path, void* /*manager*/,
                                      std::uint32_t process_key, std::int32_t item_id, const std::u16string& target,
                                      std::int32_t access_mask, std::int32_t subject_flag, std::int32_t file_kind,
                                      std::int32_t rule_value, const std::u16string& value_data,
                                      const std::u16string& value_name, const std::u16string& parent_path) {
  if (state_.load() != kRunning) return 0;
  AsynReportItem item = NewItem(process_key, item_id, kDetailedReport, target, subject_path);
  item.access_mask = access_mask;
  item.subject_flag = subject_flag;
  item.file_kind = file_kind;
  item.rule_value = rule_value;
  item.value_data = value_data;
  item.value_name = value_name;
  item.parent_path = parent_path;
  return Add(std::move(item), false);
}

int CAsynReportMgr::Add(AsynReportItem item, bool compare_target) {
  CAutoLock guard(lock_);
  // Tested again under the lock: Stop empties the list and closes the semaphore under it, so a
  // report that raced Stop is either discarded by it or refused here.
  if (state_.load() != kRunning) return 0;
  auto known = last_.find(item.process_key);
  if (known != last_.end() && known->second.item_id == item.item_id &&
      known->second.subject_path == item.subject_path && (!compare_target || known->second.target == item.target)) {
    ++known->second.repeat_count;
    return 0;
  }
  if (items_.size() >= kMaxQueued) return 0;
  items_.push_back(item);
  last_[item.process_key] = std::move(item);
  win::ReleaseSemaphore(semaphore_, 1, nullptr);
  return 1;
}

void CAsynReportMgr::Start(void* /*manager*/) {
  std::uint32_t expected = kStopped;
  if (!state_.compare_exchange_strong(expected, kChanging)) return;
  quit_.store(0);
  semaphore_ = win::CreateSemaphoreW(nullptr, 0, static_cast<win::LONG>(kMaxQueued), nullptr);
  if (semaphore_ != nullptr) {
    thread_ = reinterpret_cast<win::HANDLE>(win::_beginthreadex(nullptr, 0, &WorkerThread, this, 0, nullptr));
  }
  if (thread_ != nullptr) {
    state_.store(kRunning);
    return;
  }
  if (semaphore_ != nullptr) win::CloseHandle(semaphore_);
  semaphore_ = nullptr;
  quit_.store(1);
  state_.store(kStopped);
}

void CAsynReportMgr::Stop(void* /*manager*/) {
  std::uint32_t expected = kRunning;
  if (!state_.compare_exchange_strong(expected, kChanging)) return;
  quit_.store(1);
  win::ReleaseSemaphore(semaphore_, 1, nullptr);
  win::WaitForSingleObject(thread_, win::INFINITE);
  win::CloseHandle(thread_);
  thread_ = nullptr;
  {
    CAutoLock guard(lock_);
    items_.clear();
    last_.clear();
    win::CloseHandle(semaphore_);
    semaphore_ = nullptr;
  }
  state_.store(kStopped);
}

void CAsynReportMgr::ForgetProcess(std::uint32_t process_key) {
  CAutoLock guard(lock_);
  last_.erase(process_key);
}

void CAsynReportMgr::SetObserver(Observer observer) {
  CAutoLock guard(observer_lock_);
  observer_ = std::move(observer);
}

std::size_t CAsynReportMgr::QueuedCount() {
  CAutoLock guard(lock_);
  return items_.size();
}

bool CAsynReportMgr::RememberedItem(std::uint32_t process_key, AsynReportItem* item) {
  CAutoLock guard(lock_);
  auto it = last_.find(process_key);
  if (it == last_.end()) return false;
  *item = it->second;
  return true;
}

unsigned CAsynReportMgr::WorkerThread(void* self) {
  auto* mgr = static_cast<CAsynReportMgr*>(self);
  if (mgr->quit_.load() != 0) return 0;
  do {
    win::WaitForSingleObject(mgr->semaphore_, win::INFINITE);
    AsynReportItem item;
    bool taken = false;
    {
      CAutoLock guard(mgr->lock_);
      if (!mgr->items_.empty()) {
        item = std::move(mgr->items_.front());
        mgr->items_.pop_front();
        taken = true;
      }
    }
    if (taken) mgr->HandleItem(item);
  } while (mgr->quit_.load() == 0);
  return 0;
}

void CAsynReportMgr::HandleItem(const AsynReportItem& item) {
  std::vector<ModuleRecord> modules;
  if (item.kind == kProcessReport) {
    CollectUnrecognisedModules(item.process_key, &modules);
    if (!modules.empty()) {
      // The acting program's digest is made as the report's own; it is released with the rest.
      const std::u16string subject_digest = FileDigestUpper(item.subject_path);
      (void)subject_digest;
      for (auto it = modules.begin(); it != modules.end(); ++it) {
        if (it->path == item.subject_path) {
          modules.erase(it);
          break;
        }
      }
    }
  }
  // Held over the call, so that once SetObserver returns the old observer is no longer called.
  CAutoLock guard(observer_lock_);
  if (observer_) observer_(item, modules);
}

int CollectProcessModules(std::uint32_t process_id, std::vector<ModuleRecord>* modules) {
  modules->clear();
  const win::HANDLE process =
      win::OpenProcess(win::PROCESS_QUERY_INFORMATION | win::PROCESS_VM_READ, win::FALSE, process_id);
  if (process == nullptr) return 0;
  win::SYSTEM_INFO system{};
  win::GetSystemInfo(&system);
  const auto lowest = reinterpret_cast<std::uintptr_t>(system.lpMinimumApplicationAddress);
  const auto highest = reinterpret_cast<std::uintptr_t>(system.lpMaximumApplicationAddress);
  int result = 1;
  for (std::uintptr_t address = lowest; address < highest;) {
    win::MEMORY_BASIC_INFORMATION region{};
    if (win::VirtualQueryEx(process, reinterpret_cast<win::LPCVOID>(address), &region, sizeof(region)) == 0) {
      modules->clear();
      result = 0;
      break;
    }
    if (region.State == win::MEM_COMMIT && region.Type == win::MEM_IMAGE &&
        region.BaseAddress == region.AllocationBase) {
      std::array<char16_t, win::MAX_PATH> name{};
      if (win::GetMappedFileNameW(process, region.BaseAddress, name.data(), win::MAX_PATH) != 0) {
        std::u16string path(name.data());
        DevicePathToDrivePath(&path);
        if (win::PathFileExistsW(path.c_str())) modules->push_back(ModuleRecord{path, {}, 0});
      }
    }
    const std::uintptr_t next = reinterpret_cast<std::uintptr_t>(region.BaseAddress) + region.RegionSize;
    if (next <= address) break;  // a region that does not advance would repeat for ever
    address = next;
  }
  win::CloseHandle(process);
  return result;
}

void CollectUnrecognisedModules(std::uint32_t process_id, std::vector<ModuleRecord>* modules) {
  if (CollectProcessModules(process_id, modules) == 0) return;
  std::vector<ModuleRecord> kept;
  for (ModuleRecord& m : *modules) {
    if (kept.size() >= kMaxKeptModules) break;
    int status = 0;
    win::ULONG_PTR word = 0;
    CTroJanCache::Instance()->QueryFile(m.path, &status, &word);
    if (status == 1) continue;
    if (status == 0 && IsFileSignedOrCatalogued(m.path.c_str()) != 0) continue;
    m.digest = FileDigestUpper(m.path);
    m.size = static_cast<std::uint32_t>(fshelper::filehelper::KVGetFileSizeEx(m.path.c_str()));
    kept.push_back(std::move(m));
  }
  *modules = std::move(kept);
}

void DevicePathToDrivePath(std::u16string* path) {
  std::array<char16_t, 512> drives{};
  const win::DWORD n = win::GetLogicalDriveStringsW(static_cast<win::DWORD>(drives.size()), drives.data());
  if (n == 0 || n >= drives.size()) return;
  for (const char16_t* d = drives.data(); *d != 0; d += std::char_traits<char16_t>::length(d) + 1) {
    const char16_t name[3] = {d[0], u':', 0};
    std::array<char16_t, win::MAX_PATH> device{};
    if (win::QueryDosDeviceW(name, device.data(), win::MAX_PATH) == 0) continue;
    const std::u16string_view prefix(device.data());
    if (prefix.empty() || prefix.size() >= win::MAX_PATH) continue;
    if (!KVStringUtils::AsciiStartsWithNoCase(*path, prefix)) continue;
    // The device name must end at a path boundary: "\Device\HarddiskVolume1" is no prefix of
    // "\Device\HarddiskVolume10\x".
    if (path->size() > prefix.size() && (*path)[prefix.size()] != u'\\') continue;
    std::u16string rewritten = std::u16string(name) + path->substr(prefix.size());
    if (rewritten.size() < win::MAX_PATH) *path = std::move(rewritten);
    return;
  }
}
