// Two folder questions of the engine: which user profile folders the machine has, and whether a
// path lies in the folder of the other antivirus product installed beside this one.
#pragma once

#include <mutex>
#include <string>
#include <vector>

// Appends "<root>Users\<name>" (or "<root>Documents and Settings\<name>" on XP and Server 2003)
// for each profile folder, at most 20, in listing order; "." and ".." are no profiles and are
// skipped. 1 when at least one folder was listed; 0 on other Windows versions or when the
// Windows folder's drive cannot be read.
int ListUserProfileFolders(std::vector<std::u16string>* folders);

// True when `path` lies in the other product's folder: it begins (any case) with the REG_SZ
// "ProgramPath" of HKLM\SOFTWARE\Corvanne\antivirus, read on the first call and kept for the
// process, and a backslash or the end follows the folder, so that a look-alike such as
// "...\antivirus-tools" is not inside "...\antivirus". An unset or empty folder holds nothing.
bool IsInOtherAntivirusFolder(const std::u16string& path);

// The folder read once and the test above, as an object so that tests can read afresh.
class OtherAntivirusFolder {
 public:
  bool Contains(const std::u16string& path);

 private:
  std::once_flag once_;
  std::u16string folder_;
};

// Test hook: the next IsInOtherAntivirusFolder reads the current machine's value again. Only
// while no other thread asks.
void ForgetOtherAntivirusFolder();
