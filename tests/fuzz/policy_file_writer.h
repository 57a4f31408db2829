// Puts one of the product's enciphered policy files in place for the fuzz targets of the policy
// loaders: "<program folder>\antivirus\<name>" on the target's machine, holding either a
// container as the input gives it or the input sealed with the machine's default key.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/libs/sealwick/sealed_container.h"
#include "policy/policy_file_test_support.h"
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
  Check(policy_testing::PutPolicyFile(name, bytes.data(), bytes.size()), "the policy file cannot be written");
  return true;
}

}  // namespace fuzz
