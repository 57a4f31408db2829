// The records of a URL query: the request that the URL rule handler fills and the 536-byte reply
// that the cloud's answer (or the URL result cache) gives, with the reply's byte codec.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

struct UrlQueryRequest {
  std::array<std::uint8_t, 16> url_digest{};      // MD5 of the URL's UTF-8 text
  std::array<std::uint8_t, 16> process_digest{};  // MD5 of the acting process's file, or zero
  const char16_t* url = nullptr;                  // not owned
  std::uint32_t address = 0;                      // IPv4 as inet_addr gives it; 0 for none
  std::uint32_t reserved[2] = {};
  std::int64_t query_time = 0;                    // seconds since 1970, set before a cloud query
};

struct UrlQueryReply {
  static constexpr std::size_t kTextUnits = 260;
  std::uint32_t sequence = 0;
  std::int32_t level = 0;  // 3: an answer that is not cached
  std::int32_t type = 0;   // 1 allow, 2 block, 3 by level, 4 allow with a tip, 5 block with a tip
  std::int32_t value = 0;
  std::array<char16_t, kTextUnits> text{};  // zero-terminated
};

// The reply's wire form: four little-endian 32-bit words (sequence, level, type, value), then
// the text as 260 UTF-16LE units.
inline constexpr std::size_t kUrlQueryReplySize = 536;

void EncodeUrlQueryReply(const UrlQueryReply& reply, std::uint8_t out[kUrlQueryReplySize]);
// False when fewer than 536 bytes are given. The text is cut at its 260th unit, so it is always
// terminated.
bool DecodeUrlQueryReply(const std::uint8_t* data, std::size_t size, UrlQueryReply* reply);
