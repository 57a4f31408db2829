// Test support for the policy loaders: a file put where the engine reads its policy files, the
// program folder's "antivirus" folder on the current machine.
#pragma once

#include <string>
#include <string_view>

#include "platform/win/files_test_support.h"
#include "platform/win/known_folders.h"

namespace policy_testing {

// Writes `bytes` (std::string_view or a byte vector) as "antivirus\<name>" of the program folder,
// creating the folders.
template <class Bytes>
void PutPolicyFolderFile(const std::u16string& name, const Bytes& bytes) {
  const std::u16string folder = win::ProductProgramFolder() + u"antivirus";
  win_testing::CreateMachineFolders(folder);
  win_testing::WriteMachineFile(folder + u"\\" + name, bytes);
}

}  // namespace policy_testing
