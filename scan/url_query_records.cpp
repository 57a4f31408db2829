/*
 * Converts a URL reply to and from its fixed byte layout, one byte at a time, so the result does
 * not depend on the host's byte order or struct padding.
 */
#include "scan/url_query_records.h"

namespace {

void PutLittle32(std::uint8_t* at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<std::uint8_t>(v >> (8 * i));
}
std::uint32_t GetLittle32(const std::uint8_t* at) {
  return std::uint32_t{at[0]} | (std::uint32_t{at[1]} << 8) | (std::uint32_t{at[2]} << 16) |
         (std::uint32_t{at[3]} << 24);
}

}  // namespace

// The text starts at byte 16, so its last unit, 259, fills bytes 534 and 535. Negative numbers go
// through unsigned words: -1 is written as FF FF FF FF.
void EncodeUrlQueryReply(const UrlQueryReply& reply, std::uint8_t out[kUrlQueryReplySize]) {
  PutLittle32(out, reply.sequence);
  PutLittle32(out + 4, static_cast<std::uint32_t>(reply.level));
  PutLittle32(out + 8, static_cast<std::uint32_t>(reply.type));
  PutLittle32(out + 12, static_cast<std::uint32_t>(reply.value));
  for (std::size_t i = 0; i < UrlQueryReply::kTextUnits; ++i) {
    out[16 + 2 * i] = static_cast<std::uint8_t>(reply.text[i]);
    out[17 + 2 * i] = static_cast<std::uint8_t>(reply.text[i] >> 8);
  }
}

bool DecodeUrlQueryReply(const std::uint8_t* data, std::size_t size, UrlQueryReply* reply) {
  if (data == nullptr || size < kUrlQueryReplySize) return false;
  reply->sequence = GetLittle32(data);
  reply->level = static_cast<std::int32_t>(GetLittle32(data + 4));
  reply->type = static_cast<std::int32_t>(GetLittle32(data + 8));
  reply->value = static_cast<std::int32_t>(GetLittle32(data + 12));
  for (std::size_t i = 0; i < UrlQueryReply::kTextUnits; ++i) {
    reply->text[i] = static_cast<char16_t>(data[16 + 2 * i] | (data[17 + 2 * i] << 8));
  }
  // Overwrites the last unit even if the sender filled it, leaving at most 259 characters of text.
  reply->text[UrlQueryReply::kTextUnits - 1] = 0;
  return true;
}
