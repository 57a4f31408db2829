#include "platform/win/processes.h"

#include <memory>

#include <nlohmann/json.hpp>

#include "platform/win/utf8.h"
#include "platform/win/handles.h"
#include "platform/win/last_error.h"
#include "platform/win/machine.h"
#include "platform/win/modules.h"
#include "platform/win/os_version.h"
#include "platform/win/process_memory_profile.h"
#include "platform/win/threads.h"

namespace win {
namespace {

// The lists are filled before the handle exists, and afterwards only the cursors move. Each list
// has its own cursor, so a process walk does not disturb a thread walk. Callers sharing the handle
// share its position, hence the mutex.
class ToolhelpSnapshot final : public KernelObject {
 public:
  std::vector<PROCESSENTRY32W> processes;
  std::vector<THREADENTRY32> threads;
  std::size_t next_process = 0;
  std::size_t next_thread = 0;
  std::mutex mu;
};

ProcessRecord OwnProcess(const Machine& m) {
  ProcessRecord r;
  r.process_id = m.settings().current_process_id;
  r.user = u"SYSTEM";
  r.wow64 = m.os().is_64bit;
  return r;
}

// Cuts after the last slash of either kind: "C:\Tools\child.exe" gives "child.exe". A path without
// a slash comes back whole, and one ending in a slash gives an empty name.
std::u16string FileNameOf(const std::u16string& path) {
  const std::size_t slash = path.find_last_of(u"\\/");
  return slash == std::u16string::npos ? path : path.substr(slash + 1);
}

// A missing key reads as empty text, but a present value that is not a string makes get throw,
// which rejects the whole section.
std::u16string Text(const nlohmann::json& j, const char* key) {
  auto it = j.find(key);
  return it == j.end() ? std::u16string() : KVStringUtils::Utf8ToWString(it->get<std::string>());
}

BOOL Fail(DWORD error) {
  SetLastError(error);
  return FALSE;
}

// Callers that support Windows before Vista find QueryFullProcessImageNameW by name.
const bool kExportsAdded = [] {
  AddBuiltinExport(u"kernel32.dll", "QueryFullProcessImageNameW", ExportOf(&QueryFullProcessImageNameW));
  return true;
}();

}  // namespace

bool ProcessRecordOfHandle(HANDLE process, ProcessRecord* out) {
  Machine& m = CurrentMachine();
  if (process == GetCurrentProcess()) {
    if (MachineProcesses(m).Find(GetCurrentProcessId(), out)) return true;
    *out = OwnProcess(m);
    return true;
  }
  auto object = m.handles().GetAs<ProcessObject>(process);
  if (!object) return false;
  *out = object->record;
  return true;
}

Processes::Processes(Machine& m) : machine_(m) {
  ProcessRecord own = OwnProcess(m);
  table_[own.process_id] = own;
  if (const nlohmann::json* section = m.ProfileSection(kSection)) {
    try {
      // LoadProfile replaces the table only once the whole section has been read, so a throw
      // halfway leaves just the entry made above.
      LoadProfile(*section);
    } catch (const std::exception& e) {
      profile_error_ = std::string("processes: ") + e.what();
    }
  }
}

bool Processes::Add(const ProcessRecord& record) {
  if (record.process_id == 0) return false;
  std::lock_guard<std::mutex> lock(mu_);
  table_[record.process_id] = record;
  return true;
}

bool Processes::Remove(DWORD process_id) {
  std::lock_guard<std::mutex> lock(mu_);
  return table_.erase(process_id) != 0;
}

bool Processes::Find(DWORD process_id, ProcessRecord* out) const {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = table_.find(process_id);
  if (it == table_.end()) return false;
  // A null `out` makes the call a plain test for existence.
  if (out) *out = it->second;
  return true;
}

// Copies under the lock, so that callers loop without holding it. The map's key order gives
// toolhelp lists and saved profiles their ascending ids.
std::vector<ProcessRecord> Processes::Snapshot() const {
  std::lock_guard<std::mutex> lock(mu_);
  std::vector<ProcessRecord> out;
  out.reserve(table_.size());
  for (const auto& [id, record] : table_) out.push_back(record);
  return out;
}

void Processes::LoadProfile(const nlohmann::json& section) {
  std::map<DWORD, ProcessRecord> table;
  const ProcessRecord own = OwnProcess(machine_);
  table[own.process_id] = own;
  for (const nlohmann::json& p : section.get_ref<const nlohmann::json::array_t&>()) {
    ProcessRecord r;
    r.process_id = p.at("pid").get<DWORD>();
    if (r.process_id == 0) throw nlohmann::json::other_error::create(501, "process id 0", &p);
    r.parent_process_id = p.value("parent", DWORD{0});
    r.image_path = Text(p, "image");
    r.command_line = Text(p, "command_line");
    r.session_id = p.value("session", DWORD{0});
    r.wow64 = p.value("wow64", false);
    r.user = Text(p, "user");
    if (auto t = p.find("threads"); t != p.end()) {
      for (const nlohmann::json& th : t->get_ref<const nlohmann::json::array_t&>()) {
        ThreadRecord tr;
        tr.thread_id = th.at("tid").get<DWORD>();
        tr.start_address = th.value("start", ULONG_PTR{0});
        r.threads.push_back(tr);
      }
    }
    LoadProcessMemoryFields(p, &r);
    table[r.process_id] = std::move(r);
  }
  std::lock_guard<std::mutex> lock(mu_);
  table_ = std::move(table);
  profile_error_.clear();
}

std::string Processes::profile_error() const {
  std::lock_guard<std::mutex> lock(mu_);
  return profile_error_;
}

void Processes::SaveProfile(nlohmann::json& section) const {
  if (!profile_error().empty()) return;
  section = nlohmann::json::array();
  for (const ProcessRecord& r : Snapshot()) {
    nlohmann::json threads = nlohmann::json::array();
    for (const ThreadRecord& t : r.threads) threads.push_back({{"tid", t.thread_id}, {"start", t.start_address}});
    section.push_back({{"pid", r.process_id},
                       {"parent", r.parent_process_id},
                       {"image", KVStringUtils::WStringToUtf8(r.image_path)},
                       {"command_line", KVStringUtils::WStringToUtf8(r.command_line)},
                       {"session", r.session_id},
                       {"wow64", r.wow64},
                       {"user", KVStringUtils::WStringToUtf8(r.user)},
                       {"threads", threads}});
    SaveProcessMemoryFields(r, section.back());
  }
}

Processes& MachineProcesses(Machine& m) { return m.Part<Processes>(Processes::kSection); }

HANDLE OpenProcess(DWORD /*access*/, BOOL /*inherit*/, DWORD process_id) {
  Machine& m = CurrentMachine();
  ProcessRecord record;
  if (process_id == 0 || !MachineProcesses(m).Find(process_id, &record)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  return m.handles().Insert(std::make_shared<ProcessObject>(std::move(record)));
}

DWORD GetProcessId(HANDLE process) {
  ProcessRecord r;
  if (!ProcessRecordOfHandle(process, &r)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  return r.process_id;
}

BOOL QueryFullProcessImageNameW(HANDLE process, DWORD flags, LPWSTR name, DWORD* size) {
  if (flags != 0 || name == nullptr || size == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  ProcessRecord r;
  if (!ProcessRecordOfHandle(process, &r)) return Fail(ERROR_INVALID_HANDLE);
  // The sum is made in 64 bits so that the extra unit for the terminator cannot wrap. A 28-unit
  // path needs *size to be at least 29; with 28 the call fails before writing to either output.
  if (std::uint64_t{r.image_path.size()} + 1 > *size) return Fail(ERROR_INSUFFICIENT_BUFFER);
  r.image_path.copy(name, r.image_path.size());
  // copy adds no terminator, so it is written separately.
  name[r.image_path.size()] = 0;
  *size = static_cast<DWORD>(r.image_path.size());
  return TRUE;
}

BOOL ProcessIdToSessionId(DWORD process_id, DWORD* session_id) {
  if (session_id == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  ProcessRecord r;
  if (!MachineProcesses(CurrentMachine()).Find(process_id, &r)) return Fail(ERROR_INVALID_PARAMETER);
  *session_id = r.session_id;
  return TRUE;
}

HANDLE CreateToolhelp32Snapshot(DWORD flags, DWORD /*process_id*/) {
  // One of the two flags is enough; other bits are ignored.
  if ((flags & (TH32CS_SNAPPROCESS | TH32CS_SNAPTHREAD)) == 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  Machine& m = CurrentMachine();
  auto snapshot = std::make_shared<ToolhelpSnapshot>();
  // A single table copy feeds both lists, so processes and threads show the same moment.
  for (const ProcessRecord& r : MachineProcesses(m).Snapshot()) {
    if (flags & TH32CS_SNAPPROCESS) {
      PROCESSENTRY32W e{};
      e.dwSize = sizeof(e);
      e.th32ProcessID = r.process_id;
      e.cntThreads = static_cast<DWORD>(r.threads.size());
      e.th32ParentProcessID = r.parent_process_id;
      e.pcPriClassBase = 8;
      const std::u16string file = FileNameOf(r.image_path);
      // Keeps at most MAX_PATH - 1 units, so that the terminator at index n still falls inside
      // szExeFile. Longer names are cut.
      const std::size_t n = file.size() < MAX_PATH - 1 ? file.size() : MAX_PATH - 1;
      file.copy(e.szExeFile, n);
      e.szExeFile[n] = 0;
      snapshot->processes.push_back(e);
    }
    if (flags & TH32CS_SNAPTHREAD) {
      for (const ThreadRecord& t : r.threads) {
        THREADENTRY32 e{};
        e.dwSize = sizeof(e);
        e.th32ThreadID = t.thread_id;
        e.th32OwnerProcessID = r.process_id;
        e.tpBasePri = 8;
        snapshot->threads.push_back(e);
      }
    }
  }
  return m.handles().Insert(snapshot);
}

namespace {

// Serves all four walk functions: Entry selects the list and cursor, and `first` rewinds.
template <class Entry>
BOOL NextEntry(HANDLE snapshot, Entry* entry, bool first) {
  auto s = CurrentMachine().handles().GetAs<ToolhelpSnapshot>(snapshot);
  if (!s) return Fail(ERROR_INVALID_HANDLE);
  // The caller sets dwSize before the first call. Returned entries carry the full size, so the
  // same struct can be passed straight on to the next call.
  if (entry == nullptr || entry->dwSize < sizeof(Entry)) return Fail(ERROR_BAD_LENGTH);
  // Reading and advancing the cursor must be one step, or two threads could receive the same
  // entry.
  std::lock_guard<std::mutex> lock(s->mu);
  std::vector<Entry>* list;
  std::size_t* next;
  // The branch must be chosen at compile time, because the other list's type does not fit `list`.
  if constexpr (std::is_same_v<Entry, PROCESSENTRY32W>) {
    list = &s->processes;
    next = &s->next_process;
  } else {
    list = &s->threads;
    next = &s->next_thread;
  }
  if (first) *next = 0;
  // At the end neither the cursor nor *entry changes, so further Next calls keep failing until a
  // First call rewinds.
  if (*next >= list->size()) return Fail(ERROR_NO_MORE_FILES);
  *entry = (*list)[(*next)++];
  return TRUE;
}

}  // namespace

BOOL Process32FirstW(HANDLE snapshot, PROCESSENTRY32W* entry) { return NextEntry(snapshot, entry, true); }
BOOL Process32NextW(HANDLE snapshot, PROCESSENTRY32W* entry) { return NextEntry(snapshot, entry, false); }
BOOL Thread32First(HANDLE snapshot, THREADENTRY32* entry) { return NextEntry(snapshot, entry, true); }
BOOL Thread32Next(HANDLE snapshot, THREADENTRY32* entry) { return NextEntry(snapshot, entry, false); }

}  // namespace win
