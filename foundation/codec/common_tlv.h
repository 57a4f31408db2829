// Rule packets to the drivers: CommonTlv holds one type-length-value record while it is built,
// PackCommonTlvMgr appends records to a growing buffer and puts the 16-byte packet header in
// front of them. All lengths are 16-bit little-endian fields.
#pragma once

#include <cstdint>
#include <string>

// The largest value a record and the largest packet the 16-bit length fields can describe.
constexpr std::uint32_t kCommonTlvMaxLength = 0xFFFF;
constexpr std::uint32_t kCommonTlvHeaderBytes = 16;

class CommonTlv {
 public:
  CommonTlv() = default;
  virtual ~CommonTlv();
  CommonTlv(const CommonTlv&) = delete;
  CommonTlv& operator=(const CommonTlv&) = delete;

  // Each setter frees the previous value first and answers 1 when the value is stored, 0 when it
  // cannot be (the record then has length 0 and no value).
  // A copy of `size` bytes; 0 for size 0 or a size past the 16-bit length.
  int SetBytes(std::uint32_t size, const void* bytes);
  // The text's UTF-16 units without terminator; an empty text stores no value and answers 1.
  // A text past 32767 units is refused.
  int SetWString(const std::u16string& text);
  int SetU32(std::uint32_t value);
  // Eight bytes: first, then second.
  int SetU32Pair(std::uint32_t first, std::uint32_t second);

  void set_type(std::uint16_t type) { type_ = type; }
  std::uint16_t type() const { return type_; }
  std::uint16_t length() const { return length_; }
  const std::uint8_t* value() const { return value_; }

 private:
  void Reset();
  int Store(std::uint32_t size, const std::uint8_t* bytes);

  std::uint16_t type_ = 0;
  std::uint16_t length_ = 0;
  std::uint8_t* value_ = nullptr;
};

class PackCommonTlvMgr {
 public:
  PackCommonTlvMgr() = default;
  virtual ~PackCommonTlvMgr();
  PackCommonTlvMgr(const PackCommonTlvMgr&) = delete;
  PackCommonTlvMgr& operator=(const PackCommonTlvMgr&) = delete;

  // Appends type, length and value; the capacity starts at 4096 and doubles as needed. 1 when
  // added; 0 when the buffer could not grow or the record would take the packet past 65535
  // bytes — then the record is left out and BuildPacket answers 0, so a cut packet is never sent.
  int AddTlv(const CommonTlv& record);
  // Puts the header {total, 1, kind, count, value, six zeros} in front of the records, stores the
  // packet's address through `out` (the packer keeps owning it) and answers the total length;
  // 0 when no record was added or one was refused.
  std::uint32_t BuildPacket(std::uint16_t kind, std::uint8_t** out, std::uint16_t value);

  const std::uint8_t* buffer() const { return buffer_; }
  std::uint32_t capacity() const { return capacity_; }
  std::uint32_t used() const { return used_; }
  std::uint32_t count() const { return count_; }

 private:
  std::uint8_t* buffer_ = nullptr;
  std::uint32_t capacity_ = 0;
  std::uint32_t used_ = 0;
  std::uint32_t count_ = 0;
  bool refused_ = false;
  bool built_ = false;
};
