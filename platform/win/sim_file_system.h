// The simulated file system: Windows paths mapped into one host folder per drive below the
// machine root ("C:\" -> <root>/c/), with known folders, environment and WOW64 redirection.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "platform/win/file_system.h"

namespace win {

class Machine;

// Name components resolve against the host folders with ASCII case folding, as NTFS compares
// names: "C:\WINDOWS\system32" finds <root>/c/Windows/System32, and a created name keeps the case
// it was given. Attributes and creation times that the host cannot hold, and the moves recorded
// for the next restart, are machine state saved in the profile's "files" section. The standard
// folders of the known-folder table are created on first use. Thread-safe.
class SimFileSystem : public FileSystem {
 public:
  SimFileSystem(Machine& m, std::filesystem::path root);
  ~SimFileSystem() override;

  // The "files" section. Throws std::exception with a message on a malformed section; keys:
  // the known folders ("windows", "program_files", "program_folder", "host_program", ... as
  // KnownFolderKey names them), "user_name", "environment" (name -> text, or null for a variable
  // removed from the defaults), "drives" (letter -> device name), "file_metadata" and
  // "pending_renames". Only values that differ from the defaults are saved.
  void LoadProfile(const nlohmann::json& section);
  void SaveProfile(nlohmann::json& section) const;

  DWORD OpenFile(const std::u16string& path, const FileOpenRequest& request,
                 std::shared_ptr<KernelObject>* object, bool* existed) override;
  DWORD GetAttributes(const std::u16string& path, WIN32_FILE_ATTRIBUTE_DATA* data) override;
  DWORD SetAttributes(const std::u16string& path, DWORD attributes) override;
  DWORD CopyFile(const std::u16string& from, const std::u16string& to, bool fail_if_exists) override;
  DWORD MoveFile(const std::u16string& from, const std::u16string* to, DWORD flags) override;
  DWORD DeleteFile(const std::u16string& path) override;
  DWORD CreateDirectory(const std::u16string& path) override;
  DWORD RemoveDirectory(const std::u16string& path) override;
  DWORD FindFiles(const std::u16string& pattern, std::vector<FindEntry>* entries) override;
  DWORD HostPath(const std::u16string& path, std::filesystem::path* host) override;
  DWORD GetDrives(std::vector<DriveInfo>* drives) override;
  DWORD GetKnownFolder(KnownFolder folder, std::u16string* path) override;
  DWORD GetVariable(const std::u16string& name, std::u16string* value) override;
  DWORD SetVariable(const std::u16string& name, const std::u16string* value) override;
  DWORD DisableRedirection(bool* was_disabled) override;
  DWORD RevertRedirection(bool disabled) override;

  // Sets a known folder (a full drive path; the program folder gets its trailing backslash), as
  // the profile would. False when the text is not a full drive path.
  bool SetKnownFolder(KnownFolder folder, const std::u16string& path);
  // The user whose profile folders the defaults name ("User" unless the profile says otherwise).
  void SetUserName(const std::u16string& name);

  // Devices of the "\\.\NAME" namespace (the device layer registers them). The opener makes the
  // object that CreateFileW's handle names, or returns null with `*error` set to refuse the open.
  // Names compare with ASCII case folding; a null opener removes the name.
  using DeviceOpener = std::function<std::shared_ptr<KernelObject>(const FileOpenRequest& request, DWORD* error)>;
  void RegisterDeviceOpener(const std::u16string& name, DeviceOpener opener);

  // The moves MoveFileExW recorded with MOVEFILE_DELAY_UNTIL_REBOOT, oldest first.
  std::vector<PendingRename> PendingRenames() const;

  const std::filesystem::path& root() const { return root_; }

  struct State;

 private:
  void LoadSection(const nlohmann::json& section);

  Machine& machine_;
  std::filesystem::path root_;
  std::shared_ptr<State> state_;  // shared with the open files, which may outlive the machine
};

// The profile key of a known folder ("windows", "program_folder", ...).
const char* KnownFolderKey(KnownFolder folder);

}  // namespace win
