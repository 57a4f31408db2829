// CHipsProcessTree: every process the engine has seen, with its parent and image path. An ended
// process is kept while any of its children still runs, so that the ancestry of a process can
// be walked after its parent exited and its id was reused. Built from a process snapshot at
// Start, grown by process-creation events, shrunk at process exit; used only with a driver of
// version 6 or later.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "foundation/sync/lock.h"
#include "foundation/sync/singleton.h"
#include "platform/win/types.h"

class ISpecialPolicyDriverInterface;
struct DriverEventType0;

// The driver version from which process creations come with their parents.
inline constexpr std::uint32_t kProcessTreeDriverVersion = 6;

// A process: its id and the tree's sequence number of its entry (-1: not in the tree).
struct ProcessTreeKey {
  std::uint32_t process_id = 0;
  std::int32_t sequence = -1;
};

inline constexpr std::int32_t kProcessRunning = 0;
inline constexpr std::int32_t kProcessEndedKept = 2;
inline constexpr std::size_t kProcessTreePathChars = 260;

struct ProcessTreeEntry {
  ProcessTreeKey parent;
  std::uint32_t live_children = 0;
  std::vector<ProcessTreeKey> children;  // in order of linking
  std::int32_t sequence = 0;
  std::int32_t state = kProcessRunning;
  std::uint32_t path_length = 0;
  char16_t path[kProcessTreePathChars] = {};

  // Sets the path, cut to 259 characters.
  void SetPath(const char16_t* text);
};

// The entries of one process id: the running process (or none) and earlier ones that ended but
// still have live children.
struct ProcessTreeNode {
  std::unique_ptr<ProcessTreeEntry> current;
  std::vector<std::unique_ptr<ProcessTreeEntry>> ended;
};

class CHipsProcessTree : public KVUtils::CSingleton<CHipsProcessTree> {
 public:
  CHipsProcessTree();
  ~CHipsProcessTree() override;
  CHipsProcessTree(const CHipsProcessTree&) = delete;
  CHipsProcessTree& operator=(const CHipsProcessTree&) = delete;

  // Whether the tree is used: enabled and either driver reported version 6 or later.
  bool InUse() const;

  // Builds the tree from a snapshot of the machine's processes (a second Init empties it first).
  // A null driver manager or a failed snapshot leaves it unbuilt. 1 when built.
  int Init(ISpecialPolicyDriverInterface* mgr, std::int32_t is_64bit);
  // Adds the record's acting process, with the parent the system reports for it.
  void OnProcessCreate(const DriverEventType0& record);
  // 1 when the process's running entry was removed (or kept as ended for its children).
  int OnProcessExit(std::uint32_t process_id);
  // The image path of the parent of the running process `process_id` (260 characters) and the
  // parent's key; 1 on success.
  int GetImagePath(std::uint32_t process_id, char16_t* path, ProcessTreeKey* parent_out);
  // The image path of the parent of the entry `key` and that parent's key; 1 on success.
  int GetParent(const ProcessTreeKey& key, char16_t* path, ProcessTreeKey* parent_out);

  // Enters the running process `process_id` (under the lock, only when built): refused (false,
  // the entry freed) when the id already has a running entry. The entry's parent.process_id
  // names its parent; the tree gives it its sequence and links it.
  bool InsertProcess(std::uint32_t process_id, std::unique_ptr<ProcessTreeEntry> entry);

  // For tests and the benchmark: the number of entries (running and kept), and whether built.
  std::size_t EntryCount();
  bool built() const { return built_ != 0; }

  std::int32_t enabled = 1;

 private:
  void Clear();
  void BuildFromSnapshot();
  void LinkParents();
  bool Closes(const ProcessTreeKey& child, const ProcessTreeKey& parent);
  ProcessTreeEntry* FindEntry(const ProcessTreeKey& key);
  void RemoveEntry(ProcessTreeKey key);
  int LookupParent(const ProcessTreeKey& key, char16_t* path, ProcessTreeKey* parent_out);
  // The process queries of process_tree_queries.cpp, on the entry points ResolveQueries found.
  void ResolveQueries();
  bool QueryImagePath(std::uint32_t process_id, char16_t* path);
  bool QueryParentId(std::uint32_t process_id, std::uint32_t* parent_id);

  std::int32_t built_ = 0;
  std::map<std::uint32_t, ProcessTreeNode> nodes_;
  std::int32_t next_sequence_ = 1;
  ISpecialPolicyDriverInterface* driver_mgr_ = nullptr;
  CLock lock_;
  std::int32_t is_64bit_ = 0;
  int os_code_ = 0;
  std::uint32_t open_access_ = 0;
  using QueryFullNameFn = win::BOOL (*)(win::HANDLE, win::DWORD, win::LPWSTR, win::DWORD*);
  using QueryInformationFn = win::NTSTATUS (*)(win::HANDLE, win::ULONG, win::PVOID, win::ULONG, win::ULONG*);
  QueryFullNameFn query_full_name_ = nullptr;
  QueryInformationFn query_information_ = nullptr;
};
