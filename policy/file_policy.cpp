#include "policy/file_policy.h"

#include <cstring>

void EncodeFileMonitorItem(const FileMonitorItem& item, std::uint8_t out[kFileMonitorItemRecordBytes]) {
  std::memset(out, 0, kFileMonitorItemRecordBytes);
  auto put32 = [&](std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
  };
  put32(0, static_cast<std::uint32_t>(item.group));
  put32(4, static_cast<std::uint32_t>(item.id));
  // The path is cut to 259 characters so that the record stays terminated whatever it holds.
  for (std::size_t i = 0; i < 259 && item.path[i]; ++i) {
    out[8 + 2 * i] = static_cast<std::uint8_t>(item.path[i]);
    out[9 + 2 * i] = static_cast<std::uint8_t>(item.path[i] >> 8);
  }
}
