// Reads another process's command line, window title and current folder from a copy of its
// process parameter block (the 64-bit block on the WOW64 road, the 32-bit one otherwise).
#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include "platform/win/types.h"

class ProcessParamsReader {
 public:
  // The largest text a getter copies: 259 units, so that it and its terminator fill the
  // 520-byte buffer callers give.
  static constexpr std::uint32_t kMaxTextBytes = 518;

  ProcessParamsReader() = default;
  ProcessParamsReader(const ProcessParamsReader&) = delete;
  ProcessParamsReader& operator=(const ProcessParamsReader&) = delete;
  ~ProcessParamsReader();

  // Opens the process and copies its parameter block; string addresses of a block that was not
  // normalised (offsets from the block) are made absolute. 1, or 0 when the process, its PEB or
  // its block cannot be read, or when the entry points of this road are missing.
  int Open(std::uint32_t process_id);
  // Copy that text into `buffer` (at least 520 bytes), terminated, and its byte count into
  // `*bytes`. 1, or 0 when nothing is open, the recorded length is odd or above 518, or the text
  // cannot be read.
  int GetCommandLine(char16_t* buffer, std::uint32_t* bytes);
  int GetWindowTitle(char16_t* buffer, std::uint32_t* bytes);
  int GetCurrentDirectory(char16_t* buffer, std::uint32_t* bytes);

 private:
  int ReadText(std::size_t offset32, std::size_t offset64, char16_t* buffer, std::uint32_t* bytes);
  void Close();

  win::HANDLE process_ = nullptr;
  std::unique_ptr<std::array<std::uint8_t, 144>> block32_;
  std::unique_ptr<std::array<std::uint8_t, 240>> block64_;
};
