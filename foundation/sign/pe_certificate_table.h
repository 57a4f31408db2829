// The guard in front of WinVerifyTrust: a walk over an image's certificate table that refuses
// damaged tables (which have made the trust provider misbehave) and lets everything else through.
#pragma once

#include <cstdint>
#include <string>

#include "platform/win/types.h"

// 1 when the file may go to WinVerifyTrust, 0 when it must not (an empty file, no "MZ" or "PE"
// signature, an unknown optional-header magic, a table ending beyond the file, an entry of length
// 0 or 0xFFFFFFFF or one starting less than 12 bytes before the table's end). Files that cannot
// be read, or tables that are absent or larger than 1 MiB, pass.
int CheckPeCertificateTable(const char16_t* path);

namespace file_facts {

// The security directory entry of the open image (file offset and size of its certificate
// table); false when the file is no PE image or cannot be read.
bool ReadCertificateDirectory(win::HANDLE file, std::uint32_t* offset, std::uint32_t* size);

}  // namespace file_facts
