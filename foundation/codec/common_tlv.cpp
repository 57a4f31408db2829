#include "foundation/codec/common_tlv.h"

#include <cstring>
#include <new>
#include <vector>

namespace {

void PutU16(std::uint8_t* p, std::uint32_t v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
}

void PutU32(std::uint8_t* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

}  // namespace

CommonTlv::~CommonTlv() {
  Reset();
  type_ = 0;
}

void CommonTlv::Reset() {
  delete[] value_;
  value_ = nullptr;
  length_ = 0;
}

int CommonTlv::Store(std::uint32_t size, const std::uint8_t* bytes) {
  Reset();
  if (size == 0 || size > kCommonTlvMaxLength) return 0;
  value_ = new (std::nothrow) std::uint8_t[size];
  if (value_ == nullptr) return 0;
  std::memcpy(value_, bytes, size);
  length_ = static_cast<std::uint16_t>(size);
  return 1;
}

int CommonTlv::SetBytes(std::uint32_t size, const void* bytes) {
  if (bytes == nullptr) {
    Reset();
    return 0;
  }
  return Store(size, static_cast<const std::uint8_t*>(bytes));
}

int CommonTlv::SetWString(const std::u16string& text) {
  if (text.empty()) {
    Reset();
    return 1;
  }
  if (text.size() > kCommonTlvMaxLength / 2) {
    Reset();
    return 0;
  }
  std::vector<std::uint8_t> bytes(text.size() * 2);
  for (std::size_t i = 0; i < text.size(); ++i) PutU16(bytes.data() + 2 * i, text[i]);
  return Store(static_cast<std::uint32_t>(bytes.size()), bytes.data());
}

int CommonTlv::SetU32(std::uint32_t value) {
  std::uint8_t bytes[4];
  PutU32(bytes, value);
  return Store(4, bytes);
}

int CommonTlv::SetU32Pair(std::uint32_t first, std::uint32_t second) {
  std::uint8_t bytes[8];
  PutU32(bytes, first);
  PutU32(bytes + 4, second);
  return Store(8, bytes);
}

PackCommonTlvMgr::~PackCommonTlvMgr() {
  delete[] buffer_;
  buffer_ = nullptr;
  capacity_ = used_ = count_ = 0;
}

int PackCommonTlvMgr::AddTlv(const CommonTlv& record) {
  if (built_) return 0;
  const std::uint64_t needed = std::uint64_t{used_} + record.length() + 4;
  if (needed + kCommonTlvHeaderBytes > kCommonTlvMaxLength) {
    refused_ = true;
    return 0;
  }
  std::uint32_t capacity = capacity_;
  while (capacity < needed) capacity = capacity == 0 ? 4096 : capacity * 2;
  if (capacity != capacity_) {
    auto* grown = new (std::nothrow) std::uint8_t[capacity]();
    if (grown == nullptr) return 0;
    if (buffer_ != nullptr) std::memcpy(grown, buffer_, used_);
    delete[] buffer_;
    buffer_ = grown;
    capacity_ = capacity;
  }
  std::uint8_t* p = buffer_ + used_;
  PutU16(p, record.type());
  PutU16(p + 2, record.length());
  if (record.length() != 0) std::memcpy(p + 4, record.value(), record.length());
  used_ += 4u + record.length();
  ++count_;
  return 1;
}

std::uint32_t PackCommonTlvMgr::BuildPacket(std::uint16_t kind, std::uint8_t** out, std::uint16_t value) {
  if (out != nullptr) *out = nullptr;
  if (buffer_ == nullptr || refused_ || built_ || out == nullptr) return 0;
  const std::uint32_t total = used_ + kCommonTlvHeaderBytes;  // AddTlv keeps it within 16 bits
  auto* packet = new (std::nothrow) std::uint8_t[total]();
  if (packet == nullptr) return 0;
  PutU16(packet, total);
  PutU16(packet + 2, 1);
  PutU16(packet + 4, kind);
  PutU16(packet + 6, count_);
  PutU16(packet + 8, value);
  std::memcpy(packet + kCommonTlvHeaderBytes, buffer_, used_);
  delete[] buffer_;
  buffer_ = packet;
  capacity_ = used_ = total;
  built_ = true;
  *out = packet;
  return total;
}
