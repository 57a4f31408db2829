#include "host/work_folder.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <system_error>

namespace host {
namespace {

namespace fs = std::filesystem;

// Whether `inner` is `outer` or lies inside it, after resolving links and dots.
bool Within(const fs::path& inner, const fs::path& outer) {
  std::error_code ec;
  const fs::path a = fs::weakly_canonical(inner, ec);
  const fs::path b = fs::weakly_canonical(outer, ec);
  const fs::path rel = a.lexically_relative(b);
  return !rel.empty() && *rel.begin() != "..";
}

// A read-only profile (a checkout, a shared folder) is still played: the run writes its copy.
bool MakeOwnerWritable(const fs::path& root, std::string* error) {
  std::error_code ec;
  for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
    const bool dir = it->is_directory(ec) && !it->is_symlink(ec);
    const fs::perms add = fs::perms::owner_read | fs::perms::owner_write | (dir ? fs::perms::owner_exec : fs::perms::none);
    if (!it->is_symlink(ec)) fs::permissions(it->path(), add, fs::perm_options::add, ec);
    if (ec) break;
  }
  if (ec) {
    *error = "cannot make the work copy " + root.string() + " writable: " + ec.message();
    return false;
  }
  return true;
}

}  // namespace

bool PrepareWorkFolder(const fs::path& profile, const fs::path& work, std::string* error) {
  std::error_code ec;
  if (Within(work, profile) || Within(profile, work)) {
    *error = "the work folder " + work.string() + " must not be, hold or lie inside the profile folder " + profile.string();
    return false;
  }
  const fs::file_status status = fs::symlink_status(work, ec);
  if (fs::exists(status)) {
    if (!fs::is_directory(status)) {
      *error = "the work folder " + work.string() + " is not a folder; it is not replaced";
      return false;
    }
    const bool empty = fs::is_empty(work, ec);
    if (!empty && !fs::is_regular_file(work / kWorkMarkerName, ec)) {
      *error = "the work folder " + work.string() + " holds files but was not made by bulwark-host (no " +
               kWorkMarkerName + "); it is not replaced";
      return false;
    }
    // Emptied whole, or not used at all: a half-emptied folder would boot with the last run's state.
    if (!empty) {
      fs::remove_all(work, ec);
      if (ec || fs::exists(fs::symlink_status(work, ec))) {
        *error = "cannot remove the earlier work folder " + work.string() + ": " +
                 (ec ? ec.message() : std::string("something in it stays")) + "; it is not reused";
        return false;
      }
    }
  }
  fs::create_directories(work, ec);
  if (ec) {
    *error = "cannot create the work folder " + work.string() + ": " + ec.message();
    return false;
  }
  // The marker comes first, so that even a copy cut short is known as the host's next time.
  {
    const fs::path marker = work / kWorkMarkerName;
    static const char kText[] = "A work folder of bulwark-host: its next run with --work here replaces it.\n";
    std::FILE* f = std::fopen(marker.c_str(), "wb");
    bool ok = f && std::fwrite(kText, 1, sizeof(kText) - 1, f) == sizeof(kText) - 1;
    ok = f && std::fclose(f) == 0 && ok;
    if (!ok) {
      *error = "cannot write " + marker.string() + ": " + std::strerror(errno);
      return false;
    }
  }
  fs::copy_file(profile / "machine.json", work / "machine.json", ec);
  if (ec) {
    *error = "cannot copy " + (profile / "machine.json").string() + " to " + work.string() + ": " + ec.message();
    return false;
  }
  for (const auto& entry : fs::directory_iterator(profile, ec)) {
    const std::string name = entry.path().filename().string();
    if (name.size() == 1 && std::isalpha(static_cast<unsigned char>(name[0])) && entry.is_directory()) {
      fs::copy(entry.path(), work / name, fs::copy_options::recursive, ec);
      if (ec) break;
    }
  }
  if (ec) {
    *error = "cannot copy the profile " + profile.string() + " to " + work.string() + ": " + ec.message();
    return false;
  }
  return MakeOwnerWritable(work, error);
}

}  // namespace host
