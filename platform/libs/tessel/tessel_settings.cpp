#include "platform/libs/tessel/tessel_settings.h"

#include <cstdio>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include <nlohmann/json.hpp>

#include "platform/win/clock.h"
#include "platform/win/file_system.h"
#include "platform/win/identity.h"
#include "platform/win/os_version.h"
#include "platform/win/machine.h"
#include "platform/win/path_mapping.h"
#include "platform/win/path_text.h"
#include "platform/win/utf8.h"

namespace tessel {
namespace {

constexpr const char* kKelmoryKey = "kelmory_signed";
constexpr const char* kChattraKey = "chattra_signed";
constexpr const char* kLogFileKey = "log_file";

std::optional<std::u16string> TextOf(const nlohmann::json& value) {
  if (!value.is_string()) return std::nullopt;
  return win::path_text::FromUtf8(value.get<std::string>());
}

// All or nothing: a single item that is not text rejects the whole list, so that it can be written
// back as it was read instead of losing entries.
std::optional<std::vector<std::u16string>> ListOf(const nlohmann::json& value) {
  if (!value.is_array()) return std::nullopt;
  std::vector<std::u16string> out;
  for (const nlohmann::json& item : value) {
    std::optional<std::u16string> text = TextOf(item);
    if (!text) return std::nullopt;
    out.push_back(std::move(*text));
  }
  return out;
}

nlohmann::json JsonList(const std::vector<std::u16string>& list) {
  // Made an array explicitly, since a default JSON value is null and ListOf would refuse an empty
  // list saved that way.
  nlohmann::json out = nlohmann::json::array();
  for (const std::u16string& item : list) out.push_back(KVStringUtils::WStringToUtf8(item));
  return out;
}

// The comparison form of a path: full, case folded. Empty for a path the machine refuses, which
// then matches no listed entry (a listed entry that does not parse matches nothing either).
std::u16string ComparisonForm(const std::u16string& path) {
  win::WindowsPath parsed;
  if (win::ParseWindowsPath(path, u"C:\\", &parsed) != win::ERROR_SUCCESS) return {};
  // Only paths on a drive that name something below its root can match; the root itself has no
  // components.
  if (parsed.kind != win::WindowsPath::Kind::kDrive || parsed.components.empty()) return {};
  return win::path_text::Fold(parsed.Text());
}

// "2024-05-01 13:45:07.123 [tag] text" in local time, then CRLF unless the text ends a line.
std::string FileRecord(win::Machine& machine, const LogLine& line) {
  const win::ClockSettings clock = machine.clock().settings();
  // File times count units of 100 ns, so 120 minutes become 72,000,000,000.
  const win::LONGLONG offset = static_cast<win::LONGLONG>(clock.utc_offset_minutes) * 60 * 10000000;
  const win::ULONGLONG utc = machine.clock().UtcFileTime();
  // Adding a negative offset to the unsigned time subtracts it correctly unless the result would
  // fall below zero; that case is held at 0.
  const win::ULONGLONG local = (offset < 0 && utc < static_cast<win::ULONGLONG>(-offset)) ? 0 : utc + offset;
  win::FILETIME ft{static_cast<win::DWORD>(local), static_cast<win::DWORD>(local >> 32)};
  win::SYSTEMTIME st{};
  // This stamp stays when the time cannot be converted, so the line is still written.
  char stamp[64] = "0000-00-00 00:00:00.000";
  if (win::FileTimeToSystemTime(&ft, &st)) {
    std::snprintf(stamp, sizeof stamp, "%04u-%02u-%02u %02u:%02u:%02u.%03u", st.wYear, st.wMonth, st.wDay,
                  st.wHour, st.wMinute, st.wSecond, st.wMilliseconds);
  }
  std::string record = stamp;
  record += " [";
  KVStringUtils::AppendUtf8(line.tag, record);
  record += "] ";
  KVStringUtils::AppendUtf8(line.text, record);
  // Only the end is looked at. Line breaks inside the text stay, so one record can span several
  // lines of the file.
  if (record.empty() || record.back() != '\n') record += "\r\n";
  return record;
}

class TesselPart final : public win::MachinePart {
 public:
  explicit TesselPart(win::Machine& machine) : machine_(machine) {
    const nlohmann::json* section = machine.ProfileSection(kSection);
    // A missing or malformed section leaves the defaults: empty lists, no log file.
    if (section == nullptr || !section->is_object()) return;
    // The whole section is kept, so that saving can return keys this class does not read.
    original_ = *section;
    if (auto it = section->find(kKelmoryKey); it != section->end()) {
      // A value of the wrong type leaves the setting at its default and is only marked, so that
      // saving does not overwrite it with that default.
      if (auto list = ListOf(*it)) settings_.kelmory_signed = std::move(*list);
      else keep_raw_kelmory_ = true;
    }
    if (auto it = section->find(kChattraKey); it != section->end()) {
      if (auto list = ListOf(*it)) settings_.chattra_signed = std::move(*list);
      else keep_raw_chattra_ = true;
    }
    if (auto it = section->find(kLogFileKey); it != section->end()) {
      if (auto text = TextOf(*it)) settings_.log_file = std::move(*text);
      else keep_raw_log_file_ = true;
    }
  }

  void SaveProfile(nlohmann::json& section) const override {
    std::lock_guard<std::mutex> lock(mu_);
    // Keys this part does not know, and mistyped ones nobody replaced, are written back as read.
    section = original_.is_object() ? original_ : nlohmann::json::object();
    // A list is written even when it is empty or was absent from the section.
    if (!keep_raw_kelmory_) section[kKelmoryKey] = JsonList(settings_.kelmory_signed);
    if (!keep_raw_chattra_) section[kChattraKey] = JsonList(settings_.chattra_signed);
    if (!keep_raw_log_file_) {
      // An empty path means no log file and is saved as an absent key; erasing also removes the
      // one copied from the original.
      if (settings_.log_file.empty()) section.erase(kLogFileKey);
      else section[kLogFileKey] = KVStringUtils::WStringToUtf8(settings_.log_file);
    }
  }

  TesselSettings Get() const {
    std::lock_guard<std::mutex> lock(mu_);
    return settings_;
  }

  void Set(const TesselSettings& s) {
    std::lock_guard<std::mutex> lock(mu_);
    settings_ = s;
    // From here on the caller's values count, so even mistyped originals are replaced at the next
    // save.
    keep_raw_kelmory_ = keep_raw_chattra_ = keep_raw_log_file_ = false;
  }

  void Append(LogLine line) {
    std::lock_guard<std::mutex> lock(mu_);
    // The file is written under the lock, so that the file's lines keep the order of the calls.
    if (!settings_.log_file.empty()) WriteToFile(FileRecord(machine_, line));
    // The oldest line goes before the new one is added, so the list never exceeds kMaxKeptLines.
    if (lines_.size() == kMaxKeptLines) lines_.pop_front();
    lines_.push_back(std::move(line));
  }

  std::vector<LogLine> Lines() const {
    std::lock_guard<std::mutex> lock(mu_);
    // Returns a copy, which the caller can read while other threads go on logging.
    return {lines_.begin(), lines_.end()};
  }

  void ClearLines() {
    std::lock_guard<std::mutex> lock(mu_);
    lines_.clear();
  }

  // Counted: the first switch on remembers the state it found and the last switch off restores
  // it, so a bracket inside another (or around the process tree's own enable) leaves the
  // privilege as the outer holder wants it.
  void SetDebugPrivilege(bool enabled) {
    std::lock_guard<std::mutex> lock(mu_);
    ++debug_switches_;
    if (enabled) {
      if (debug_holders_++ == 0) {
        debug_found_on_ = DebugPrivilegeOn();
        ApplyDebugPrivilege(true);
      }
    } else if (debug_holders_ > 0 && --debug_holders_ == 0) {
      ApplyDebugPrivilege(debug_found_on_);
    }
  }
  bool DebugPrivilege() const { return DebugPrivilegeOn(); }
  std::size_t DebugSwitches() const {
    std::lock_guard<std::mutex> lock(mu_);
    return debug_switches_;
  }

 private:
  // The engine's process token, through the machine's identity concern.
  bool DebugPrivilegeOn() const {
    return win::MachineIdentity(machine_).DebugPrivilegeEnabled(machine_.settings().current_process_id);
  }
  void ApplyDebugPrivilege(bool on) {
    win::Identity& identity = win::MachineIdentity(machine_);
    win::HANDLE token = nullptr;
    if (!identity.OpenProcessToken(win::GetCurrentProcess(), win::TOKEN_ADJUST_PRIVILEGES, &token)) return;
    win::TOKEN_PRIVILEGES privileges{};
    privileges.PrivilegeCount = 1;
    privileges.Privileges[0].Attributes = on ? win::SE_PRIVILEGE_ENABLED : 0;
    if (identity.LookupPrivilegeValueW(nullptr, win::SE_DEBUG_NAME, &privileges.Privileges[0].Luid)) {
      identity.AdjustTokenPrivileges(token, win::FALSE, &privileges, sizeof(privileges), nullptr, nullptr);
    }
    machine_.handles().Close(token);
  }

  // Called with the lock held, as it reads the settings; the mutex is not recursive, so it must
  // not lock again. Failures are dropped silently, and Append still keeps the line.
  void WriteToFile(const std::string& record) {
    win::FileOpenRequest request;
    // Append access puts each record at the file's current end, whatever was written there before.
    request.access = win::FILE_APPEND_DATA;
    // Readers (a test, an operator tailing the log) may hold the file open meanwhile.
    request.share_mode = win::FILE_SHARE_READ | win::FILE_SHARE_WRITE;
    // Creates the file at the first record and opens the existing one after that.
    request.disposition = win::OPEN_ALWAYS;
    std::shared_ptr<win::KernelObject> object;
    bool existed = false;
    if (machine_.files().OpenFile(settings_.log_file, request, &object, &existed) != win::ERROR_SUCCESS) return;
    auto file = std::dynamic_pointer_cast<win::FileObject>(object);
    if (!file) return;
    win::DWORD written = 0;
    file->Write(record.data(), static_cast<win::DWORD>(record.size()), &written);
  }

  win::Machine& machine_;
  mutable std::mutex mu_;
  nlohmann::json original_;
  bool keep_raw_kelmory_ = false;
  bool keep_raw_chattra_ = false;
  bool keep_raw_log_file_ = false;
  TesselSettings settings_;
  std::deque<LogLine> lines_;
  std::size_t debug_holders_ = 0;   // switches on not yet switched off
  bool debug_found_on_ = false;     // the state the first holder found
  std::size_t debug_switches_ = 0;
};

TesselPart& PartOf(win::Machine& machine) { return machine.Part<TesselPart>(kSection); }

}  // namespace

TesselSettings GetSettings(win::Machine& machine) { return PartOf(machine).Get(); }

void SetSettings(win::Machine& machine, const TesselSettings& settings) { PartOf(machine).Set(settings); }

bool IsListedSigned(win::Machine& machine, Signer signer, const std::u16string& path) {
  const std::u16string wanted = ComparisonForm(path);
  // Needed before the comparison: an entry that does not parse also gives an empty form, and two
  // empty forms would match.
  if (wanted.empty()) return false;
  // A file that is not there bears no signature, whatever the list says.
  win::WIN32_FILE_ATTRIBUTE_DATA data{};
  if (machine.files().GetAttributes(path, &data) != win::ERROR_SUCCESS) return false;
  if ((data.dwFileAttributes & win::FILE_ATTRIBUTE_DIRECTORY) != 0) return false;
  // Works on a copy, so no lock is held while the entries are parsed.
  const TesselSettings settings = GetSettings(machine);
  const std::vector<std::u16string>& list =
      signer == Signer::kKelmory ? settings.kelmory_signed : settings.chattra_signed;
  for (const std::u16string& entry : list) {
    // Both sides are compared in full, case-folded form, so an entry that differs from the path
    // only in case still matches.
    if (ComparisonForm(entry) == wanted) return true;
  }
  return false;
}

void AppendLogLine(win::Machine& machine, LogLine line) { PartOf(machine).Append(std::move(line)); }

std::vector<LogLine> KeptLines(win::Machine& machine) { return PartOf(machine).Lines(); }

void ClearKeptLines(win::Machine& machine) { PartOf(machine).ClearLines(); }

void SetDebugPrivilege(win::Machine& machine, bool enabled) { PartOf(machine).SetDebugPrivilege(enabled); }

bool DebugPrivilegeEnabled(win::Machine& machine) { return PartOf(machine).DebugPrivilege(); }

std::size_t DebugPrivilegeSwitches(win::Machine& machine) { return PartOf(machine).DebugSwitches(); }

}  // namespace tessel
