// The process tree: its snapshot build, creation, exit with the release of ended ancestors, and
// the parent lookups.
#include "engine/process_tree.h"

#include <algorithm>

#include "drivers/rkkplib.h"
#include "engine/process_privilege.h"
#include "foundation/codec/driver_events.h"
#include "foundation/match/windows_version.h"
#include "drivers/file_filter.h"
#include "platform/win/handles.h"
#include "platform/win/processes.h"

namespace {

constexpr std::uint32_t kIdleProcessId = 0;
constexpr std::uint32_t kSystemProcessId = 4;

}  // namespace

void ProcessTreeEntry::SetPath(const char16_t* text) {
  std::size_t n = 0;
  while (text != nullptr && text[n] != 0 && n < kProcessTreePathChars - 1) {
    path[n] = text[n];
    ++n;
  }
  path[n] = 0;
  path_length = static_cast<std::uint32_t>(n);
}

CHipsProcessTree::CHipsProcessTree() = default;
CHipsProcessTree::~CHipsProcessTree() = default;

bool CHipsProcessTree::InUse() const {
  return enabled != 0 && (ReportedKernelProtectDriverVersion() >= kProcessTreeDriverVersion ||
                          ReportedSystemMonitorDriverVersion() >= kProcessTreeDriverVersion);
}

void CHipsProcessTree::Clear() {
  built_ = 0;
  nodes_.clear();
  next_sequence_ = 1;
}

int CHipsProcessTree::Init(ISpecialPolicyDriverInterface* mgr, std::int32_t is_64bit) {
  if (!CHipsProcessPrivilege::Instance()->HasDebugPrivilege()) CHipsProcessPrivilege::Instance()->EnableDebugPrivilege();
  CAutoLock hold(lock_);
  Clear();
  driver_mgr_ = mgr;
  if (mgr == nullptr) return 0;
  is_64bit_ = is_64bit;
  os_code_ = GetWindowsVersionCode();
  open_access_ = os_code_ < 4 ? win::PROCESS_QUERY_INFORMATION : win::PROCESS_QUERY_LIMITED_INFORMATION;
  ResolveQueries();
  BuildFromSnapshot();
  return built_;
}

void CHipsProcessTree::BuildFromSnapshot() {
  win::HANDLE snapshot = win::CreateToolhelp32Snapshot(win::TH32CS_SNAPPROCESS, 0);
  if (snapshot == win::INVALID_HANDLE_VALUE || snapshot == nullptr) return;
  win::PROCESSENTRY32W entry{};
  entry.dwSize = sizeof(entry);
  for (win::BOOL more = win::Process32FirstW(snapshot, &entry); more; more = win::Process32NextW(snapshot, &entry)) {
    auto made = std::make_unique<ProcessTreeEntry>();
    made->parent.process_id = entry.th32ParentProcessID;
    made->sequence = next_sequence_++;
    const std::uint32_t pid = entry.th32ProcessID;
    char16_t path[kProcessTreePathChars] = {};
    if (pid == kIdleProcessId) {
      made->SetPath(u"System Idle Process");
    } else if (pid == kSystemProcessId) {
      made->SetPath(u"System");
    } else if (QueryImagePath(pid, path)) {
      made->SetPath(path);
    } else {
      made->SetPath(entry.szExeFile);
    }
    nodes_[pid].current = std::move(made);
  }
  win::CloseHandle(snapshot);
  LinkParents();
  built_ = 1;
}

bool CHipsProcessTree::Closes(const ProcessTreeKey& child, const ProcessTreeKey& parent) {
  // Linking `child` below `parent` closes a cycle when `child` is already among the ancestors
  // of `parent` (or is `parent` itself).
  ProcessTreeKey at = parent;
  for (std::size_t steps = 0; steps <= nodes_.size() * 2 + 1; ++steps) {
    if (at.process_id == child.process_id && at.sequence == child.sequence) return true;
    const ProcessTreeEntry* entry = FindEntry(at);
    if (entry == nullptr || entry->parent.sequence < 0) return false;
    at = entry->parent;
  }
  return true;
}

void CHipsProcessTree::LinkParents() {
  for (auto& [pid, node] : nodes_) {
    ProcessTreeEntry* entry = node.current.get();
    if (entry == nullptr) continue;
    entry->parent.sequence = -1;
    auto it = nodes_.find(entry->parent.process_id);
    if (it == nodes_.end() || it->second.current == nullptr) continue;
    ProcessTreeEntry* parent = it->second.current.get();
    const ProcessTreeKey self{pid, entry->sequence};
    const ProcessTreeKey above{it->first, parent->sequence};
    if (Closes(self, above)) continue;  // process 0 names itself; two processes may name each other
    entry->parent.sequence = parent->sequence;
    parent->children.push_back(self);
    ++parent->live_children;
  }
}

void CHipsProcessTree::OnProcessCreate(const DriverEventType0& record) {
  {
    CAutoLock hold(lock_);
    if (!built_) return;
  }
  std::uint32_t parent_id = 0;
  if (!QueryParentId(record.process_id, &parent_id)) return;
  auto entry = std::make_unique<ProcessTreeEntry>();
  entry->parent.process_id = parent_id;
  entry->SetPath(record.image_path);
  InsertProcess(record.process_id, std::move(entry));
}

bool CHipsProcessTree::InsertProcess(std::uint32_t process_id, std::unique_ptr<ProcessTreeEntry> entry) {
  if (entry == nullptr) return false;
  CAutoLock hold(lock_);
  if (!built_) return false;
  ProcessTreeNode& node = nodes_[process_id];
  if (node.current != nullptr) return false;
  entry->sequence = next_sequence_++;
  entry->state = kProcessRunning;
  entry->parent.sequence = -1;
  // A new entry has no children, so linking it never closes a cycle; only a process naming
  // itself as its parent must stay unlinked.
  auto it = nodes_.find(entry->parent.process_id);
  if (it != nodes_.end() && it->first != process_id && it->second.current != nullptr) {
    ProcessTreeEntry* parent = it->second.current.get();
    parent->children.push_back(ProcessTreeKey{process_id, entry->sequence});
    ++parent->live_children;
    entry->parent.sequence = parent->sequence;
  }
  node.current = std::move(entry);
  return true;
}

int CHipsProcessTree::OnProcessExit(std::uint32_t process_id) {
  CAutoLock hold(lock_);
  if (!built_) return 0;
  auto it = nodes_.find(process_id);
  if (it == nodes_.end() || it->second.current == nullptr) return 0;
  RemoveEntry(ProcessTreeKey{process_id, it->second.current->sequence});
  return 1;
}

ProcessTreeEntry* CHipsProcessTree::FindEntry(const ProcessTreeKey& key) {
  if (key.sequence < 0) return nullptr;
  auto it = nodes_.find(key.process_id);
  if (it == nodes_.end()) return nullptr;
  ProcessTreeNode& node = it->second;
  if (node.current != nullptr && node.current->sequence == key.sequence) return node.current.get();
  for (auto& ended : node.ended) {
    if (ended->sequence == key.sequence) return ended.get();
  }
  return nullptr;
}

void CHipsProcessTree::RemoveEntry(ProcessTreeKey key) {
  // A loop, not recursion: ending the last running descendant of a long chain of ended
  // ancestors releases the whole chain without growing the stack.
  for (;;) {
    auto it = nodes_.find(key.process_id);
    if (it == nodes_.end()) return;
    ProcessTreeNode& node = it->second;
    std::unique_ptr<ProcessTreeEntry> taken;
    if (node.current != nullptr && node.current->sequence == key.sequence) {
      if (node.current->live_children != 0) {
        node.current->state = kProcessEndedKept;
        node.ended.push_back(std::move(node.current));
        return;
      }
      taken = std::move(node.current);
    } else {
      auto ended = std::find_if(node.ended.begin(), node.ended.end(),
                                [&](const auto& e) { return e->sequence == key.sequence; });
      if (ended == node.ended.end()) return;
      if ((*ended)->live_children != 0) {
        (*ended)->state = kProcessEndedKept;
        return;
      }
      taken = std::move(*ended);
      node.ended.erase(ended);
    }
    if (node.current == nullptr && node.ended.empty()) nodes_.erase(it);
    // Detach from the parent; an ended parent left without live children goes next.
    ProcessTreeEntry* parent = FindEntry(taken->parent);
    if (parent == nullptr) return;
    auto child = std::find_if(parent->children.begin(), parent->children.end(), [&](const ProcessTreeKey& k) {
      return k.process_id == key.process_id && k.sequence == key.sequence;
    });
    if (child == parent->children.end()) return;
    parent->children.erase(child);
    if (parent->live_children > 0) --parent->live_children;
    if (parent->live_children != 0 || parent->state != kProcessEndedKept) return;
    key = taken->parent;
  }
}

int CHipsProcessTree::LookupParent(const ProcessTreeKey& key, char16_t* path, ProcessTreeKey* parent_out) {
  const ProcessTreeEntry* entry = FindEntry(key);
  if (entry == nullptr) return 0;
  const ProcessTreeEntry* parent = FindEntry(entry->parent);
  if (parent == nullptr || parent->path_length == 0 || parent->path_length > kProcessTreePathChars - 1) return 0;
  if (path != nullptr) {
    std::copy(parent->path, parent->path + parent->path_length, path);
    path[parent->path_length] = 0;
  }
  if (parent_out != nullptr) *parent_out = entry->parent;
  return 1;
}

int CHipsProcessTree::GetImagePath(std::uint32_t process_id, char16_t* path, ProcessTreeKey* parent_out) {
  CAutoLock hold(lock_);
  if (!built_) return 0;
  auto it = nodes_.find(process_id);
  if (it == nodes_.end() || it->second.current == nullptr) return 0;
  return LookupParent(ProcessTreeKey{process_id, it->second.current->sequence}, path, parent_out);
}

int CHipsProcessTree::GetParent(const ProcessTreeKey& key, char16_t* path, ProcessTreeKey* parent_out) {
  CAutoLock hold(lock_);
  if (!built_) return 0;
  return LookupParent(key, path, parent_out);
}

std::size_t CHipsProcessTree::EntryCount() {
  CAutoLock hold(lock_);
  std::size_t n = 0;
  for (const auto& [pid, node] : nodes_) n += (node.current ? 1 : 0) + node.ended.size();
  return n;
}
