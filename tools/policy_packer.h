// The policy packer: seals a policy source (UTF-8 XML) into the enciphered container that the
// engine's policy loader reads through Sealwick::Decrypt.
#pragma once

#include <filesystem>
#include <string>

#include "platform/libs/sealwick/sealed_container.h"

// Seals the bytes of `source` with `key` into `target` (written to a temporary file and renamed,
// so a failed run leaves no half-written policy). False with `*error` set when the source cannot
// be read, is empty, or the target cannot be written.
bool PackPolicyFile(const std::filesystem::path& source, const std::filesystem::path& target,
                    const sealwick::Key& key, std::string* error);
