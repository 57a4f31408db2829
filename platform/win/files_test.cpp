#include "platform/win/files.h"

#include <atomic>
#include <functional>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/win/last_error.h"
#include "platform/win/machine.h"

namespace win {
namespace {

// googletest builds a new fixture object for each test, so files, attributes and handles of one
// test do not reach the next. The helpers that need no host path are static and act on whichever
// machine is current.
class FilesTest : public ::testing::Test {
 protected:
  // `share` defaults to 0, an exclusive open: while such a handle lives, another open of the same
  // file fails with ERROR_SHARING_VIOLATION. Tests that hold two handles at once must pass share
  // flags.
  static HANDLE Open(const std::u16string& path, DWORD access, DWORD disposition, DWORD share = 0) {
    return CreateFileW(path.c_str(), access, share, nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
  }
  // CREATE_ALWAYS empties a file that is already there, so the text becomes the whole content. A
  // failed ASSERT here returns from this helper but not from the calling test, which goes on with
  // the failure recorded.
  static void Write(const std::u16string& path, const std::string& text) {
    HANDLE h = Open(path, GENERIC_WRITE, CREATE_ALWAYS);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    DWORD done = 0;
    ASSERT_TRUE(WriteFile(h, text.data(), static_cast<DWORD>(text.size()), &done, nullptr));
    ASSERT_EQ(done, text.size());
    CloseHandle(h);
  }
  // Any failed open yields "<missing>", a sharing violation as much as an absent file, so close
  // exclusive handles before calling this. One read of at most 4096 bytes is made; longer content
  // would come back cut off.
  static std::string Read(const std::u16string& path) {
    HANDLE h = Open(path, GENERIC_READ, OPEN_EXISTING, FILE_SHARE_READ);
    if (h == INVALID_HANDLE_VALUE) return "<missing>";
    std::string text(4096, '\0');
    DWORD done = 0;
    ReadFile(h, text.data(), static_cast<DWORD>(text.size()), &done, nullptr);
    CloseHandle(h);
    text.resize(done);
    return text;
  }
  // Reads through the host's own file stream, bypassing the simulation, to prove where the bytes
  // really are. `relative` starts with the drive's folder: "c/data.bin" is C:\data.bin.
  std::string HostText(const char* relative) {
    std::ifstream in(machine_->root() / relative, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  static DWORD Attributes(const std::u16string& path) { return GetFileAttributesW(path.c_str()); }

  // Owns the machine that the calls act on; its root() is the host folder that holds one subfolder
  // per drive and machine.json.
  ScopedMachine machine_;
};

TEST_F(FilesTest, CreateDispositionsOnMissingAndExistingFiles) {
  // One row is a disposition tried on a missing or an existing file. `content_after` is what Read
  // returns afterwards, so "" means created or emptied and "<missing>" means that the failed open
  // created nothing.
  struct Case {
    DWORD disposition;
    bool exists;
    bool opens;
    DWORD last_error;
    const char* content_after;  // of a file that held "old"
  };
  // CREATE_ALWAYS and OPEN_ALWAYS on an existing file succeed and still report
  // ERROR_ALREADY_EXISTS; they differ in the content, which the first empties and the second
  // keeps. The last row uses 0, which is no valid disposition, and must leave the file alone.
  const Case cases[] = {
      {CREATE_NEW, false, true, 0, ""},
      {CREATE_NEW, true, false, ERROR_FILE_EXISTS, "old"},
      {CREATE_ALWAYS, false, true, 0, ""},
      {CREATE_ALWAYS, true, true, ERROR_ALREADY_EXISTS, ""},
      {OPEN_EXISTING, false, false, ERROR_FILE_NOT_FOUND, "<missing>"},
      {OPEN_EXISTING, true, true, 0, "old"},
      {OPEN_ALWAYS, false, true, 0, ""},
      {OPEN_ALWAYS, true, true, ERROR_ALREADY_EXISTS, "old"},
      {TRUNCATE_EXISTING, false, false, ERROR_FILE_NOT_FOUND, "<missing>"},
      {TRUNCATE_EXISTING, true, true, 0, ""},
      {0, true, false, ERROR_INVALID_PARAMETER, "old"},
  };
  for (const auto& c : cases) {
    const std::u16string path = u"C:\\case.txt";
    // Removes what the previous row left; on the first row this fails, which is harmless because
    // its result is not looked at.
    DeleteFileW(path.c_str());
    if (c.exists) Write(path, "old");
    // A value no row expects: a row with last error 0 passes only if the open really resets it,
    // rather than leaving it untouched.
    SetLastError(12345);
    HANDLE h = Open(path, GENERIC_READ | GENERIC_WRITE, c.disposition);
    // Taken before the checks and CloseHandle, since later calls may overwrite the thread's last
    // error.
    const DWORD error = GetLastError();
    EXPECT_EQ(h != INVALID_HANDLE_VALUE, c.opens) << c.disposition << " exists=" << c.exists;
    EXPECT_EQ(error, c.last_error) << c.disposition << " exists=" << c.exists;
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
    EXPECT_EQ(Read(path), c.content_after) << c.disposition << " exists=" << c.exists;
  }
  // TRUNCATE_EXISTING needs write access; a missing folder is a path error.
  EXPECT_EQ(Open(u"C:\\case.txt", GENERIC_READ, TRUNCATE_EXISTING), INVALID_HANDLE_VALUE);
  // The file exists at this point, left with "old" by the last row, so the refusal comes from the
  // missing write access and not from a missing file.
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(Open(u"C:\\no\\such\\file.txt", GENERIC_WRITE, CREATE_ALWAYS), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
  // A folder cannot be opened as a file with these flags, even for reading.
  EXPECT_EQ(Open(u"C:\\Windows", GENERIC_READ, OPEN_EXISTING), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  // Refused opens must not leave an entry in the handle table, and the successful ones were closed
  // in the loop.
  EXPECT_EQ(machine_->handles().OpenCount(), 0u);
}

TEST_F(FilesTest, HandlesReadWriteSeekAndSizeRealBytes) {
  HANDLE h = Open(u"C:\\data.bin", GENERIC_READ | GENERIC_WRITE, CREATE_NEW);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  DWORD done = 0;
  ASSERT_TRUE(WriteFile(h, "0123456789", 10, &done, nullptr));
  // Read while the handle is still open and before any flush, so a write must reach the host file
  // at once.
  EXPECT_EQ(HostText("c/data.bin"), "0123456789");  // the bytes are on the host disk
  // Ten bytes, four back from the end: 10 - 4 = 6, and the next read starts at "6".
  EXPECT_EQ(SetFilePointer(h, -4, nullptr, FILE_END), 6u);
  char buf[8] = {};
  // Eight bytes are asked for and four remain, so the read succeeds with `done` = 4; the string is
  // built from `done`, not from the buffer size.
  ASSERT_TRUE(ReadFile(h, buf, sizeof buf, &done, nullptr));
  EXPECT_EQ(std::string(buf, done), "6789");
  ASSERT_TRUE(ReadFile(h, buf, sizeof buf, &done, nullptr));  // at the end: success, nothing read
  EXPECT_EQ(done, 0u);
  LONG high = 0;
  // With a high word the distance is 64 bits wide, here 0 and 2. NO_ERROR must be set on success
  // because a low word of 0xFFFFFFFF would otherwise look like a failure.
  EXPECT_EQ(SetFilePointer(h, 2, &high, FILE_BEGIN), 2u);
  EXPECT_EQ(GetLastError(), NO_ERROR);
  // From position 2, three back would be -1, before the start of the file.
  EXPECT_EQ(SetFilePointer(h, -3, nullptr, FILE_CURRENT), INVALID_SET_FILE_POINTER);
  EXPECT_EQ(GetLastError(), ERROR_NEGATIVE_SEEK);
  LARGE_INTEGER far{}, pos{};
  // 2^32, the first position whose low 32 bits are all zero again and whose high word is 1.
  // Seeking there, far past the ten bytes, is allowed.
  far.QuadPart = 0x100000000LL;
  ASSERT_TRUE(SetFilePointerEx(h, far, &pos, FILE_BEGIN));
  EXPECT_EQ(pos.QuadPart, 0x100000000LL);
  // Without a high word a position past 32 bits cannot be reported: refused, pointer unmoved.
  EXPECT_EQ(SetFilePointer(h, 1, nullptr, FILE_CURRENT), INVALID_SET_FILE_POINTER);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  far.QuadPart = 0;
  // Moving by 0 from the current position is the way to ask where the pointer is; it shows that
  // the refused move by 1 changed nothing.
  ASSERT_TRUE(SetFilePointerEx(h, far, &pos, FILE_CURRENT));
  EXPECT_EQ(pos.QuadPart, 0x100000000LL);
  // Starts at 7 so that the 0 checked below must have been written by the call. The size is still
  // 10: seeking past the end does not make the file grow.
  DWORD size_high = 7;
  EXPECT_EQ(GetFileSize(h, &size_high), 10u);
  EXPECT_EQ(size_high, 0u);
  EXPECT_TRUE(FlushFileBuffers(h));
  CloseHandle(h);

  // The handle's access is enforced: no writing through a read handle, no reading through a
  // write handle, and no flush without write access.
  h = Open(u"C:\\data.bin", GENERIC_READ, OPEN_EXISTING, FILE_SHARE_READ);
  EXPECT_FALSE(WriteFile(h, "x", 1, &done, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_FALSE(FlushFileBuffers(h));
  CloseHandle(h);
  // A new handle starts at position 0, yet with append access alone the two bytes land after the
  // ten already there instead of over "01".
  h = Open(u"C:\\data.bin", FILE_APPEND_DATA, OPEN_EXISTING);
  EXPECT_FALSE(ReadFile(h, buf, 1, &done, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  ASSERT_TRUE(WriteFile(h, "AB", 2, &done, nullptr));  // append-only access writes at the end
  CloseHandle(h);
  EXPECT_EQ(Read(u"C:\\data.bin"), "0123456789AB");
  // A made-up value that is not in the handle table.
  EXPECT_FALSE(ReadFile(reinterpret_cast<HANDLE>(0x1234), buf, 1, &done, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

TEST_F(FilesTest, SetEndOfFileCutsOrGrowsAtThePointer) {
  win::HANDLE f = win::CreateFileW(u"C:\\end.bin", win::GENERIC_READ | win::GENERIC_WRITE, 0, nullptr,
                                   win::CREATE_ALWAYS, 0, nullptr);
  ASSERT_NE(f, win::INVALID_HANDLE_VALUE);
  win::DWORD done = 0;
  ASSERT_TRUE(win::WriteFile(f, "abcdef", 6, &done, nullptr));
  const struct {
    win::LONGLONG at;
    win::LONGLONG size;
  } cases[] = {{3, 3}, {0x418000, 0x418000}, {4, 4}};
  for (const auto& c : cases) {
    win::LARGE_INTEGER at{};
    at.QuadPart = c.at;
    ASSERT_TRUE(win::SetFilePointerEx(f, at, nullptr, win::FILE_BEGIN));
    ASSERT_TRUE(win::SetEndOfFile(f));
    win::LARGE_INTEGER size{};
    ASSERT_TRUE(win::GetFileSizeEx(f, &size));
    EXPECT_EQ(size.QuadPart, c.size);
  }
  char bytes[8] = {};
  win::SetFilePointer(f, 0, nullptr, win::FILE_BEGIN);
  ASSERT_TRUE(win::ReadFile(f, bytes, sizeof(bytes), &done, nullptr));
  EXPECT_EQ(std::string(bytes, done), std::string("abc\0", 4));  // the first bytes kept, the rest zero
  win::CloseHandle(f);

  win::HANDLE reader = win::CreateFileW(u"C:\\end.bin", win::GENERIC_READ, 0, nullptr, win::OPEN_EXISTING, 0, nullptr);
  EXPECT_FALSE(win::SetEndOfFile(reader));
  EXPECT_EQ(win::GetLastError(), win::ERROR_ACCESS_DENIED);
  win::CloseHandle(reader);
  EXPECT_FALSE(win::SetEndOfFile(nullptr));
}

TEST_F(FilesTest, FileTimesComeFromTheFileAndCanBeSet) {
  HANDLE h = Open(u"C:\\t.txt", GENERIC_READ | GENERIC_WRITE, CREATE_NEW);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  // FILETIME holds the low word first, then the high one, and counts units of 100 nanoseconds.
  const FILETIME creation{0x11111111u, 0x01D00000u}, write{0x22222222u, 0x01D10000u};
  // A null time means "leave this one as it is", so the last access time is read back below but
  // not compared.
  ASSERT_TRUE(SetFileTime(h, &creation, nullptr, &write));
  FILETIME c{}, a{}, w{};
  ASSERT_TRUE(GetFileTime(h, &c, &a, &w));
  EXPECT_EQ(c.dwHighDateTime, creation.dwHighDateTime);
  EXPECT_EQ(c.dwLowDateTime, creation.dwLowDateTime);
  EXPECT_EQ(w.dwHighDateTime, write.dwHighDateTime);
  // Dividing by 10 drops the last 100 ns digit and compares whole microseconds: 572662306 / 10 =
  // 57266230. The creation time has no such slack and must match exactly.
  EXPECT_EQ(w.dwLowDateTime / 10, write.dwLowDateTime / 10);  // the host keeps nanoseconds
  CloseHandle(h);
  // Asks by path after the handle is closed, so the times must belong to the file and not to the
  // handle that set them.
  WIN32_FILE_ATTRIBUTE_DATA data{};
  ASSERT_TRUE(GetFileAttributesExW(u"C:\\t.txt", GetFileExInfoStandard, &data));
  EXPECT_EQ(data.ftCreationTime.dwLowDateTime, creation.dwLowDateTime);
  EXPECT_EQ(data.ftLastWriteTime.dwHighDateTime, write.dwHighDateTime);
  h = Open(u"C:\\t.txt", GENERIC_READ, OPEN_EXISTING);
  EXPECT_FALSE(SetFileTime(h, &creation, nullptr, nullptr));  // needs write access
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  CloseHandle(h);
}

TEST_F(FilesTest, ShareModesOfOpenHandlesAreEnforced) {
  Write(u"C:\\shared.txt", "x");
  HANDLE exclusive = Open(u"C:\\shared.txt", GENERIC_READ, OPEN_EXISTING, 0);
  ASSERT_NE(exclusive, INVALID_HANDLE_VALUE);
  // This open would itself tolerate other readers; it fails because the first handle shares
  // nothing. Both sides have to agree.
  EXPECT_EQ(Open(u"C:\\shared.txt", GENERIC_READ, OPEN_EXISTING, FILE_SHARE_READ), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
  CloseHandle(exclusive);

  HANDLE reader = Open(u"C:\\shared.txt", GENERIC_READ, OPEN_EXISTING, FILE_SHARE_READ);
  HANDLE second = Open(u"C:\\shared.txt", GENERIC_READ, OPEN_EXISTING, FILE_SHARE_READ);
  EXPECT_NE(second, INVALID_HANDLE_VALUE);
  // The two open handles share reading but not writing, so a writer is turned away whatever it
  // offers to share.
  EXPECT_EQ(Open(u"C:\\shared.txt", GENERIC_WRITE, OPEN_EXISTING, FILE_SHARE_READ), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
  EXPECT_FALSE(DeleteFileW(u"C:\\shared.txt"));  // open without FILE_SHARE_DELETE
  EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
  // Both must be closed before the next open, which asks for write access that neither of them
  // shares.
  CloseHandle(reader);
  CloseHandle(second);

  // A log-style handle that shares everything lets the file be renamed and deleted under it.
  HANDLE log = Open(u"C:\\shared.txt", GENERIC_WRITE, OPEN_EXISTING, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE);
  // FILE_SHARE_DELETE on the open handle permits both the rename and the delete that follows;
  // without it the delete fails as shown above.
  EXPECT_TRUE(MoveFileExW(u"C:\\shared.txt", u"C:\\renamed.txt", 0));
  EXPECT_TRUE(DeleteFileW(u"C:\\renamed.txt"));
  CloseHandle(log);
}

TEST_F(FilesTest, ReadOnlyAndHiddenAttributesGuardTheFile) {
  Write(u"C:\\ro.txt", "keep");
  EXPECT_EQ(Attributes(u"C:\\ro.txt"), FILE_ATTRIBUTE_ARCHIVE);
  EXPECT_EQ(Attributes(u"C:\\Windows"), FILE_ATTRIBUTE_DIRECTORY);
  ASSERT_TRUE(SetFileAttributesW(u"C:\\ro.txt", FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN));
  // Looked up in another case, since names ignore case. The set replaces the old attributes rather
  // than adding to them: ARCHIVE is gone.
  EXPECT_EQ(Attributes(u"C:\\RO.TXT"), FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN);
  Write(u"C:\\src.txt", "new");
  // `result` holds the finished outcome: the calls run while the table is being built, top to
  // bottom, and are judged together afterwards. Should one wrongly succeed, the rows after it
  // would see a changed file.
  struct Refused {
    const char* what;
    BOOL result;
  };
  const Refused refused[] = {
      {"open for write", Open(u"C:\\ro.txt", GENERIC_WRITE, OPEN_EXISTING) != INVALID_HANDLE_VALUE},
      {"delete", DeleteFileW(u"C:\\ro.txt")},
      {"copy over", CopyFileW(u"C:\\src.txt", u"C:\\ro.txt", FALSE)},
      {"move over", MoveFileExW(u"C:\\src.txt", u"C:\\ro.txt", MOVEFILE_REPLACE_EXISTING)},
  };
  for (const auto& r : refused) EXPECT_FALSE(r.result) << r.what;
  EXPECT_EQ(Read(u"C:\\ro.txt"), "keep");

  // Clearing read-only leaves it hidden: copying a plain file over a hidden one is still refused,
  // and only clearing both lets the copy through (what a driver-file refresh has to do).
  ASSERT_TRUE(SetFileAttributesW(u"C:\\ro.txt", FILE_ATTRIBUTE_HIDDEN));
  EXPECT_FALSE(CopyFileW(u"C:\\src.txt", u"C:\\ro.txt", FALSE));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  ASSERT_TRUE(SetFileAttributesW(u"C:\\ro.txt", FILE_ATTRIBUTE_NORMAL));
  // NORMAL stands for "no other attribute" and is reported when nothing else is set.
  EXPECT_EQ(Attributes(u"C:\\ro.txt"), FILE_ATTRIBUTE_NORMAL);
  EXPECT_TRUE(CopyFileW(u"C:\\src.txt", u"C:\\ro.txt", FALSE));
  EXPECT_EQ(Read(u"C:\\ro.txt"), "new");
  // The copy's target ends up with ARCHIVE, as a freshly written file does, and not with the
  // NORMAL it had before.
  EXPECT_EQ(Attributes(u"C:\\ro.txt"), FILE_ATTRIBUTE_ARCHIVE);
}

TEST_F(FilesTest, CopyFileErrors) {
  Write(u"C:\\a.txt", "A");
  Write(u"C:\\b.txt", "B");
  struct Case {
    const char16_t* from;
    const char16_t* to;
    BOOL fail_if_exists;
    DWORD error;
  };
  // A missing file and a missing folder give different errors on the source side, and a missing
  // target folder is a path error too. "A.TXT" is the source itself in another case, so copying a
  // file onto itself is a sharing violation. A folder is refused as source and as target.
  const Case cases[] = {
      {u"C:\\missing.txt", u"C:\\x.txt", FALSE, ERROR_FILE_NOT_FOUND},
      {u"C:\\nofolder\\a.txt", u"C:\\x.txt", FALSE, ERROR_PATH_NOT_FOUND},
      {u"C:\\a.txt", u"C:\\b.txt", TRUE, ERROR_FILE_EXISTS},
      {u"C:\\a.txt", u"C:\\nofolder\\a.txt", FALSE, ERROR_PATH_NOT_FOUND},
      {u"C:\\a.txt", u"C:\\A.TXT", FALSE, ERROR_SHARING_VIOLATION},
      {u"C:\\Windows", u"C:\\x.txt", FALSE, ERROR_ACCESS_DENIED},
      {u"C:\\a.txt", u"C:\\Windows", FALSE, ERROR_ACCESS_DENIED},
  };
  for (const auto& c : cases) {
    EXPECT_FALSE(CopyFileW(c.from, c.to, c.fail_if_exists));
    // The target name is narrowed character by character for the failure message, which works
    // because the names are plain ASCII.
    EXPECT_EQ(GetLastError(), c.error) << std::string(c.to, c.to + std::char_traits<char16_t>::length(c.to));
  }
  // The refused copies must have left the existing target untouched.
  EXPECT_EQ(Read(u"C:\\b.txt"), "B");
  ASSERT_TRUE(CopyFileW(u"C:\\a.txt", u"C:\\b.txt", FALSE));
  EXPECT_EQ(Read(u"C:\\b.txt"), "A");
  // `fail_if_exists` does no harm when the target is new.
  ASSERT_TRUE(CopyFileW(u"C:\\a.txt", u"C:\\c.txt", TRUE));
  EXPECT_EQ(Read(u"C:\\a.txt"), "A");  // the source stays
}

TEST_F(FilesTest, MoveFileExReplacesOnlyWhenAskedAndAcrossDrivesOnlyByCopy) {
  // A drive exists when its folder does: creating "d" under the machine's root gives the machine a
  // D: drive.
  std::filesystem::create_directory(machine_->root() / "d");
  Write(u"C:\\a.txt", "A");
  Write(u"C:\\b.txt", "B");
  EXPECT_FALSE(MoveFileExW(u"C:\\missing.txt", u"C:\\x.txt", 0));
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  // Without MOVEFILE_REPLACE_EXISTING an existing target stops the move, and both files must
  // survive for the replacing move below.
  EXPECT_FALSE(MoveFileExW(u"C:\\a.txt", u"C:\\b.txt", 0));
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  ASSERT_TRUE(MoveFileExW(u"C:\\a.txt", u"C:\\b.txt", MOVEFILE_REPLACE_EXISTING));
  EXPECT_EQ(Read(u"C:\\b.txt"), "A");
  EXPECT_EQ(Attributes(u"C:\\a.txt"), INVALID_FILE_ATTRIBUTES);

  // A plain move is a rename, which cannot cross drives; MOVEFILE_COPY_ALLOWED turns it into a
  // copy followed by removal of the source.
  EXPECT_FALSE(MoveFileExW(u"C:\\b.txt", u"D:\\b.txt", 0));
  EXPECT_EQ(GetLastError(), ERROR_NOT_SAME_DEVICE);
  ASSERT_TRUE(MoveFileExW(u"C:\\b.txt", u"D:\\b.txt", MOVEFILE_COPY_ALLOWED));
  EXPECT_EQ(Read(u"D:\\b.txt"), "A");
  EXPECT_EQ(Attributes(u"C:\\b.txt"), INVALID_FILE_ATTRIBUTES);

  // A change of case only renames; a folder moves with what it holds (and its attributes), but
  // not into itself.
  ASSERT_TRUE(MoveFileExW(u"D:\\b.txt", u"D:\\B.TXT", 0));
  // Looks at the host's own name, because the simulated calls ignore case and would find the file
  // under either spelling.
  EXPECT_TRUE(std::filesystem::exists(machine_->root() / "d" / "B.TXT"));
  ASSERT_TRUE(CreateDirectoryW(u"C:\\dir", nullptr));
  Write(u"C:\\dir\\inner.txt", "I");
  ASSERT_TRUE(SetFileAttributesW(u"C:\\dir\\inner.txt", FILE_ATTRIBUTE_HIDDEN));
  // The target lies inside the folder being moved, so the move is refused and the folder stays
  // where it is for the next one.
  EXPECT_FALSE(MoveFileExW(u"C:\\dir", u"C:\\dir\\sub", 0));
  EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
  ASSERT_TRUE(MoveFileExW(u"C:\\dir", u"C:\\moved", 0));
  EXPECT_EQ(Read(u"C:\\moved\\inner.txt"), "I");
  EXPECT_EQ(Attributes(u"C:\\moved\\inner.txt"), FILE_ATTRIBUTE_HIDDEN);
  // MOVEFILE_COPY_ALLOWED helps files only; a folder still cannot change drives.
  EXPECT_FALSE(MoveFileExW(u"C:\\moved", u"D:\\moved", MOVEFILE_COPY_ALLOWED));
  EXPECT_EQ(GetLastError(), ERROR_NOT_SAME_DEVICE);
  // A null target means "delete at restart" and so makes sense only with
  // MOVEFILE_DELAY_UNTIL_REBOOT.
  EXPECT_FALSE(MoveFileExW(u"C:\\moved", nullptr, 0));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST_F(FilesTest, DelayUntilRebootIsRecordedAndSavedNotDone) {
  Write(u"C:\\Windows\\old.sys", "old");
  // Written with a lower-case drive and forward slashes to show what gets recorded:
  // "c:/windows/old.sys" becomes "C:\windows\old.sys". The drive letter and separators are
  // normalised, the case of the other parts is kept.
  ASSERT_TRUE(MoveFileExW(u"c:/windows/old.sys", u"C:\\Windows\\new.sys",
                          MOVEFILE_DELAY_UNTIL_REBOOT | MOVEFILE_REPLACE_EXISTING));
  // stale.sys was never created; a delayed delete is recorded all the same.
  ASSERT_TRUE(MoveFileExW(u"C:\\Windows\\stale.sys", nullptr, MOVEFILE_DELAY_UNTIL_REBOOT));
  // A delayed move cannot also be a copying one. The list below has two entries, so the refused
  // call must not add a third.
  EXPECT_FALSE(MoveFileExW(u"C:\\a", u"C:\\b", MOVEFILE_DELAY_UNTIL_REBOOT | MOVEFILE_COPY_ALLOWED));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(Read(u"C:\\Windows\\old.sys"), "old");  // nothing moves before the restart
  // In call order, each with its source, target and replace flag; an empty target is how a delete
  // is recorded.
  const std::vector<PendingRename> expected = {
      {u"C:\\windows\\old.sys", u"C:\\Windows\\new.sys", true},
      {u"C:\\Windows\\stale.sys", u"", false},
  };
  EXPECT_EQ(machine_->sim_files().PendingRenames(), expected);

  std::string err;
  ASSERT_TRUE(machine_->Save(&err)) << err;
  // A second machine built from the same root folder, so the list it returns can only have come
  // from the saved profile.
  auto loaded = Machine::Load(machine_->root(), &err);
  ASSERT_TRUE(loaded) << err;
  EXPECT_EQ(loaded->sim_files().PendingRenames(), expected);
}

TEST_F(FilesTest, DeleteAndFolderErrors) {
  Write(u"C:\\f.txt", "f");
  ASSERT_TRUE(CreateDirectoryW(u"C:\\d", nullptr));
  Write(u"C:\\d\\x.txt", "x");
  // The calls are stored as functions and run one by one in the loop, so each row's last error can
  // be read straight after its own call.
  struct Case {
    const char* what;
    std::function<BOOL()> call;
    DWORD error;
  };
  const Case cases[] = {
      {"delete missing", [] { return DeleteFileW(u"C:\\nope.txt"); }, ERROR_FILE_NOT_FOUND},
      {"delete in missing folder", [] { return DeleteFileW(u"C:\\nope\\x.txt"); }, ERROR_PATH_NOT_FOUND},
      {"delete a folder", [] { return DeleteFileW(u"C:\\d"); }, ERROR_ACCESS_DENIED},
      {"create existing folder", [] { return CreateDirectoryW(u"C:\\D", nullptr); }, ERROR_ALREADY_EXISTS},
      {"create over a file", [] { return CreateDirectoryW(u"C:\\f.txt", nullptr); }, ERROR_ALREADY_EXISTS},
      {"create without parent", [] { return CreateDirectoryW(u"C:\\a\\b", nullptr); }, ERROR_PATH_NOT_FOUND},
      {"remove non-empty", [] { return RemoveDirectoryW(u"C:\\d"); }, ERROR_DIR_NOT_EMPTY},
      {"remove a file", [] { return RemoveDirectoryW(u"C:\\f.txt"); }, ERROR_DIRECTORY},
      {"remove missing", [] { return RemoveDirectoryW(u"C:\\nope"); }, ERROR_FILE_NOT_FOUND},
      {"remove the root", [] { return RemoveDirectoryW(u"C:\\"); }, ERROR_ACCESS_DENIED},
  };
  for (const auto& c : cases) {
    // Cleared so that an error left by the previous row cannot pass for this row's.
    SetLastError(0);
    EXPECT_FALSE(c.call()) << c.what;
    EXPECT_EQ(GetLastError(), c.error) << c.what;
  }
  // The folder has to be emptied before it can be removed. That these calls work also shows that
  // the refused ones above left the file and folders in place.
  ASSERT_TRUE(DeleteFileW(u"C:\\D\\X.TXT"));
  EXPECT_TRUE(RemoveDirectoryW(u"C:\\d"));
  EXPECT_TRUE(DeleteFileW(u"C:\\f.txt"));
}

TEST_F(FilesTest, FindFirstFileMatchesWildcardsInNtfsOrder) {
  ASSERT_TRUE(CreateDirectoryW(u"C:\\list", nullptr));
  for (const char16_t* name : {u"C:\\list\\b.TXT", u"C:\\list\\a.txt", u"C:\\list\\ab", u"C:\\list\\c.log"})
    Write(name, "x");
  ASSERT_TRUE(CreateDirectoryW(u"C:\\list\\sub", nullptr));
  // Returns the listed names in order, or a single "error N" entry when the search cannot start. N
  // is made by adding the code to '0', which reads correctly only for codes 0 to 9; the two
  // expected here are 2 (file not found) and 3 (path not found).
  auto list = [](const std::u16string& pattern) {
    std::vector<std::u16string> names;
    WIN32_FIND_DATAW data{};
    HANDLE h = FindFirstFileW(pattern.c_str(), &data);
    if (h == INVALID_HANDLE_VALUE) {
      names.push_back(u"error " + std::u16string(1, static_cast<char16_t>(u'0' + GetLastError())));
      return names;
    }
    // FindFirstFileW has already filled `data` with the first entry, so it is stored before
    // FindNextFileW is asked for more.
    do names.push_back(data.cFileName);
    while (FindNextFileW(h, &data));
    // Tells a listing that reached its end from one that broke off with another error.
    EXPECT_EQ(GetLastError(), ERROR_NO_MORE_FILES);
    EXPECT_TRUE(FindClose(h));
    return names;
  };
  using V = std::vector<std::u16string>;
  // The order ignores case, so "b.TXT" sits between "ab" and "c.log"; "a.txt" precedes "ab"
  // because '.' sorts before 'b'.
  EXPECT_EQ(list(u"C:\\list\\*"), (V{u".", u"..", u"a.txt", u"ab", u"b.TXT", u"c.log", u"sub"}));
  // "*.*" also matches names without a dot, such as "ab" and "sub".
  EXPECT_EQ(list(u"C:\\list\\*.*"), (V{u".", u"..", u"a.txt", u"ab", u"b.TXT", u"c.log", u"sub"}));
  EXPECT_EQ(list(u"C:\\LIST\\*.txt"), (V{u"a.txt", u"b.TXT"}));
  // "?" stands for one character here, so "ab" matches and "b.TXT" does not.
  EXPECT_EQ(list(u"C:\\list\\?b"), (V{u"ab"}));
  EXPECT_EQ(list(u"C:\\list\\a*"), (V{u"a.txt", u"ab"}));
  // For "c.log" the star takes "c.l", then comes the "o", and "?" takes the "g".
  EXPECT_EQ(list(u"C:\\list\\*o?"), (V{u"c.log"}));
  EXPECT_EQ(list(u"C:\\list\\A.TXT"), (V{u"a.txt"}));  // no wildcard: the entry itself
  EXPECT_EQ(list(u"C:\\list\\z*"), (V{u"error 2"}));
  EXPECT_EQ(list(u"C:\\nofolder\\*"), (V{u"error 3"}));
  // A drive root lists no "." and "..".
  const V root = list(u"C:\\*");
  // An ASSERT, since front() on an empty vector is undefined behaviour.
  ASSERT_FALSE(root.empty());
  EXPECT_NE(root.front(), u".");

  WIN32_FIND_DATAW data{};
  HANDLE h = FindFirstFileW(u"C:\\list\\sub", &data);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  EXPECT_EQ(data.dwFileAttributes, FILE_ATTRIBUTE_DIRECTORY);
  EXPECT_TRUE(FindClose(h));
  // The first close removed the handle from the table, so the second finds nothing.
  EXPECT_FALSE(FindClose(h));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_EQ(machine_->handles().OpenCount(), 0u);
}

TEST_F(FilesTest, DevicePathsReachOnlyRegisteredDevices) {
  // Adds nothing to FileObject: the test needs just an object whose identity it can compare.
  class Device : public FileObject {};
  EXPECT_EQ(Open(u"\\\\.\\Global\\RKKSP", GENERIC_READ | GENERIC_WRITE, OPEN_EXISTING, FILE_SHARE_READ),
            INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  auto device = std::make_shared<Device>();
  int opens = 0;
  // The opener captures `opens` and `device` by reference, so it must not be called once this test
  // body has ended; registering null below removes it. It refuses by setting `*error` and
  // returning null, and that code becomes the caller's last error.
  RegisterDeviceOpener(u"RKKSP", [&](const FileOpenRequest& r, DWORD* error) -> std::shared_ptr<KernelObject> {
    ++opens;
    if (!(r.access & GENERIC_WRITE)) {
      *error = ERROR_ACCESS_DENIED;
      return nullptr;
    }
    return device;
  });
  // The device name matches regardless of case, with or without the "Global\" part.
  HANDLE h = Open(u"\\\\.\\Global\\rkksp", GENERIC_READ | GENERIC_WRITE, OPEN_EXISTING, FILE_SHARE_READ);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  EXPECT_EQ(machine_->handles().Get(h), device);
  CloseHandle(h);
  h = Open(u"\\\\.\\RKKSP", GENERIC_READ | GENERIC_WRITE, OPEN_EXISTING);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  CloseHandle(h);
  EXPECT_EQ(Open(u"\\\\.\\RKKSP", GENERIC_READ, OPEN_EXISTING), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  // Two successful opens and the refused one. The open made before registration did not reach the
  // opener.
  EXPECT_EQ(opens, 3);
  RegisterDeviceOpener(u"RKKSP", nullptr);
  EXPECT_EQ(Open(u"\\\\.\\RKKSP", GENERIC_READ | GENERIC_WRITE, OPEN_EXISTING), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

TEST_F(FilesTest, FullPathsAndDrives) {
  char16_t buf[MAX_PATH];
  LPWSTR file = nullptr;
  // Relative texts resolve against the current directory, System32 by default.
  const std::u16string expected = u"C:\\Windows\\system32\\drivers\\x.sys";
  // The result counts the characters without the terminator, and `file` points into `buf`, so it
  // is valid only until the next call reuses the buffer.
  EXPECT_EQ(GetFullPathNameW(u"drivers\\x.sys", MAX_PATH, buf, &file), expected.size());
  EXPECT_EQ(std::u16string(buf), expected);
  EXPECT_EQ(std::u16string(file), u"x.sys");
  // "b\.." cancels out and slashes become backslashes: "C:\a\c\", 7 characters. The trailing
  // backslash leaves no last component, hence the null `file`.
  EXPECT_EQ(GetFullPathNameW(u"C:/a/b/../c/", MAX_PATH, buf, &file), 7u);
  EXPECT_EQ(std::u16string(buf), u"C:\\a\\c\\");
  EXPECT_EQ(file, nullptr);
  // "C:\abc" has 6 characters and needs 7 with its terminator; a buffer of 4 gets that size back
  // instead of text.
  EXPECT_EQ(GetFullPathNameW(u"C:\\abc", 4, buf, nullptr), 7u);  // too small: the size needed
  EXPECT_EQ(GetFullPathNameW(u"C:\\..", MAX_PATH, buf, nullptr), 0u);
  EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);

  EXPECT_EQ(GetLongPathNameW(u"C:\\WINDOWS", buf, MAX_PATH), 10u);
  EXPECT_EQ(std::u16string(buf), u"C:\\WINDOWS");
  EXPECT_EQ(GetLongPathNameW(u"C:\\missing", buf, MAX_PATH), 0u);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);

  std::filesystem::create_directory(machine_->root() / "d");
  // Two drives of four units each, "C:\" plus its NUL and "D:\" plus its NUL, make 8; the closing
  // NUL is not counted.
  EXPECT_EQ(GetLogicalDriveStringsW(MAX_PATH, buf), 8u);
  // The length is given explicitly because the text contains NULs, at which an ordinary string
  // construction would stop.
  EXPECT_EQ(std::u16string(buf, 8), std::u16string(u"C:\\\0D:\\\0", 8));
  // Too small a buffer returns the full need, the 8 units plus the closing NUL.
  EXPECT_EQ(GetLogicalDriveStringsW(3, buf), 9u);
  // "\Device\HarddiskVolume2" has 23 characters, and unlike the calls above the result includes
  // both closing NULs: 25.
  EXPECT_EQ(QueryDosDeviceW(u"d:", buf, MAX_PATH), 25u);
  EXPECT_EQ(std::u16string(buf), u"\\Device\\HarddiskVolume2");
  EXPECT_EQ(QueryDosDeviceW(u"E:", buf, MAX_PATH), 0u);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(QueryDosDeviceW(u"C:", buf, 5), 0u);
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
}

TEST_F(FilesTest, ProfileRoundTripOfTheFilesSection) {
  SimFileSystem& sim = machine_->sim_files();
  // Given without a trailing backslash; it reads back with one further down.
  ASSERT_TRUE(sim.SetKnownFolder(KnownFolder::kProgramFolder, u"D:\\Apps\\Varnholt"));
  // A known folder must be a full path, and the refused value must not disturb the profile saved
  // later.
  ASSERT_FALSE(sim.SetKnownFolder(KnownFolder::kWindows, u"relative\\windows"));
  sim.SetUserName(u"Erika");
  // Holds a character outside ASCII, so the save and load must carry the text through the
  // profile's encoding intact.
  const std::u16string value = u"x\u00e9y";
  ASSERT_EQ(sim.SetVariable(u"Custom", &value), ERROR_SUCCESS);
  // A null value removes the variable. The removal has to be saved as well, which the lookup of
  // "tmp" on the loaded machine checks.
  ASSERT_EQ(sim.SetVariable(u"TMP", nullptr), ERROR_SUCCESS);
  Write(u"C:\\attr.txt", "a");
  ASSERT_TRUE(SetFileAttributesW(u"C:\\attr.txt", FILE_ATTRIBUTE_READONLY));
  ASSERT_TRUE(MoveFileExW(u"C:\\attr.txt", nullptr, MOVEFILE_DELAY_UNTIL_REBOOT));

  std::string err;
  ASSERT_TRUE(machine_->Save(&err)) << err;
  auto loaded = Machine::Load(machine_->root(), &err);
  ASSERT_TRUE(loaded) << err;
  // Compares the two profiles as a whole, which covers settings that the single checks below do
  // not name.
  EXPECT_EQ(loaded->ProfileText(), machine_->ProfileText());
  std::u16string text;
  ASSERT_EQ(loaded->files().GetKnownFolder(KnownFolder::kProgramFolder, &text), ERROR_SUCCESS);
  EXPECT_EQ(text, u"D:\\Apps\\Varnholt\\");
  ASSERT_EQ(loaded->files().GetKnownFolder(KnownFolder::kAppData, &text), ERROR_SUCCESS);
  // The user name set above appears inside this path, though the folder itself was not set.
  EXPECT_EQ(text, u"C:\\Users\\Erika\\AppData\\Roaming");
  ASSERT_EQ(loaded->files().GetVariable(u"CUSTOM", &text), ERROR_SUCCESS);
  EXPECT_EQ(text, value);
  EXPECT_EQ(loaded->files().GetVariable(u"tmp", &text), ERROR_ENVVAR_NOT_FOUND);
  WIN32_FILE_ATTRIBUTE_DATA data{};
  ASSERT_EQ(loaded->files().GetAttributes(u"C:\\ATTR.TXT", &data), ERROR_SUCCESS);
  EXPECT_EQ(data.dwFileAttributes, FILE_ATTRIBUTE_READONLY);
  EXPECT_EQ(loaded->sim_files().PendingRenames().size(), 1u);
}

TEST_F(FilesTest, MalformedFilesSectionsAreReported) {
  // In these raw strings the doubled backslash belongs to the JSON, so "C:\\x" there means C:\x.
  // The rows cover a relative folder, a path climbing above the root, an unknown key, a variable
  // name containing "=", a rename without its source, a value of the wrong type and a user name
  // with a backslash.
  const char* bad[] = {
      R"({"files": {"windows": "relative"}})",
      R"({"files": {"windows": "C:\\..\\escape"}})",
      R"({"files": {"no_such_key": "C:\\x"}})",
      R"({"files": {"environment": {"A=B": "x"}}})",
      R"({"files": {"pending_renames": [{"to": "C:\\x"}]}})",
      R"({"files": {"file_metadata": "not a list"}})",
      R"({"files": {"user_name": "a\\b"}})",
  };
  for (const char* text : bad) {
    // The stream is a temporary, destroyed at the end of this statement, so the text is flushed
    // and the file closed before Load reads it.
    std::ofstream(machine_->root() / "machine.json", std::ios::trunc) << text;
    std::string err;
    EXPECT_FALSE(Machine::Load(machine_->root(), &err)) << text;
    EXPECT_NE(err.find("files"), std::string::npos) << err;
  }
}

// A test that needs one call to fail wraps the simulation and overrides just that call.
TEST_F(FilesTest, AWrapperFaultsOneCallAndForwardsTheRest) {
  // Inherits the wrapper's constructor and its forwarding, so CopyFile alone differs. The code it
  // returns is what CopyFileW reports as the last error.
  struct FailingCopy : FileSystemWrapper {
    using FileSystemWrapper::FileSystemWrapper;
    DWORD CopyFile(const std::u16string&, const std::u16string&, bool) override { return ERROR_ACCESS_DENIED; }
  } wrapper(machine_->sim_files());
  // The machine is handed the address of a local object, so the override must be taken off again
  // before `wrapper` goes out of scope.
  machine_->set_files_override(&wrapper);
  Write(u"C:\\a.txt", "A");
  EXPECT_FALSE(CopyFileW(u"C:\\a.txt", u"C:\\b.txt", FALSE));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_EQ(Read(u"C:\\a.txt"), "A");
  machine_->set_files_override(nullptr);
  // The same copy now succeeds, which pins the earlier failure on the wrapper and not on the
  // files.
  EXPECT_TRUE(CopyFileW(u"C:\\a.txt", u"C:\\b.txt", FALSE));
}

TEST_F(FilesTest, ConcurrentCallsFromManyThreads) {
  ASSERT_TRUE(CreateDirectoryW(u"C:\\busy", nullptr));
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 50; ++i) {
        const std::u16string name = u"C:\\busy\\f" + std::u16string(1, static_cast<char16_t>(u'a' + t)) + u".txt";
        HANDLE h = Open(name, GENERIC_WRITE, CREATE_ALWAYS, FILE_SHARE_READ | FILE_SHARE_DELETE);
        DWORD done = 0;
        if (h == INVALID_HANDLE_VALUE || !WriteFile(h, "x", 1, &done, nullptr)) ++failures;
        CloseHandle(h);
        // Queries walk the folders without the state lock while the others create, mark and
        // delete their files: each thread's own file is always there, with the mark it set.
        if (!SetFileAttributesW(name.c_str(), FILE_ATTRIBUTE_HIDDEN)) ++failures;
        if (GetFileAttributesW(name.c_str()) != FILE_ATTRIBUTE_HIDDEN) ++failures;
        if (GetFileAttributesW(u"C:\\BUSY\\FA.TXT") == INVALID_FILE_ATTRIBUTES && GetLastError() != ERROR_FILE_NOT_FOUND)
          ++failures;
        WIN32_FIND_DATAW data{};
        HANDLE f = FindFirstFileW(u"C:\\busy\\*", &data);
        if (f == INVALID_HANDLE_VALUE) ++failures;
        else FindClose(f);
        if (!DeleteFileW(name.c_str())) ++failures;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(machine_->handles().OpenCount(), 0u);
}

}  // namespace
}  // namespace win
