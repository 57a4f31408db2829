/*
 * Turns a policy file's name into text in three steps: it builds the path under the program
 * folder, has Sealwick decrypt the file into a heap buffer, and converts the UTF-8 bytes to
 * UTF-16. A step that fails returns 0 with the reason in `*why`.
 */
#include "policy/policy_file.h"

#include <memory>
#include <vector>

#include "foundation/text/composite_format.h"
#include "foundation/text/format_arg.h"
#include "foundation/text/utf8.h"
#include "platform/libs/sealwick/sealwick.h"
#include "platform/libs/tessel/path_helper.h"
#include "platform/win/last_error.h"

int ReadPolicyFile(const std::u16string& name, std::u16string* out, PolicyReadError* why) {
  PolicyReadError ignored;
  if (why == nullptr) why = &ignored;
  *why = PolicyReadError::kNone;
  const std::u16string folder = fshelper::PathHelper::GetAppFolder();
  if (folder.empty()) {
    *why = PolicyReadError::kNoProgramFolder;
    return 0;
  }
  const KVStringUtils::FormatArg folder_arg = KVStringUtils::FormatArg::Wide(folder.c_str());
  const KVStringUtils::FormatArg name_arg = KVStringUtils::FormatArg::Wide(name.c_str());
  const std::u16string path = KVStringUtils::FormatWString(u"{0}\\antivirus\\{1}", &folder_arg, &name_arg);

  std::uint8_t* buffer = nullptr;
  std::uint32_t size = 0;
  // Cleared first, so that a file-not-found code left by an earlier call cannot turn a failed
  // decryption into kFileMissing.
  win::SetLastError(0);
  if (!Sealwick::Decrypt(path.c_str(), &buffer, &size, 0)) {
    const win::DWORD error = win::GetLastError();
    *why = error == win::ERROR_FILE_NOT_FOUND || error == win::ERROR_PATH_NOT_FOUND ? PolicyReadError::kFileMissing
                                                                                   : PolicyReadError::kUnreadable;
    return 0;
  }
  // The library's buffer is freed with the array form of delete, as its contract says.
  std::unique_ptr<std::uint8_t[]> bytes(buffer);
  const char* text = reinterpret_cast<const char*>(bytes.get());
  // Called twice: without a buffer it only counts the UTF-16 units, then it converts. The vector
  // has one unit more than the count, and assign leaves that one out.
  const std::size_t units = KVStringUtils::Utf8ToUtf16(size, nullptr, 0, text);
  if (units != 0) {
    std::vector<char16_t> wide(units + 1);
    KVStringUtils::Utf8ToUtf16(size, wide.data(), wide.size(), text);
    out->assign(wide.data(), units);
  }
  return 1;
}
