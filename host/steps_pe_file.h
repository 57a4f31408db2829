// The PE-file family: {"pe_file": {"to": PATH, "file_version": TEXT, "original_filename": TEXT,
// "pad": N}}, a set-up line that writes a small PE32 image with a version resource (its
// "FileVersion" and "OriginalFilename" texts, and `pad` characters of "Comments" to change its
// size) into the machine before the engine loads.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace host {

struct PeFileRequest {
  std::u16string to;
  std::u16string file_version;
  std::u16string original_filename;
  std::uint32_t pad = 0;
  std::string where;
};

// Writes each image; false with `*error` naming the line when one cannot be written.
bool WritePeFiles(const std::vector<PeFileRequest>& files, std::string* error);

}  // namespace host
