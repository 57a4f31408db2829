// ReadPolicyFile: the decrypted text of one of the product's enciphered policy files in the
// "antivirus" folder of the program folder.
#pragma once

#include <string>

// Why a policy file gave no text.
enum class PolicyReadError {
  kNone = 0,
  kNoProgramFolder,  // the program folder is unknown
  kFileMissing,      // no such file (or folder)
  kUnreadable,       // it could not be read, is no sealed container, is damaged or forged
};

// 1 when "<program folder>\antivirus\<name>" was read and decrypted, else 0 with `*why` set (when
// given). The decrypted bytes are UTF-8; their text up to the first NUL is assigned to `*out`,
// which stays unchanged when they hold no character (the result is still 1).
int ReadPolicyFile(const std::u16string& name, std::u16string* out, PolicyReadError* why = nullptr);
