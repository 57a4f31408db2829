// The policy packer: seals a policy source (UTF-8 XML) into the enciphered container that the
// engine's policy loader reads through Sealwick::Decrypt.
#pragma once

#include <filesystem>
#include <string>

#include "platform/libs/sealwick/sealed_container.h"

// How the packed text is stored: the source's UTF-8 as it stands (the policy files), or turned
// into UTF-16LE (the web-firewall configuration of the program folder).
enum class PackedText { kUtf8, kUtf16Le };

// Seals the bytes of `source` with `key` into `target` (written to a temporary file and renamed,
// so a failed run leaves no half-written policy). False with `*error` set when the source cannot
// be read, is empty, or the target cannot be written.
bool PackPolicyFile(const std::filesystem::path& source, const std::filesystem::path& target,
                    const sealwick::Key& key, std::string* error, PackedText text = PackedText::kUtf8);
