#include "platform/win/sim_file_system.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <unordered_map>

#include "platform/win/machine.h"
#include "platform/win/path_text.h"
#include "platform/win/sim_file_system_state.h"
#include "platform/win/identity.h"
#include "platform/win/shares.h"

namespace win {
namespace fs = std::filesystem;
namespace {

using path_text::EqualFold;
using path_text::Fold;

// Ids are handed out once and not reused, so an entry that some thread still holds for a destroyed
// file system cannot apply to a new one.
std::atomic<std::uint64_t> g_next_id{1};

// The WOW64 redirection state of the calling thread, per machine (by file-system id). Only
// threads that switched redirection off hold an entry.
thread_local std::unordered_map<std::uint64_t, bool> t_redirection_off;

// Looks up with find, because operator[] would add an entry for threads that merely ask. No entry
// means redirection is on.
bool RedirectionOff(std::uint64_t id) {
  auto it = t_redirection_off.find(id);
  return it != t_redirection_off.end() && it->second;
}

// The directory and normal bits are left out on purpose: SetAttributes adds them itself from what
// the path really is.
constexpr DWORD kSettableAttributes = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                                      FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_TEMPORARY | FILE_ATTRIBUTE_OFFLINE |
                                      FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;


// System32 subfolders that WOW64 leaves unredirected, as Windows 7 does.
bool ExemptFromRedirection(const std::vector<std::u16string>& c, std::size_t k) {
  // k is the index of the System32 component. A path that ends there is not exempt, so System32
  // itself is redirected.
  if (k + 1 >= c.size()) return false;
  const std::u16string& d = c[k + 1];
  for (const char16_t* name : {u"catroot", u"catroot2", u"driverstore", u"logfiles", u"spool"})
    if (EqualFold(d, name)) return true;
  // For C:\Windows\System32\drivers\etc\hosts, k is 1, c[2] is "drivers" and c[3] is "etc", so it
  // is exempt; drivers without etc below it is redirected.
  return EqualFold(d, u"drivers") && k + 2 < c.size() && EqualFold(c[k + 2], u"etc");
}

// Two byte strings equal with the ASCII letters folded.
bool EqualFoldAscii(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  const auto fold = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
  for (std::size_t i = 0; i < a.size(); ++i)
    if (fold(a[i]) != fold(b[i])) return false;
  return true;
}

// Decides in FindFiles between looking up one name and scanning a folder.
bool HasWildcard(std::u16string_view s) { return s.find_first_of(u"*?") != std::u16string_view::npos; }

// "*" any run of units, "?" exactly one, ASCII case folded; "*.*" is "*" as on Windows.
bool MatchPattern(std::u16string_view pattern, std::u16string_view name) {
  // Taken literally, "*.*" would demand a dot and miss a name such as README.
  if (pattern == u"*.*") pattern = u"*";
  // star and mark remember the last "*" and where in the name its run ends; on a mismatch the run
  // grows by one unit and matching resumes after the star. With "*ab" and "aab", the first "a"
  // matches, "b" fails against the second "a", mark becomes 1, and "ab" then matches to the end.
  // Remembering only the last star is enough, as an earlier one need not be widened once a later
  // one is reached.
  std::size_t p = 0, n = 0, star = std::u16string_view::npos, mark = 0;
  while (n < name.size()) {
    if (p < pattern.size() && (pattern[p] == u'?' || path_text::FoldChar(pattern[p]) == path_text::FoldChar(name[n]))) {
      ++p;
      ++n;
    } else if (p < pattern.size() && pattern[p] == u'*') {
      star = p++;
      mark = n;
    } else if (star != std::u16string_view::npos) {
      p = star + 1;
      n = ++mark;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == u'*') ++p;
  // The name is used up here, so leftover pattern units other than "*" mean failure: "ab?" does
  // not match "ab".
  return p == pattern.size();
}

// A name read from a host folder that Windows could not hold is not listed.
bool ListableName(const std::u16string& name) {
  // MAX_PATH is 260, so the longest name listed has 259 units.
  if (name.empty() || name.size() >= MAX_PATH) return false;
  for (char16_t c : name)
    if (c < 32 || std::u16string_view(u"<>:\"/\\|?*").find(c) != std::u16string_view::npos) return false;
  return true;
}

// What a path names after parsing, redirection and case resolution.
struct Resolved {
  WindowsPath win;  // redirected; components with their on-disk names where they exist
  // When exists is false, this still ends in the requested last name, which makes it the path to
  // create.
  fs::path host;
  bool exists = false;
  bool is_dir = false;
  bool is_root() const { return win.components.empty(); }
  std::u16string text() const { return win.Text(); }
  // The index into the metadata map. OpenFile hands text() to SimFile, which folds it the same
  // way, so handles and path calls reach the same record.
  std::u16string key() const { return Fold(win.Text()); }
};

// The work of one call, with the state's lock held by the caller.
class Ops {
 public:
  // Keeps references to the root and the state, so an Ops is built for one call and must not
  // outlive either, or the lock that covers it.
  Ops(const fs::path& root, SimFileSystem::State& st, bool is_64bit)
      : root_(root), st_(st), is_64bit_(is_64bit) {}

  DWORD Parse(std::u16string_view text, WindowsPath* out) const {
    if (IsUncPath(text) && st_.resolve_share) {
      std::u16string local;
      if (DWORD e = st_.resolve_share(text, &local)) return e;
      return ParseWindowsPath(local, st_.Folder(KnownFolder::kCurrentDirectory, is_64bit_), out);
    }
    return ParseWindowsPath(text, st_.Folder(KnownFolder::kCurrentDirectory, is_64bit_), out);
  }

  // Whether the standard folders were laid out for the current known folders and bitness.
  // Needs no lock: the key is stored only after the folders exist.
  bool LayoutCurrent() const { return st_.layout_key.load(std::memory_order_acquire) == LayoutKey(); }

  // The standard folders exist from the first use on (again after a known folder or the
  // machine's bitness changed).
  void EnsureLayout() {
    if (LayoutCurrent()) return;
    const std::uint64_t key = LayoutKey();
    static constexpr KnownFolder kLayout[] = {
        KnownFolder::kWindows,        KnownFolder::kSystem,         KnownFolder::kFonts,
        KnownFolder::kProgramFiles,   KnownFolder::kCommonFiles,    KnownFolder::kProgramFilesX86,
        KnownFolder::kCommonFilesX86, KnownFolder::kProgramData,    KnownFolder::kProfiles,
        KnownFolder::kUserProfile,    KnownFolder::kPublic,         KnownFolder::kAppData,
        KnownFolder::kLocalAppData,   KnownFolder::kTemp,           KnownFolder::kDesktop,
        KnownFolder::kDocuments,      KnownFolder::kStartup,        KnownFolder::kCommonDesktop,
        KnownFolder::kCommonDocuments, KnownFolder::kCommonStartup, KnownFolder::kProgramFolder};
    // System32 carries its on-disk case; the calls name it "system32", as Windows 7 does.
    CreateTree(st_.Folder(KnownFolder::kWindows, is_64bit_) + u"\\System32");
    for (KnownFolder f : kLayout) CreateTree(st_.Folder(f, is_64bit_));
    CreateTree(st_.Folder(KnownFolder::kSystem, is_64bit_) + u"\\drivers");
    if (is_64bit_) {
      CreateTree(st_.Folder(KnownFolder::kSystemWow64, is_64bit_));
      CreateTree(st_.Folder(KnownFolder::kSystemWow64, is_64bit_) + u"\\drivers");
    }
    std::u16string host = st_.Folder(KnownFolder::kHostProgram, is_64bit_);
    CreateTree(host.substr(0, host.find_last_of(u'\\')));
    st_.layout_key.store(key, std::memory_order_release);
  }

  // The on-disk name in `dir` that `name` resolves to: the exact name when it exists, else the
  // first (in byte order) that equals it with ASCII case folded. `type`, when given, receives
  // the found name's own type (a link is not followed).
  static DWORD LookupName(const fs::path& dir, const std::u16string& name, std::string* host_name, bool* found,
                          fs::file_type* type = nullptr) {
    auto utf8 = path_text::ToUtf8(name);
    if (!utf8) return ERROR_INVALID_NAME;
    std::error_code ec;
    auto status = fs::symlink_status(dir / *utf8, ec);
    if (!ec && status.type() != fs::file_type::not_found) {
      *host_name = *utf8;
      *found = true;
      if (type != nullptr) *type = status.type();
      return ERROR_SUCCESS;
    }
    // The folder's names are compared as bytes: on strict UTF-8 (what `utf8` is) folding the
    // ASCII bytes is folding the ASCII letters, and a name that equals it so is strict too.
    std::optional<std::string> best;
    if (DIR* d = ::opendir(dir.c_str())) {
      while (const dirent* e = ::readdir(d)) {
        const std::string_view n(e->d_name);
        if (n == "." || n == "..") continue;
        if (EqualFoldAscii(n, *utf8) && (!best || n < *best)) best = std::string(n);
      }
      ::closedir(d);
    }
    *found = best.has_value();
    *host_name = best ? *best : *utf8;
    if (best && type != nullptr) *type = fs::symlink_status(dir / *best, ec).type();
    return ERROR_SUCCESS;
  }

  // WOW64: on 64-bit Windows the 32-bit engine's System32 is SysWOW64 (and %windir%\regedit.exe
  // the SysWOW64 copy), unless the thread switched redirection off; "Sysnative" reaches the real
  // System32 while redirection is on.
  void Redirect(WindowsPath* p, bool redirection_off) const {
    if (!is_64bit_ || redirection_off) return;
    WindowsPath w;
    if (Parse(st_.Folder(KnownFolder::kWindows, is_64bit_), &w) != ERROR_SUCCESS) return;
    // k is the number of components in the Windows folder, and so the index of the first one below
    // it: 1 for C:\Windows. Paths elsewhere, or no deeper than that folder, are left alone.
    const std::size_t k = w.components.size();
    if (p->drive != w.drive || p->components.size() <= k) return;
    for (std::size_t i = 0; i < k; ++i)
      if (!EqualFold(p->components[i], w.components[i])) return;
    std::u16string& c = p->components[k];
    // One replacement is made per path, so the System32 that "sysnative" turns into is not
    // redirected in turn.
    if (EqualFold(c, u"system32")) {
      if (!ExemptFromRedirection(p->components, k)) c = LastComponent(KnownFolder::kSystemWow64, u"SysWOW64");
    } else if (EqualFold(c, u"sysnative")) {
      c = LastComponent(KnownFolder::kSystem, u"System32");
    } else if (k + 1 == p->components.size() && EqualFold(c, u"regedit.exe")) {
      // Turns C:\Windows\regedit.exe into C:\Windows\SysWOW64\regedit.exe. This applies only when
      // regedit.exe is the last component.
      p->components.insert(p->components.begin() + static_cast<std::ptrdiff_t>(k),
                           LastComponent(KnownFolder::kSystemWow64, u"SysWOW64"));
    }
  }

  DWORD Resolve(const WindowsPath& parsed, Resolved* r, bool redirection_off) const {
    r->win = parsed;
    Redirect(&r->win, redirection_off);
    return WalkHost(root_, r);
  }

  // Parses and redirects `text` into `r->win` and lays out the standard folders, without reading
  // the host folders: what of a lookup needs the state (and its lock).
  DWORD Locate(std::u16string_view text, Resolved* r, bool redirection_off) {
    WindowsPath p;
    if (DWORD e = Parse(text, &p)) return e;
    if (p.kind != WindowsPath::Kind::kDrive) return ERROR_FILE_NOT_FOUND;
    EnsureLayout();
    r->win = std::move(p);
    Redirect(&r->win, redirection_off);
    return ERROR_SUCCESS;
  }

  // Resolves the redirected `r->win` against the host folders below `root`, component by
  // component with case folding. Reads only the host folders, none of the state.
  static DWORD WalkHost(const fs::path& root, Resolved* r) {
    r->host = root / std::string(1, static_cast<char>(path_text::FoldChar(r->win.drive)));
    std::error_code ec;
    if (!fs::is_directory(r->host, ec)) return ERROR_PATH_NOT_FOUND;
    r->exists = true;
    r->is_dir = true;
    auto& comps = r->win.components;
    for (std::size_t i = 0; i < comps.size(); ++i) {
      std::string name;
      bool found = false;
      fs::file_type type = fs::file_type::none;
      if (DWORD e = LookupName(r->host, comps[i], &name, &found, &type)) return e;
      r->host /= name;
      const bool last = i + 1 == comps.size();
      if (!found) {
        if (!last) return ERROR_PATH_NOT_FOUND;
        r->exists = false;
        r->is_dir = false;
        return ERROR_SUCCESS;
      }
      comps[i] = *path_text::FromUtf8(name);
      const bool dir = type == fs::file_type::directory;
      if (!last && !dir) return ERROR_PATH_NOT_FOUND;
      r->is_dir = dir;
    }
    // "C:\file.txt\": a folder was meant.
    if (r->win.trailing_separator && !r->is_dir) return ERROR_INVALID_NAME;
    return ERROR_SUCCESS;
  }

  DWORD ParseAndResolve(std::u16string_view text, Resolved* r, bool redirection_off) {
    if (DWORD e = Locate(text, r, redirection_off)) return e;
    return WalkHost(root_, r);
  }

  DWORD Attributes(const Resolved& r) const {
    auto it = st_.meta.find(r.key());
    // A stored value of 0 means that no attributes were recorded, as in a record that exists only
    // for its creation time; the defaults below then apply.
    if (it != st_.meta.end() && it->second.attributes != 0) return it->second.attributes;
    if (r.is_root()) return FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;
    return r.is_dir ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_ARCHIVE;
  }

  // Keeps the map small by not storing defaults. A plain file set to ARCHIVE loses its record,
  // unless a creation time still needs it. A root's default also has the hidden and system bits,
  // so a bare DIRECTORY value must be stored for a root or it would read back as that default.
  void SetStoredAttributes(const Resolved& r, DWORD attributes) {
    const DWORD def = r.is_dir ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_ARCHIVE;
    auto it = st_.meta.find(r.key());
    if (attributes == def && !r.is_root()) {
      if (it == st_.meta.end()) return;
      it->second.attributes = 0;
      if (!it->second.creation) st_.meta.erase(it);
      return;
    }
    auto& m = st_.meta[r.key()];
    m.path = r.text();
    m.attributes = attributes;
  }

  // The host's times and size of a resolved file or folder, read without the state.
  struct HostFacts {
    ULONGLONG birth = 0, access = 0, write = 0, size = 0;
  };
  static DWORD ReadHostFacts(const Resolved& r, HostFacts* f) {
    if (!HostTimes(-1, r.host.c_str(), &f->birth, &f->access, &f->write, &f->size)) return ErrorFromErrno(errno);
    return ERROR_SUCCESS;
  }

  // The attribute data of `r` from the host's facts and what the state keeps for it.
  void FillFrom(const Resolved& r, const HostFacts& f, WIN32_FILE_ATTRIBUTE_DATA* d) const {
    ULONGLONG b = f.birth;
    auto it = st_.meta.find(r.key());
    if (it != st_.meta.end() && it->second.creation) b = *it->second.creation;
    const ULONGLONG size = r.is_dir ? 0 : f.size;
    d->dwFileAttributes = Attributes(r);
    d->ftCreationTime = FileTimeFrom(b);
    d->ftLastAccessTime = FileTimeFrom(f.access);
    d->ftLastWriteTime = FileTimeFrom(f.write);
    d->nFileSizeHigh = static_cast<DWORD>(size >> 32);
    d->nFileSizeLow = static_cast<DWORD>(size & 0xFFFFFFFFu);
  }

  DWORD Fill(const Resolved& r, WIN32_FILE_ATTRIBUTE_DATA* d) const {
    HostFacts f;
    if (DWORD e = ReadHostFacts(r, &f)) return e;
    FillFrom(r, f, d);
    return ERROR_SUCCESS;
  }

  // ERROR_SHARING_VIOLATION when an open handle of the file and the access wanted now exclude
  // each other: either side lacks the share right for what the other does.
  DWORD CheckSharing(const fs::path& host, bool reads, bool writes, bool deletes, DWORD share) {
    // Follows links, as the open in OpenFile does, so the device and inode match those taken from
    // the opened descriptor. Comparing inodes also catches a file reached through another hard
    // link.
    struct stat sb {};
    if (::stat(host.c_str(), &sb) != 0) return ERROR_SUCCESS;
    auto it = st_.open_files.find(FileKey{sb.st_dev, sb.st_ino});
    if (it == st_.open_files.end()) return ERROR_SUCCESS;
    auto& list = it->second;
    // Closing a handle does not remove it from the list, so dead entries are dropped here before
    // comparing.
    std::erase_if(list, [](const std::weak_ptr<SimFile>& w) { return w.expired(); });
    DWORD result = ERROR_SUCCESS;
    for (const auto& w : list) {
      auto f = w.lock();
      if (!f) continue;
      const DWORD theirs = f->share_mode();
      // The test runs both ways. If a file is open for reading with only FILE_SHARE_READ, a new
      // writer fails on their share mode; a new reader that shares nothing fails because the open
      // handle already reads.
      if ((reads && !(theirs & FILE_SHARE_READ)) || (writes && !(theirs & FILE_SHARE_WRITE)) ||
          (deletes && !(theirs & FILE_SHARE_DELETE)) || (f->reads() && !(share & FILE_SHARE_READ)) ||
          (f->writes() && !(share & FILE_SHARE_WRITE)) || (f->deletes() && !(share & FILE_SHARE_DELETE))) {
        result = ERROR_SHARING_VIOLATION;
        break;
      }
    }
    // Done after the loop, since list refers to the entry being erased.
    if (list.empty()) st_.open_files.erase(it);
    return result;
  }

  // Metadata follows a file or folder (and everything below a folder) to its new name.
  void MoveMeta(const std::u16string& from, const std::u16string& to) {
    const std::u16string key = Fold(from);
    std::vector<SimFileSystem::State::Meta> moved;
    for (auto it = st_.meta.begin(); it != st_.meta.end();) {
      // The separator test keeps siblings out: moving C:\a takes C:\a\x.txt along but not C:\ab.
      if (it->first == key || (it->first.size() > key.size() && it->first.starts_with(key) &&
                               it->first[key.size()] == u'\\')) {
        SimFileSystem::State::Meta m = it->second;
        // Replaces the old prefix and keeps the rest: from C:\a to D:\b, C:\a\x.txt loses its
        // first 4 units and becomes D:\b\x.txt. This relies on the stored path and its folded key
        // having the same length.
        m.path = to + m.path.substr(from.size());
        moved.push_back(std::move(m));
        it = st_.meta.erase(it);
      } else {
        ++it;
      }
    }
    // Reinserted only after the scan, or the loop could meet a moved record again; a rename that
    // changes only case even yields the same key.
    for (auto& m : moved) st_.meta[Fold(m.path)] = std::move(m);
  }

  void EraseMeta(const std::u16string& path) { st_.meta.erase(Fold(path)); }

  // Copies the bytes and the last-write time of `from` over `to`.
  static DWORD CopyBytes(const fs::path& from, const fs::path& to) {
    const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) return ErrorFromErrno(errno);
    const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (out < 0) {
      // Saved first, because close may overwrite errno.
      const int e = errno;
      ::close(in);
      return ErrorFromErrno(e);
    }
    DWORD result = ERROR_SUCCESS;
    std::vector<char> buffer(1 << 16);
    for (;;) {
      const ssize_t n = ::read(in, buffer.data(), buffer.size());
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        result = ErrorFromErrno(errno);
        break;
      }
      if (n == 0) break;
      // A write may accept fewer bytes than offered, so the rest of the block is offered again
      // from done.
      for (ssize_t done = 0; done < n;) {
        const ssize_t m = ::write(out, buffer.data() + done, static_cast<std::size_t>(n - done));
        if (m < 0 && errno == EINTR) continue;
        if (m < 0) {
          result = ErrorFromErrno(errno);
          break;
        }
        done += m;
      }
      // The break on a write error leaves only the inner loop; this one stops the copying.
      if (result != ERROR_SUCCESS) break;
    }
    struct stat sb {};
    // Set after the last write, since writing would move the time forward again. The access time
    // is left alone.
    if (result == ERROR_SUCCESS && ::fstat(in, &sb) == 0) {
      timespec times[2];
      times[0].tv_nsec = UTIME_OMIT;
      times[1] = sb.st_mtim;
      ::futimens(out, times);
    }
    ::close(in);
    // Some file systems report a failed write only at close, so its result counts, though an
    // earlier error takes precedence.
    if (::close(out) != 0 && result == ERROR_SUCCESS) result = ErrorFromErrno(errno);
    return result;
  }

 private:
  std::uint64_t LayoutKey() const {
    return (st_.generation.load(std::memory_order_acquire) << 1) | (is_64bit_ ? 1u : 0u);
  }

  // The fallback is used when the folder text has no backslash or ends in one; C:\Windows\SysWOW64
  // gives "SysWOW64".
  std::u16string LastComponent(KnownFolder f, const char16_t* fallback) const {
    const std::u16string s = st_.Folder(f, is_64bit_);
    const auto slash = s.find_last_of(u'\\');
    return slash == std::u16string::npos || slash + 1 >= s.size() ? std::u16string(fallback) : s.substr(slash + 1);
  }

  // Creates whatever is missing along a folder path and keeps what exists. It bypasses Redirect,
  // so System32 here is the real one even on a 64-bit machine. Failures are silent: creation stops
  // at the first component that is a file or cannot be made.
  void CreateTree(const std::u16string& text) {
    WindowsPath p;
    if (ParseWindowsPath(text, u"C:\\", &p) != ERROR_SUCCESS || p.kind != WindowsPath::Kind::kDrive) return;
    fs::path host = root_ / std::string(1, static_cast<char>(path_text::FoldChar(p.drive)));
    std::error_code ec;
    fs::create_directories(host, ec);
    for (const auto& c : p.components) {
      std::string name;
      bool found = false;
      if (LookupName(host, c, &name, &found) != ERROR_SUCCESS) return;
      host /= name;
      if (found) {
        if (!fs::is_directory(host, ec)) return;
      } else if (!fs::create_directory(host, ec)) {
        return;
      }
    }
  }

  const fs::path& root_;
  SimFileSystem::State& st_;
  bool is_64bit_;
};

}  // namespace

SimFileSystem::SimFileSystem(Machine& m, std::filesystem::path root)
    : machine_(m), root_(std::move(root)), state_(std::make_shared<State>()) {
  // Nothing is written to the drives until the first call: a machine whose profile fails to
  // load leaves its folder as it was.
  state_->id = g_next_id.fetch_add(1);
  // Shares are reached as the account the calling thread acts as.
  state_->resolve_share = [&m](std::u16string_view unc, std::u16string* local) {
    return m.Part<Shares>(Shares::kSection).Resolve(unc, MachineIdentity(m).ThreadAccount(), local);
  };
}

SimFileSystem::~SimFileSystem() { t_redirection_off.erase(state_->id); }

DWORD SimFileSystem::OpenFile(const std::u16string& path, const FileOpenRequest& request,
                              std::shared_ptr<KernelObject>* object, bool* existed) {
  object->reset();
  *existed = false;
  const DWORD disp = request.disposition;
  // The five dispositions are consecutive values, 1 to 5, so a range check covers them.
  if (disp < CREATE_NEW || disp > TRUNCATE_EXISTING) return ERROR_INVALID_PARAMETER;
  if (disp == TRUNCATE_EXISTING && !(request.access & (GENERIC_WRITE | GENERIC_ALL | FILE_WRITE_DATA)))
    return ERROR_INVALID_PARAMETER;
  // A unique_lock, as the device branch has to let go of it early.
  std::unique_lock<std::mutex> lock(state_->mu);
  Ops ops(root_, *state_, machine_.os().is_64bit);
  WindowsPath parsed;
  if (DWORD e = ops.Parse(path, &parsed)) return e;
  if (parsed.kind == WindowsPath::Kind::kDevice) {
    auto it = state_->devices.find(Fold(parsed.device));
    if (it == state_->devices.end()) return ERROR_FILE_NOT_FOUND;
    // Copied while the lock is held, because the map entry may be replaced or removed once it is
    // released.
    DeviceOpener opener = it->second;
    lock.unlock();  // the opener may call back into the file system
    DWORD error = ERROR_SUCCESS;
    auto device = opener(request, &error);
    if (!device) return error != ERROR_SUCCESS ? error : ERROR_GEN_FAILURE;
    *object = std::move(device);
    return ERROR_SUCCESS;
  }
  ops.EnsureLayout();
  Resolved r;
  if (DWORD e = ops.Resolve(parsed, &r, RedirectionOff(state_->id))) return e;

  const bool reads = HasRead(request.access), writes = HasWrite(request.access);
  const bool truncates = disp == CREATE_ALWAYS || disp == TRUNCATE_EXISTING;
  // ARCHIVE is added for new and overwritten files. When nothing else was requested this equals
  // the default, and SetStoredAttributes keeps no record.
  const DWORD wanted_attributes = (request.flags_and_attributes & kSettableAttributes) | FILE_ATTRIBUTE_ARCHIVE;
  // The host descriptor may write when the disposition truncates, even for a read-only handle;
  // the handle's own access is checked by the file object.
  const int flags = O_CLOEXEC | ((writes || truncates) ? (reads ? O_RDWR : O_WRONLY) : O_RDONLY);
  int fd;
  if (r.exists) {
    if (r.is_dir) return ERROR_ACCESS_DENIED;
    if (disp == CREATE_NEW) return ERROR_FILE_EXISTS;
    const DWORD attributes = ops.Attributes(r);
    // A read-only file can still be opened for reading, but not by a disposition that truncates
    // it.
    if ((attributes & FILE_ATTRIBUTE_READONLY) && (writes || truncates)) return ERROR_ACCESS_DENIED;
    // Overwriting a hidden or system file must keep those attributes, else Windows refuses.
    if (disp == CREATE_ALWAYS &&
        (attributes & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM) & ~wanted_attributes))
      return ERROR_ACCESS_DENIED;
    // Must come before the open, where O_TRUNC would already have emptied a file that another
    // handle refuses to share.
    if (DWORD e = ops.CheckSharing(r.host, reads, writes, HasDelete(request.access), request.share_mode)) return e;
    fd = ::open(r.host.c_str(), flags | (truncates ? O_TRUNC : 0));
    if (fd < 0) return ErrorFromErrno(errno);
    // Only CREATE_ALWAYS resets the attributes; OPEN_ALWAYS and TRUNCATE_EXISTING keep those the
    // file had.
    if (disp == CREATE_ALWAYS) ops.SetStoredAttributes(r, wanted_attributes);
    *existed = true;
  } else {
    if (disp == OPEN_EXISTING || disp == TRUNCATE_EXISTING) return ERROR_FILE_NOT_FOUND;
    if (parsed.trailing_separator) return ERROR_INVALID_NAME;
    // O_EXCL makes the open fail if the name has appeared on the host since Resolve looked.
    fd = ::open(r.host.c_str(), flags | O_CREAT | O_EXCL, 0666);
    if (fd < 0) return ErrorFromErrno(errno);
    // Drops any record left under this name, so the new file does not inherit an old creation
    // time; the attributes are stored after that.
    ops.EraseMeta(r.text());
    ops.SetStoredAttributes(r, wanted_attributes);
  }
  struct stat sb {};
  if (::fstat(fd, &sb) != 0) {
    const int e = errno;
    ::close(fd);
    return ErrorFromErrno(e);
  }
  auto file = std::make_shared<SimFile>(fd, request.access, request.share_mode, r.text(), state_);
  // CheckSharing reads this list. Its entries are weak, so being listed does not keep a file open.
  state_->open_files[FileKey{sb.st_dev, sb.st_ino}].push_back(file);
  *object = std::move(file);
  return ERROR_SUCCESS;
}

namespace {

// Locate for a query, with the state's lock held only to read the current folder (and, on a
// 64-bit machine, to redirect): the parse itself needs no state, and a full "X:\..." path not
// even the current folder. A share path, or a first call that still lays out the standard
// folders, is located wholly under the lock.
DWORD LocateQueried(const fs::path& root, SimFileSystem::State& st, std::u16string_view text, bool is_64bit,
                    bool redirection_off, Resolved* r) {
  const bool full_drive_path = text.size() >= 3 && text[1] == u':' && (text[2] == u'\\' || text[2] == u'/');
  std::u16string current_directory;
  if (!full_drive_path || !Ops(root, st, is_64bit).LayoutCurrent()) {
    std::lock_guard<std::mutex> lock(st.mu);
    Ops ops(root, st, is_64bit);
    if (IsUncPath(text) || !ops.LayoutCurrent()) return ops.Locate(text, r, redirection_off);
    current_directory = st.Folder(KnownFolder::kCurrentDirectory, is_64bit);
  }
  WindowsPath p;
  if (DWORD e = ParseWindowsPath(text, current_directory, &p)) return e;
  if (p.kind != WindowsPath::Kind::kDrive) return ERROR_FILE_NOT_FOUND;
  r->win = std::move(p);
  if (is_64bit && !redirection_off) {
    std::lock_guard<std::mutex> lock(st.mu);
    Ops(root, st, is_64bit).Redirect(&r->win, redirection_off);
  }
  return ERROR_SUCCESS;
}

}  // namespace

// A query: the state's lock covers reading the folders and then the stored attributes, not the
// parse nor the walk through the host folders between them, so that queries of many threads
// (every decision asks whether its files exist) do not queue behind one another. A query racing
// a change sees the file as it was before or after it, as on Windows.
DWORD SimFileSystem::GetAttributes(const std::u16string& path, WIN32_FILE_ATTRIBUTE_DATA* data) {
  const bool is_64bit = machine_.os().is_64bit;
  Resolved r;
  if (DWORD e = LocateQueried(root_, *state_, path, is_64bit, RedirectionOff(state_->id), &r)) return e;
  if (DWORD e = Ops::WalkHost(root_, &r)) return e;
  if (!r.exists) return ERROR_FILE_NOT_FOUND;
  Ops::HostFacts facts;
  if (DWORD e = Ops::ReadHostFacts(r, &facts)) return e;
  std::lock_guard<std::mutex> lock(state_->mu);
  Ops(root_, *state_, is_64bit).FillFrom(r, facts, data);
  return ERROR_SUCCESS;
}

DWORD SimFileSystem::SetAttributes(const std::u16string& path, DWORD attributes) {
  std::lock_guard<std::mutex> lock(state_->mu);
  Ops ops(root_, *state_, machine_.os().is_64bit);
  Resolved r;
  if (DWORD e = ops.ParseAndResolve(path, &r, RedirectionOff(state_->id))) return e;
  if (!r.exists) return ERROR_FILE_NOT_FOUND;
  // Bits outside the mask fall away without an error. A file left with none is stored as NORMAL,
  // because 0 would read as no record and bring back ARCHIVE.
  DWORD value = attributes & kSettableAttributes;
  if (r.is_dir) value |= FILE_ATTRIBUTE_DIRECTORY;
  else if (value == 0) value = FILE_ATTRIBUTE_NORMAL;
  ops.SetStoredAttributes(r, value);
  return ERROR_SUCCESS;
}

DWORD SimFileSystem::CopyFile(const std::u16string& from, const std::u16string& to, bool fail_if_exists) {
  std::lock_guard<std::mutex> lock(state_->mu);
  Ops ops(root_, *state_, machine_.os().is_64bit);
  const bool off = RedirectionOff(state_->id);
  Resolved src, dst;
  if (DWORD e = ops.ParseAndResolve(from, &src, off)) return e;
  if (!src.exists) return ERROR_FILE_NOT_FOUND;
  if (src.is_dir) return ERROR_ACCESS_DENIED;
  if (DWORD e = ops.ParseAndResolve(to, &dst, off)) return e;
  const DWORD source_attributes = ops.Attributes(src) & kSettableAttributes;
  if (dst.exists) {
    if (fail_if_exists) return ERROR_FILE_EXISTS;
    if (dst.is_dir) return ERROR_ACCESS_DENIED;
    // Has to be caught before CopyBytes, which truncates its target and would empty the source.
    if (dst.host == src.host) return ERROR_SHARING_VIOLATION;
    const DWORD target = ops.Attributes(dst);
    if (target & FILE_ATTRIBUTE_READONLY) return ERROR_ACCESS_DENIED;
    if (target & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM) & ~source_attributes) return ERROR_ACCESS_DENIED;
    // The copy counts as a writer of the target and, further down, as a reader of the source. It
    // shares everything itself, so only the share modes of open handles can refuse it.
    if (DWORD e = ops.CheckSharing(dst.host, false, true, false, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE))
      return e;
  } else if (dst.win.trailing_separator) {
    return ERROR_INVALID_NAME;
  }
  if (DWORD e = ops.CheckSharing(src.host, true, false, false, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE))
    return e;
  if (DWORD e = Ops::CopyBytes(src.host, dst.host)) return e;
  dst.exists = true;
  // A replaced target gives up its old creation time along with its attributes. The copy takes
  // over the source's settable ones plus ARCHIVE: a READONLY source gives READONLY and ARCHIVE.
  ops.EraseMeta(dst.text());
  ops.SetStoredAttributes(dst, (source_attributes & ~FILE_ATTRIBUTE_NORMAL) | FILE_ATTRIBUTE_ARCHIVE);
  return ERROR_SUCCESS;
}

DWORD SimFileSystem::MoveFile(const std::u16string& from, const std::u16string* to, DWORD flags) {
  constexpr DWORD kKnownFlags = MOVEFILE_REPLACE_EXISTING | MOVEFILE_COPY_ALLOWED | MOVEFILE_DELAY_UNTIL_REBOOT |
                                MOVEFILE_WRITE_THROUGH;
  if (flags & ~kKnownFlags) return ERROR_INVALID_PARAMETER;
  const bool delay = (flags & MOVEFILE_DELAY_UNTIL_REBOOT) != 0;
  if (delay && (flags & MOVEFILE_COPY_ALLOWED)) return ERROR_INVALID_PARAMETER;
  // A null target is accepted only with the delay flag, and is then recorded as an empty
  // rename.to.
  if (!to && !delay) return ERROR_INVALID_PARAMETER;
  std::lock_guard<std::mutex> lock(state_->mu);
  Ops ops(root_, *state_, machine_.os().is_64bit);
  if (delay) {
    // Recorded for the next restart, as full paths; nothing on disk changes now.
    WindowsPath f, t;
    // The paths are only parsed: whether the source exists is not checked, and redirection is not
    // applied.
    if (DWORD e = ops.Parse(from, &f)) return e;
    if (f.kind != WindowsPath::Kind::kDrive) return ERROR_INVALID_PARAMETER;
    PendingRename rename{f.Text(), u"", (flags & MOVEFILE_REPLACE_EXISTING) != 0};
    if (to) {
      if (DWORD e = ops.Parse(*to, &t)) return e;
      if (t.kind != WindowsPath::Kind::kDrive) return ERROR_INVALID_PARAMETER;
      rename.to = t.Text();
    }
    state_->pending.push_back(std::move(rename));
    return ERROR_SUCCESS;
  }
  const bool off = RedirectionOff(state_->id);
  Resolved src, dst;
  if (DWORD e = ops.ParseAndResolve(from, &src, off)) return e;
  if (!src.exists) return ERROR_FILE_NOT_FOUND;
  if (src.is_root()) return ERROR_ACCESS_DENIED;
  // Resolve replaces the caller's spelling with the on-disk one, so the wanted spelling is kept
  // here for a rename that changes only case.
  WindowsPath requested;
  if (DWORD e = ops.Parse(*to, &requested)) return e;
  if (DWORD e = ops.ParseAndResolve(*to, &dst, off)) return e;
  std::error_code ec;
  if (dst.exists && dst.host == src.host) {
    // The same file under another spelling: only a change of case remains to be made.
    if (requested.components.empty()) return ERROR_ACCESS_DENIED;
    auto name = path_text::ToUtf8(requested.components.back());
    if (!name) return ERROR_INVALID_NAME;
    const fs::path target = src.host.parent_path() / *name;
    // Moving a.txt to A.TXT resolves both to a.txt, and the requested name then gives a different
    // host path to rename to. When the spelling is the same too, the call succeeds without doing
    // anything.
    if (target != src.host) {
      fs::rename(src.host, target, ec);
      if (ec) return ErrorFromErrno(ec.value());
      Resolved moved = dst;
      moved.win.components.back() = requested.components.back();
      ops.MoveMeta(src.text(), moved.text());
    }
    return ERROR_SUCCESS;
  }
  if (dst.is_root()) return ERROR_ACCESS_DENIED;
  const bool other_drive = src.win.drive != dst.win.drive;
  // A file may cross drives if copying is allowed; a folder may not in any case.
  if (other_drive && (src.is_dir || !(flags & MOVEFILE_COPY_ALLOWED))) return ERROR_NOT_SAME_DEVICE;
  if (dst.exists) {
    if (!(flags & MOVEFILE_REPLACE_EXISTING)) return ERROR_ALREADY_EXISTS;
    if (dst.is_dir || src.is_dir) return ERROR_ACCESS_DENIED;
    if (ops.Attributes(dst) & FILE_ATTRIBUTE_READONLY) return ERROR_ACCESS_DENIED;
    // Being replaced, like being moved away below, counts as deletion, so open handles must have
    // granted FILE_SHARE_DELETE.
    if (DWORD e = ops.CheckSharing(dst.host, false, false, true, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE))
      return e;
  } else if (dst.win.trailing_separator && !src.is_dir) {
    return ERROR_INVALID_NAME;
  }
  // A folder cannot move into itself.
  const std::string s = src.host.string(), d = dst.host.string();
  // The slash after the prefix matters: a folder "a" may move to its sibling "ab" but not to
  // "a/b".
  if (src.is_dir && d.size() > s.size() && d.compare(0, s.size(), s) == 0 && d[s.size()] == '/')
    return ERROR_SHARING_VIOLATION;
  if (DWORD e = ops.CheckSharing(src.host, false, false, true, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE))
    return e;
  if (other_drive) {
    if (DWORD e = Ops::CopyBytes(src.host, dst.host)) return e;
    // If the source cannot be removed, the fresh copy is taken away again, so a failed move does
    // not leave two files.
    if (::unlink(src.host.c_str()) != 0) {
      const int e = errno;
      ::unlink(dst.host.c_str());
      return ErrorFromErrno(e);
    }
  } else {
    fs::rename(src.host, dst.host, ec);
    if (ec) return ErrorFromErrno(ec.value());
  }
  // The order matters: the replaced target's record goes first, since erasing after MoveMeta would
  // delete the record just moved there.
  ops.EraseMeta(dst.text());
  ops.MoveMeta(src.text(), dst.text());
  return ERROR_SUCCESS;
}

DWORD SimFileSystem::DeleteFile(const std::u16string& path) {
  std::lock_guard<std::mutex> lock(state_->mu);
  Ops ops(root_, *state_, machine_.os().is_64bit);
  Resolved r;
  if (DWORD e = ops.ParseAndResolve(path, &r, RedirectionOff(state_->id))) return e;
  if (!r.exists) return ERROR_FILE_NOT_FOUND;
  if (r.is_dir) return ERROR_ACCESS_DENIED;
  if (ops.Attributes(r) & FILE_ATTRIBUTE_READONLY) return ERROR_ACCESS_DENIED;
  // An open handle blocks deletion unless it was opened with FILE_SHARE_DELETE.
  if (DWORD e = ops.CheckSharing(r.host, false, false, true, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE))
    return e;
  if (::unlink(r.host.c_str()) != 0) return ErrorFromErrno(errno);
  ops.EraseMeta(r.text());
  return ERROR_SUCCESS;
}

DWORD SimFileSystem::CreateDirectory(const std::u16string& path) {
  std::lock_guard<std::mutex> lock(state_->mu);
  Ops ops(root_, *state_, machine_.os().is_64bit);
  Resolved r;
  if (DWORD e = ops.ParseAndResolve(path, &r, RedirectionOff(state_->id))) return e;
  if (r.exists) return ERROR_ALREADY_EXISTS;
  // Makes a single level; a missing parent has already failed in Resolve with
  // ERROR_PATH_NOT_FOUND.
  if (::mkdir(r.host.c_str(), 0777) != 0) return ErrorFromErrno(errno);
  ops.EraseMeta(r.text());
  return ERROR_SUCCESS;
}

DWORD SimFileSystem::RemoveDirectory(const std::u16string& path) {
  std::lock_guard<std::mutex> lock(state_->mu);
  Ops ops(root_, *state_, machine_.os().is_64bit);
  Resolved r;
  if (DWORD e = ops.ParseAndResolve(path, &r, RedirectionOff(state_->id))) return e;
  if (!r.exists) return ERROR_FILE_NOT_FOUND;
  if (!r.is_dir) return ERROR_DIRECTORY;
  if (r.is_root() || (ops.Attributes(r) & FILE_ATTRIBUTE_READONLY)) return ERROR_ACCESS_DENIED;
  // POSIX lets rmdir report a folder with content as either EEXIST or ENOTEMPTY. ErrorFromErrno
  // maps EEXIST to ERROR_ALREADY_EXISTS, which would be misleading here.
  if (::rmdir(r.host.c_str()) != 0) return errno == EEXIST ? ERROR_DIR_NOT_EMPTY : ErrorFromErrno(errno);
  ops.EraseMeta(r.text());
  return ERROR_SUCCESS;
}

DWORD SimFileSystem::FindFiles(const std::u16string& pattern, std::vector<FindEntry>* entries) {
  entries->clear();
  std::lock_guard<std::mutex> lock(state_->mu);
  Ops ops(root_, *state_, machine_.os().is_64bit);
  const bool off = RedirectionOff(state_->id);
  // The last component is the pattern; what comes before it names the folder.
  std::size_t cut = pattern.find_last_of(u"\\/");
  // "C:*.txt" has no separator, so the cut falls on the colon: folder "C:", name "*.txt".
  if (cut == std::u16string::npos && pattern.size() >= 2 && pattern[1] == u':') cut = 1;
  // The separator stays with the folder, so "C:\*" searches "C:\" and not "C:", which has a
  // different meaning on Windows. A bare pattern searches the current directory.
  const std::u16string folder = cut == std::u16string::npos ? u"." : pattern.substr(0, cut + 1);
  const std::u16string name = cut == std::u16string::npos ? pattern : pattern.substr(cut + 1);
  if (name.empty()) return ERROR_FILE_NOT_FOUND;
  if (name.find(u'\0') != std::u16string::npos) return ERROR_INVALID_NAME;
  // Without wildcards this is a plain lookup, which gives the entry its on-disk name. A root has
  // no name of its own and is not found.
  if (!HasWildcard(name)) {
    Resolved r;
    if (DWORD e = ops.ParseAndResolve(pattern, &r, off)) return e;
    if (!r.exists || r.is_root()) return ERROR_FILE_NOT_FOUND;
    FindEntry entry{r.win.components.back(), {}};
    if (DWORD e = ops.Fill(r, &entry.data)) return e;
    entries->push_back(std::move(entry));
    return ERROR_SUCCESS;
  }
  for (char16_t c : name)
    if (c < 32 || std::u16string_view(u"<>:\"|").find(c) != std::u16string_view::npos) return ERROR_INVALID_NAME;
  Resolved dir;
  if (DWORD e = ops.ParseAndResolve(folder, &dir, off)) return e;
  if (!dir.exists || !dir.is_dir) return ERROR_PATH_NOT_FOUND;

  std::vector<FindEntry> found;
  if (!dir.is_root()) {
    // NTFS lists "." and ".." first in every folder but a root, both with the folder's own data.
    FindEntry self{u".", {}};
    if (ops.Fill(dir, &self.data) == ERROR_SUCCESS) {
      if (MatchPattern(name, self.name)) found.push_back(self);
      FindEntry up{u"..", self.data};
      if (MatchPattern(name, up.name)) found.push_back(up);
    }
  }
  // The number of dot entries, so that the sort below leaves them at the front.
  const std::size_t dots = found.size();
  std::error_code ec;
  for (fs::directory_iterator it(dir.host, ec), end; !ec && it != end; it.increment(ec)) {
    auto w = path_text::FromUtf8(it->path().filename().string());
    if (!w || !ListableName(*w) || !MatchPattern(name, *w)) continue;
    // Built from the folder already resolved instead of resolving each name again, so entries are
    // listed as they are on disk and redirection applies only to the folder.
    Resolved child = dir;
    child.win.components.push_back(*w);
    child.host = it->path();
    child.exists = true;
    child.is_dir = fs::is_directory(fs::symlink_status(child.host, ec));
    FindEntry entry{*w, {}};
    // An entry whose data cannot be read, for instance because it has just vanished, is left out
    // and the listing goes on.
    if (ops.Fill(child, &entry.data) == ERROR_SUCCESS) found.push_back(std::move(entry));
  }
  // Host order is arbitrary. Names are compared in upper case, and those that differ only in case
  // by their own units, which makes the result repeatable.
  std::sort(found.begin() + static_cast<std::ptrdiff_t>(dots), found.end(), [](const FindEntry& a, const FindEntry& b) {
    const auto ua = path_text::Upper(a.name), ub = path_text::Upper(b.name);
    return ua != ub ? ua < ub : a.name < b.name;
  });
  if (found.empty()) return ERROR_FILE_NOT_FOUND;
  *entries = std::move(found);
  return ERROR_SUCCESS;
}

// The file need not exist: a missing last component still gives the host path it would have, while
// a missing parent is an error.
DWORD SimFileSystem::HostPath(const std::u16string& path, std::filesystem::path* host) {
  std::lock_guard<std::mutex> lock(state_->mu);
  Ops ops(root_, *state_, machine_.os().is_64bit);
  Resolved r;
  if (DWORD e = ops.ParseAndResolve(path, &r, RedirectionOff(state_->id))) return e;
  *host = r.host;
  return ERROR_SUCCESS;
}

DWORD SimFileSystem::GetDrives(std::vector<DriveInfo>* drives) {
  drives->clear();
  std::lock_guard<std::mutex> lock(state_->mu);
  // Creates the drive folders if this is the first call, as they would otherwise be missing from
  // the scan.
  Ops(root_, *state_, machine_.os().is_64bit).EnsureLayout();
  std::vector<char16_t> letters;
  std::error_code ec;
  for (fs::directory_iterator it(root_, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string n = it->path().filename().string();
    // Only folders named by one lower-case letter are drives. Subtracting 32 gives the upper-case
    // letter: "c" is 99 and "C" is 67.
    if (n.size() == 1 && n[0] >= 'a' && n[0] <= 'z' && it->is_directory(ec)) letters.push_back(static_cast<char16_t>(n[0] - 32));
  }
  std::sort(letters.begin(), letters.end());
  // Volume numbers follow the sorted order: with c and d present, C gets HarddiskVolume1 and D
  // gets HarddiskVolume2. A device name from the state replaces the generated one, but its drive
  // still uses up a number.
  for (std::size_t i = 0; i < letters.size(); ++i) {
    auto it = state_->drive_devices.find(letters[i]);
    std::u16string device = u"\\Device\\HarddiskVolume";
    for (char c : std::to_string(i + 1)) device += static_cast<char16_t>(c);
    drives->push_back({letters[i], it != state_->drive_devices.end() ? it->second : device});
  }
  return ERROR_SUCCESS;
}

DWORD SimFileSystem::DisableRedirection(bool* was_disabled) {
  if (!machine_.os().is_64bit) return ERROR_INVALID_FUNCTION;
  // The map belongs to the calling thread, so the lock is not needed. A first use creates the
  // entry as false, which is the earlier state to report.
  bool& off = t_redirection_off[state_->id];
  if (was_disabled) *was_disabled = off;
  off = true;
  return ERROR_SUCCESS;
}

// Takes the value that DisableRedirection reported, so pairs can nest: two calls report false and
// then true; reverting with true keeps redirection off, and reverting with false turns it on again
// by removing the entry.
DWORD SimFileSystem::RevertRedirection(bool disabled) {
  if (!machine_.os().is_64bit) return ERROR_INVALID_FUNCTION;
  if (disabled) t_redirection_off[state_->id] = true;
  else t_redirection_off.erase(state_->id);
  return ERROR_SUCCESS;
}

// Names are folded as in OpenFile's lookup, so devices are found in any case. An empty opener
// removes the registration.
void SimFileSystem::RegisterDeviceOpener(const std::u16string& name, DeviceOpener opener) {
  std::lock_guard<std::mutex> lock(state_->mu);
  if (opener) state_->devices[Fold(name)] = std::move(opener);
  else state_->devices.erase(Fold(name));
}

// Returns a copy made under the lock, so the caller can go through it while other threads add
// renames.
std::vector<PendingRename> SimFileSystem::PendingRenames() const {
  std::lock_guard<std::mutex> lock(state_->mu);
  return state_->pending;
}

}  // namespace win
