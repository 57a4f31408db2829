// Puts one of the product's enciphered policy files in place for the fuzz targets of the policy
// loaders: "<program folder>\antivirus\<name>" on the target's machine, holding either a
// container as the input gives it or the input sealed with the machine's default key.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/libs/sealwick/sealed_container.h"
#include "platform/win/files.h"
#include "platform/win/handles.h"
#include "platform/win/known_folders.h"
#include "tests/fuzz/fuzz_support.h"

namespace fuzz {

// Writes the policy file `name`. The first byte of the input picks what the rest is: 0 a
// container file as it stands (the container's own checks), anything else the plain text that
// is sealed here (the reader behind a valid seal). False for an empty input.
inline bool WritePolicyFile(const std::u16string& name, const std::uint8_t* data, std::size_t size) {
  if (size == 0) return false;
  std::vector<std::uint8_t> bytes(data + 1, data + size);
  if (data[0] != 0) {
    std::vector<std::uint8_t> sealed;
    // A fixed nonce keeps every run of one input the same.
    sealwick::Nonce nonce{};
    Check(sealwick::Seal(bytes, sealwick::DefaultKey(), nonce, &sealed), "sealing failed");
    bytes = std::move(sealed);
  }
  const std::u16string folder = win::ProductProgramFolder() + u"antivirus";
  for (std::size_t i = 0; i <= folder.size(); ++i) {
    if (i == folder.size() || folder[i] == u'\\') win::CreateDirectoryW(folder.substr(0, i).c_str(), nullptr);
  }
  const std::u16string path = folder + u"\\" + name;
  win::HANDLE h = win::CreateFileW(path.c_str(), win::GENERIC_WRITE, 0, nullptr, win::CREATE_ALWAYS,
                                   win::FILE_ATTRIBUTE_NORMAL, nullptr);
  Check(h != win::INVALID_HANDLE_VALUE, "the policy file cannot be written");
  win::DWORD written = 0;
  win::WriteFile(h, bytes.data(), static_cast<win::DWORD>(bytes.size()), &written, nullptr);
  win::CloseHandle(h);
  return true;
}

}  // namespace fuzz
