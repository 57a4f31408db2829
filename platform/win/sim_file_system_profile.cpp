// Known folders, the environment and the "files" section of the machine profile.
#include <cctype>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "platform/win/machine.h"
#include "platform/win/path_text.h"
#include "platform/win/sim_file_system_state.h"

namespace win {
namespace {

using path_text::Fold;
using path_text::ProfileText;
using path_text::ProfileUtf8;

// Derives known folders and environment variables from a small set of stored overrides, and
// converts those overrides, together with drive, metadata and pending-move records, to and from
// JSON. A lookup consults the stored record first and otherwise computes a default from other
// folders, so changing one folder carries over to the defaults built on it. The setters and the
// loader check their input before taking the state's mutex, while the Folder and DefaultVariable
// helpers expect the caller to hold it already. Loading replaces the whole set of overrides in one
// step, and saving writes back just what is stored, never the computed defaults.
struct FolderKey {
  KnownFolder folder;
  const char* key;
};

// Read in both directions: KnownFolderKey goes from folder to key, and LoadSection from key to
// folder. A folder without a row here can be neither saved under a usable key nor loaded, and both
// columns have to stay free of duplicates.
constexpr FolderKey kFolderKeys[] = {
    {KnownFolder::kWindows, "windows"},
    {KnownFolder::kSystem, "system"},
    {KnownFolder::kSystemWow64, "system_wow64"},
    {KnownFolder::kFonts, "fonts"},
    {KnownFolder::kProgramFiles, "program_files"},
    {KnownFolder::kProgramFilesX86, "program_files_x86"},
    {KnownFolder::kCommonFiles, "common_files"},
    {KnownFolder::kCommonFilesX86, "common_files_x86"},
    {KnownFolder::kProgramData, "program_data"},
    {KnownFolder::kProfiles, "profiles"},
    {KnownFolder::kUserProfile, "user_profile"},
    {KnownFolder::kPublic, "public"},
    {KnownFolder::kAppData, "app_data"},
    {KnownFolder::kLocalAppData, "local_app_data"},
    {KnownFolder::kTemp, "temp"},
    {KnownFolder::kDesktop, "desktop"},
    {KnownFolder::kDocuments, "documents"},
    {KnownFolder::kStartMenu, "start_menu"},
    {KnownFolder::kPrograms, "programs"},
    {KnownFolder::kStartup, "startup"},
    {KnownFolder::kCommonDesktop, "common_desktop"},
    {KnownFolder::kCommonDocuments, "common_documents"},
    {KnownFolder::kCommonStartMenu, "common_start_menu"},
    {KnownFolder::kCommonPrograms, "common_programs"},
    {KnownFolder::kCommonStartup, "common_startup"},
    {KnownFolder::kProgramFolder, "program_folder"},
    {KnownFolder::kHostProgram, "host_program"},
    {KnownFolder::kCurrentDirectory, "current_directory"},
};

// A known folder must be a full drive path; it is stored as the parser writes it, without a
// trailing backslash, except the program folder, which callers receive with one.
bool NormalizeFolder(KnownFolder f, const std::u16string& text, std::u16string* out) {
  // The separator after the colon is required because "C:name" is relative to the drive's current
  // directory; it fails here, as 'n' is neither slash.
  if (text.size() < 3 || text[1] != u':' || (text[2] != u'\\' && text[2] != u'/')) return false;
  WindowsPath p;
  if (ParseWindowsPath(text, u"C:\\", &p) != ERROR_SUCCESS || p.kind != WindowsPath::Kind::kDrive) return false;
  // The host program is a file, so a bare drive root cannot stand for it.
  if (f == KnownFolder::kHostProgram && p.components.empty()) return false;
  *out = p.Text();
  // A drive root has no components and gets no extra backslash. The default for this folder ends
  // in one as well, and kHostProgram relies on that by appending its relative part without a
  // separator.
  if (f == KnownFolder::kProgramFolder && !p.components.empty()) *out += u'\\';
  return true;
}

// Index 0 is exempt from the "=" test: "=C:" passes, "A=B" fails at index 1, and an empty name or
// one with an embedded NUL fails too.
bool ValidVariableName(const std::u16string& name) {
  if (name.empty()) return false;
  // "=C:"-style names (a drive's current directory) begin with "="; no other "=" may appear.
  for (std::size_t i = 0; i < name.size(); ++i)
    if (name[i] == u'\0' || (i > 0 && name[i] == u'=')) return false;
  return true;
}

// Places the name below a drive root and demands that the parser return it as a single, unchanged
// component. A name with a separator, such as "a\b", splits in two and is refused, which matters
// because Folder pastes the name straight into the user profile path.
bool ValidUserName(const std::u16string& name) {
  WindowsPath p;
  return ParseWindowsPath(u"C:\\" + name, u"C:\\", &p) == ERROR_SUCCESS && p.components.size() == 1 &&
         p.components[0] == name;
}

// The separator goes in only once there is text before it, so {"a", "b"} gives "a;b" with no
// leading semicolon.
std::u16string Join(std::initializer_list<std::u16string> parts) {
  std::u16string s;
  for (const auto& p : parts) {
    if (!s.empty()) s += u';';
    s += p;
  }
  return s;
}

}  // namespace

// The result points at a string literal, so it stays valid for the life of the program. A folder
// without a table row yields "", which LoadSection would reject as an unknown key.
const char* KnownFolderKey(KnownFolder folder) {
  for (const auto& k : kFolderKeys)
    if (k.folder == folder) return k.key;
  return "";
}

// Returns the override if there is one, otherwise builds the path by recursing into the parent
// folder. With "windows" set to "D:\WinNT", the system folder becomes "D:\WinNT\system32" and
// program files "D:\Program Files". The caller must hold `mu`, which is not recursive, so nothing
// in here may lock it. The recursion ends because each default refers to a folder nearer to
// kWindows; a new default must not form a cycle.
std::u16string SimFileSystem::State::Folder(KnownFolder f, bool is64) const {
  if (auto it = folders.find(f); it != folders.end()) return it->second;
  // The first two characters, such as "C:", are the drive of the Windows folder; the defaults that
  // hang directly off a drive follow it.
  auto drive = [&] { return Folder(KnownFolder::kWindows, is64).substr(0, 2); };
  switch (f) {
    case KnownFolder::kWindows: return u"C:\\Windows";
    case KnownFolder::kSystem: return Folder(KnownFolder::kWindows, is64) + u"\\system32";
    case KnownFolder::kSystemWow64: return Folder(KnownFolder::kWindows, is64) + u"\\SysWOW64";
    case KnownFolder::kFonts: return Folder(KnownFolder::kWindows, is64) + u"\\Fonts";
    case KnownFolder::kProgramFiles: return drive() + u"\\Program Files";
    case KnownFolder::kProgramFilesX86:
      // 32-bit Windows has a single program files folder, so there this takes the value of
      // kProgramFiles, including any override of it.
      return is64 ? drive() + u"\\Program Files (x86)" : Folder(KnownFolder::kProgramFiles, is64);
    case KnownFolder::kCommonFiles: return Folder(KnownFolder::kProgramFiles, is64) + u"\\Common Files";
    case KnownFolder::kCommonFilesX86: return Folder(KnownFolder::kProgramFilesX86, is64) + u"\\Common Files";
    case KnownFolder::kProgramData: return drive() + u"\\ProgramData";
    case KnownFolder::kProfiles: return drive() + u"\\Users";
    case KnownFolder::kUserProfile: return Folder(KnownFolder::kProfiles, is64) + u"\\" + UserName();
    case KnownFolder::kPublic: return Folder(KnownFolder::kProfiles, is64) + u"\\Public";
    case KnownFolder::kAppData: return Folder(KnownFolder::kUserProfile, is64) + u"\\AppData\\Roaming";
    case KnownFolder::kLocalAppData: return Folder(KnownFolder::kUserProfile, is64) + u"\\AppData\\Local";
    case KnownFolder::kTemp: return Folder(KnownFolder::kLocalAppData, is64) + u"\\Temp";
    case KnownFolder::kDesktop: return Folder(KnownFolder::kUserProfile, is64) + u"\\Desktop";
    case KnownFolder::kDocuments: return Folder(KnownFolder::kUserProfile, is64) + u"\\Documents";
    case KnownFolder::kStartMenu: return Folder(KnownFolder::kAppData, is64) + u"\\Microsoft\\Windows\\Start Menu";
    case KnownFolder::kPrograms: return Folder(KnownFolder::kStartMenu, is64) + u"\\Programs";
    case KnownFolder::kStartup: return Folder(KnownFolder::kPrograms, is64) + u"\\Startup";
    case KnownFolder::kCommonDesktop: return Folder(KnownFolder::kPublic, is64) + u"\\Desktop";
    case KnownFolder::kCommonDocuments: return Folder(KnownFolder::kPublic, is64) + u"\\Documents";
    case KnownFolder::kCommonStartMenu:
      return Folder(KnownFolder::kProgramData, is64) + u"\\Microsoft\\Windows\\Start Menu";
    case KnownFolder::kCommonPrograms: return Folder(KnownFolder::kCommonStartMenu, is64) + u"\\Programs";
    case KnownFolder::kCommonStartup: return Folder(KnownFolder::kCommonPrograms, is64) + u"\\Startup";
    // The engine is a 32-bit program, so the product installs below the 32-bit program files.
    case KnownFolder::kProgramFolder: return Folder(KnownFolder::kProgramFilesX86, is64) + u"\\Varnholt\\";
    // The service host lives in the versioned folder below the program folder, beside the
    // driver files; its parent (the program folder) holds the engine's text log.
    case KnownFolder::kHostProgram: return Folder(KnownFolder::kProgramFolder, is64) + u"1.0.0.1\\OrvRtp.exe";
    // A service starts in System32.
    case KnownFolder::kCurrentDirectory: return Folder(KnownFolder::kSystem, is64);
  }
  // Reached only by a value that has no case above.
  return u"C:\\";
}

// Expects a name already passed through Fold, since it compares exactly against lower-case
// literals. Values are computed on each call and so follow later folder changes. The nullopt
// result matters to SetVariable, which uses it to tell names with a default from the rest. Call
// with the lock held.
std::optional<std::u16string> SimFileSystem::State::DefaultVariable(const std::u16string& n, bool is64) const {
  auto F = [&](KnownFolder f) { return Folder(f, is64); };
  // The view of a 32-bit process: ProgramFiles names the 32-bit folder, the native one is
  // ProgramW6432 (64-bit Windows only).
  if (n == u"allusersprofile" || n == u"programdata") return F(KnownFolder::kProgramData);
  if (n == u"appdata") return F(KnownFolder::kAppData);
  if (n == u"localappdata") return F(KnownFolder::kLocalAppData);
  if (n == u"commonprogramfiles") return F(KnownFolder::kCommonFilesX86);
  if (n == u"programfiles") return F(KnownFolder::kProgramFilesX86);
  if (n == u"comspec") return F(KnownFolder::kSystem) + u"\\cmd.exe";
  // HOMEDRIVE and HOMEPATH are the two halves of the profile path, cut after the colon:
  // "C:\Users\User" gives "C:" and "\Users\User".
  if (n == u"homedrive") return F(KnownFolder::kUserProfile).substr(0, 2);
  if (n == u"homepath") return F(KnownFolder::kUserProfile).substr(2);
  if (n == u"os") return u"Windows_NT";
  if (n == u"path")
    return Join({F(KnownFolder::kSystem), F(KnownFolder::kWindows), F(KnownFolder::kSystem) + u"\\Wbem"});
  if (n == u"pathext") return u".COM;.EXE;.BAT;.CMD;.VBS;.VBE;.JS;.JSE;.WSF;.WSH;.MSC";
  if (n == u"processor_architecture") return u"x86";
  if (n == u"public") return F(KnownFolder::kPublic);
  if (n == u"systemdrive") return F(KnownFolder::kWindows).substr(0, 2);
  if (n == u"systemroot" || n == u"windir") return F(KnownFolder::kWindows);
  if (n == u"temp" || n == u"tmp") return F(KnownFolder::kTemp);
  if (n == u"username") return UserName();
  if (n == u"userprofile") return F(KnownFolder::kUserProfile);
  // These names exist only for a 32-bit process on 64-bit Windows. On a 32-bit machine they fall
  // through to nullopt and count as undefined.
  if (is64) {
    if (n == u"programfiles(x86)") return F(KnownFolder::kProgramFilesX86);
    if (n == u"programw6432") return F(KnownFolder::kProgramFiles);
    if (n == u"commonprogramfiles(x86)") return F(KnownFolder::kCommonFilesX86);
    if (n == u"commonprogramw6432") return F(KnownFolder::kCommonFiles);
    if (n == u"processor_architew6432") return u"AMD64";
  }
  return std::nullopt;
}

DWORD SimFileSystem::GetKnownFolder(KnownFolder folder, std::u16string* path) {
  const bool is64 = machine_.os().is_64bit;
  // 32-bit Windows has no SysWOW64 folder. The test comes before the lookup, so even an override
  // from the profile stays hidden on such a machine.
  if (folder == KnownFolder::kSystemWow64 && !is64) return ERROR_CALL_NOT_IMPLEMENTED;
  std::lock_guard<std::mutex> lock(state_->mu);
  *path = state_->Folder(folder, is64);
  return ERROR_SUCCESS;
}

bool SimFileSystem::SetKnownFolder(KnownFolder folder, const std::u16string& path) {
  std::u16string normalized;
  // Normalizing into a local first means a refused path leaves the stored folder and the
  // generation as they were.
  if (!NormalizeFolder(folder, path, &normalized)) return false;
  std::lock_guard<std::mutex> lock(state_->mu);
  state_->folders[folder] = std::move(normalized);
  ++state_->generation;
  return true;
}

// An invalid name is ignored without any report, and the previous name stays.
void SimFileSystem::SetUserName(const std::u16string& name) {
  if (!ValidUserName(name)) return;
  std::lock_guard<std::mutex> lock(state_->mu);
  state_->user_name = name;
  // The user name is part of the default profile path, so changing it moves known folders and has
  // to count as a folder change.
  ++state_->generation;
}

// Looks for a stored record under the folded name, then for a default, so "Temp" and "TEMP" find
// the same variable. `value` is written only on success.
DWORD SimFileSystem::GetVariable(const std::u16string& name, std::u16string* value) {
  const bool is64 = machine_.os().is_64bit;
  const std::u16string key = Fold(name);
  std::lock_guard<std::mutex> lock(state_->mu);
  if (auto it = state_->variables.find(key); it != state_->variables.end()) {
    // A record without a value marks a removed default. It must end the lookup here, or the
    // default below would bring the variable back.
    if (!it->second.value) return ERROR_ENVVAR_NOT_FOUND;
    *value = *it->second.value;
    return ERROR_SUCCESS;
  }
  auto def = state_->DefaultVariable(key, is64);
  if (!def) return ERROR_ENVVAR_NOT_FOUND;
  *value = std::move(*def);
  return ERROR_SUCCESS;
}

// A null `value` removes the variable, while a pointer to an empty string stores an empty value.
DWORD SimFileSystem::SetVariable(const std::u16string& name, const std::u16string* value) {
  if (!ValidVariableName(name)) return ERROR_INVALID_PARAMETER;
  const bool is64 = machine_.os().is_64bit;
  const std::u16string key = Fold(name);
  std::lock_guard<std::mutex> lock(state_->mu);
  auto it = state_->variables.find(key);
  const bool has_default = state_->DefaultVariable(key, is64).has_value();
  if (!value) {
    // A stored record decides whether the variable exists; without one, the default does. Removing
    // TEMP twice shows both: the first call finds no record but a default and succeeds, the second
    // finds the record without a value and fails.
    const bool set = it != state_->variables.end() ? it->second.value.has_value() : has_default;
    // Past this point a name without a default must have a record, which is what makes `it` valid
    // for the erase below.
    if (!set) return ERROR_ENVVAR_NOT_FOUND;
    // A default stays removed (recorded as null); a variable of our own simply goes.
    if (has_default) state_->variables[key] = {name, std::nullopt};
    else state_->variables.erase(it);
    return ERROR_SUCCESS;
  }
  // Overwrites a removal record too, and keeps the latest spelling of the name for SaveProfile.
  state_->variables[key] = {name, *value};
  return ERROR_SUCCESS;
}

// Gives failures a uniform prefix. Messages built in LoadSection already start with "files", while
// those thrown by the JSON library, for instance on a wrong value type, do not and get it added
// here.
void SimFileSystem::LoadProfile(const nlohmann::json& section) {
  try {
    LoadSection(section);
  } catch (const std::exception& e) {
    const std::string what = e.what();
    throw std::runtime_error(what.starts_with("files") ? what : "files: " + what);
  }
}

// Replaces the saved state as a whole: a key absent from the section returns to its default
// instead of keeping its earlier value. Registered devices and open files are not touched.
void SimFileSystem::LoadSection(const nlohmann::json& section) {
  if (!section.is_object()) throw std::runtime_error("files: not an object");
  // Everything is read into a fresh state first, so a malformed section changes nothing.
  std::map<KnownFolder, std::u16string> folders;
  std::optional<std::u16string> user_name;
  std::map<std::u16string, State::Variable> variables;
  std::map<char16_t, std::u16string> drives;
  std::map<std::u16string, State::Meta> meta;
  std::vector<PendingRename> pending;
  // Returns the path as the parser writes it, so stored paths, and the metadata keys folded from
  // them, have one form.
  auto full_path = [](const nlohmann::json& v, const std::string& what) {
    const std::u16string text = ProfileText(v.get<std::string>(), what.c_str());
    WindowsPath p;
    if (text.size() < 3 || text[1] != u':' || ParseWindowsPath(text, u"C:\\", &p) != ERROR_SUCCESS ||
        p.kind != WindowsPath::Kind::kDrive)
      throw std::runtime_error(what + ": not a full drive path");
    return p.Text();
  };
  for (const auto& [key, value] : section.items()) {
    const std::string where = "files." + key;
    if (key == "user_name") {
      user_name = ProfileText(value.get<std::string>(), where.c_str());
      if (!ValidUserName(*user_name)) throw std::runtime_error(where + ": not a valid folder name");
    } else if (key == "environment") {
      if (!value.is_object()) throw std::runtime_error(where + ": not an object");
      for (const auto& [n, v] : value.items()) {
        const std::u16string name = ProfileText(n, where.c_str());
        if (!ValidVariableName(name)) throw std::runtime_error(where + ": bad variable name " + n);
        // Starts out as a removal record; a JSON null leaves it that way.
        State::Variable var{name, std::nullopt};
        if (!v.is_null()) var.value = ProfileText(v.get<std::string>(), (where + "." + n).c_str());
        // Names differing only in case share one entry, and the last one read wins. The JSON
        // object iterates in sorted order, so of "PATH" and "Path" the latter is kept.
        variables[Fold(name)] = std::move(var);
      }
    } else if (key == "drives") {
      if (!value.is_object()) throw std::runtime_error(where + ": not an object");
      for (const auto& [letter, device] : value.items()) {
        // The cast is needed because std::isalpha has undefined behaviour for negative char
        // values.
        if (letter.size() != 1 || !std::isalpha(static_cast<unsigned char>(letter[0])))
          throw std::runtime_error(where + ": bad drive letter " + letter);
        // Stored in upper case, so "c" and "C" name the same drive.
        drives[path_text::UpperChar(static_cast<char16_t>(letter[0]))] =
            ProfileText(device.get<std::string>(), where.c_str());
      }
    } else if (key == "file_metadata") {
      if (!value.is_array()) throw std::runtime_error(where + ": not an array");
      for (const auto& item : value) {
        State::Meta m;
        m.path = full_path(item.at("path"), where + ".path");
        // Zero stands for the default attributes, and SaveProfile leaves it out, so a missing key
        // and a saved default load alike.
        m.attributes = item.value("attributes", DWORD{0});
        if (item.contains("creation_time")) m.creation = item.at("creation_time").get<ULONGLONG>();
        // std::move is only a cast, so m.path is still intact when the key is folded from it; the
        // move itself happens in the assignment.
        meta[Fold(m.path)] = std::move(m);
      }
    } else if (key == "pending_renames") {
      if (!value.is_array()) throw std::runtime_error(where + ": not an array");
      for (const auto& item : value) {
        PendingRename r;
        r.from = full_path(item.at("from"), where + ".from");
        const std::string to = item.value("to", std::string());
        // Without a target, `r.to` stays empty and full_path is skipped, as it would refuse empty
        // text. SaveProfile mirrors this by omitting the key.
        if (!to.empty()) r.to = full_path(item.at("to"), where + ".to");
        r.replace_existing = item.value("replace_existing", false);
        // Array order is kept, which preserves the oldest-first order of the recorded moves.
        pending.push_back(std::move(r));
      }
    } else {
      bool known = false;
      for (const auto& k : kFolderKeys) {
        if (key != k.key) continue;
        std::u16string normalized;
        if (!NormalizeFolder(k.folder, ProfileText(value.get<std::string>(), where.c_str()), &normalized))
          throw std::runtime_error(where + ": not a full drive path");
        folders[k.folder] = std::move(normalized);
        known = true;
      }
      // An unrecognized key fails the whole load, so a misspelled folder name cannot pass
      // unnoticed.
      if (!known) throw std::runtime_error("files: unknown key \"" + key + "\"");
    }
  }
  // Parsing is finished and nothing shared has changed so far. Holding the lock across all the
  // assignments keeps other threads from seeing a mix of old and new state.
  std::lock_guard<std::mutex> lock(state_->mu);
  state_->folders = std::move(folders);
  state_->user_name = std::move(user_name);
  state_->variables = std::move(variables);
  state_->drive_devices = std::move(drives);
  state_->meta = std::move(meta);
  state_->pending = std::move(pending);
  ++state_->generation;
}

// Writes only what is stored, so defaults are computed afresh after a reload. Empty groups are
// left out, which LoadSection reads back as empty.
void SimFileSystem::SaveProfile(nlohmann::json& section) const {
  std::lock_guard<std::mutex> lock(state_->mu);
  // Discards whatever the caller's object held, so no stale keys survive.
  section = nlohmann::json::object();
  for (const auto& [f, path] : state_->folders) section[KnownFolderKey(f)] = ProfileUtf8(path);
  if (state_->user_name) section["user_name"] = ProfileUtf8(*state_->user_name);
  if (!state_->variables.empty()) {
    nlohmann::json env = nlohmann::json::object();
    for (const auto& [key, var] : state_->variables)
      env[ProfileUtf8(var.name)] = var.value ? nlohmann::json(ProfileUtf8(*var.value)) : nlohmann::json(nullptr);
    section["environment"] = std::move(env);
  }
  if (!state_->drive_devices.empty()) {
    nlohmann::json drives = nlohmann::json::object();
    for (const auto& [letter, device] : state_->drive_devices)
      drives[std::string(1, static_cast<char>(letter))] = ProfileUtf8(device);
    section["drives"] = std::move(drives);
  }
  if (!state_->meta.empty()) {
    nlohmann::json list = nlohmann::json::array();
    for (const auto& [key, m] : state_->meta) {
      // The double braces matter: a list holding one pair with a string first becomes a JSON
      // object, whereas a single pair would become an array.
      nlohmann::json item = {{"path", ProfileUtf8(m.path)}};
      if (m.attributes) item["attributes"] = m.attributes;
      // Tests that a time is present, not its value, so a stored time of 0 is still saved.
      if (m.creation) item["creation_time"] = *m.creation;
      list.push_back(std::move(item));
    }
    section["file_metadata"] = std::move(list);
  }
  if (!state_->pending.empty()) {
    nlohmann::json list = nlohmann::json::array();
    for (const auto& r : state_->pending) {
      nlohmann::json item = {{"from", ProfileUtf8(r.from)}, {"replace_existing", r.replace_existing}};
      if (!r.to.empty()) item["to"] = ProfileUtf8(r.to);
      list.push_back(std::move(item));
    }
    section["pending_renames"] = std::move(list);
  }
}

}  // namespace win
