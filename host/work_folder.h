// The host's work folders: the copy of a machine profile that a run boots and changes, made only
// where nothing of anyone else's is lost — an absent or empty folder, or one the host made.
#pragma once

#include <filesystem>
#include <string>

namespace host {

// The file the host writes into every work folder it makes; only a folder holding it (or an
// empty one) is ever emptied and replaced.
inline constexpr char kWorkMarkerName[] = ".bulwark-host-work";

// Replaces `work` by a fresh copy of the profile folder `profile` (its machine.json and drive
// folders, one letter each), every copied file and folder writable by its owner. `work` must not
// be, hold or lie inside the profile. False with `*error` saying why: the folder is someone's,
// the earlier copy cannot be removed (it is then not used), or a copy failed, with the system's
// reason ("No space left on device").
bool PrepareWorkFolder(const std::filesystem::path& profile, const std::filesystem::path& work, std::string* error);

}  // namespace host
