// The tagged field lists of the cloud packets and of the records that rule handlers pack: items
// of {u16 tag, u16 length, value}, big-endian, one after another without gaps. CDataPackHelper
// writes such a list into a buffer that grows by doubling, and reads one item at a time from a
// received buffer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

// One item in memory; the value is owned by the item.
struct DataPackTlv {
  std::uint16_t tag = 0;
  std::uint16_t length = 0;
  std::unique_ptr<std::uint8_t[]> value;
};

class CDataPackHelper {
 public:
  // The largest value an item can carry: its length field is 16 bits.
  static constexpr std::size_t kMaxValueSize = 0xFFFF;
  // The first capacity of a writer that grows.
  static constexpr std::size_t kFirstCapacity = 1024;

  CDataPackHelper() = default;
  CDataPackHelper(const CDataPackHelper&) = delete;
  CDataPackHelper& operator=(const CDataPackHelper&) = delete;
  virtual ~CDataPackHelper() = default;

  // Each setter first frees the item's previous value. 1 on success; 0 when the value cannot be
  // allocated or is longer than kMaxValueSize (the item is then left with no value, length 0).
  static int SetBytes(DataPackTlv* item, std::size_t size, const void* bytes);
  // The UTF-8 form of `text` without terminator; a null or empty text gives no value, length 0.
  static int SetUtf8String(DataPackTlv* item, const char16_t* text);
  // 4 bytes in network byte order.
  static int SetU32(std::uint32_t value, DataPackTlv* item);
  // Tag and length 0, value freed.
  static void FreeTlv(DataPackTlv* item);
  // A zero-terminated copy of the UTF-8 bytes as UTF-16; null for a count of 0.
  static std::unique_ptr<char16_t[]> Utf8ToWideAlloc(const std::uint8_t* bytes, std::size_t count);

  // Writer: appends the item (header, then value). 1, or 0 when the buffer cannot grow (the
  // items written before stay).
  int AppendTlv(const DataPackTlv& item);
  const std::uint8_t* data() const { return buffer_.get(); }
  std::size_t size() const { return used_; }
  std::size_t capacity() const { return capacity_; }

  // Reader: starts reading `size` bytes at `data` (not owned) from offset 0, error flag clear.
  void SetReadData(const std::uint8_t* data, std::size_t size);
  // 1 with the next item copied into `*out` (a fresh value), or 0 with the error flag set when
  // no whole header is left or the value does not fit in the rest (the offset then stays after
  // the header). An item of length 0 reads as success with no value.
  int ReadTlv(DataPackTlv* out);
  std::size_t read_offset() const { return read_offset_; }
  std::size_t read_size() const { return read_size_; }
  bool error() const { return error_; }

 private:
  std::unique_ptr<std::uint8_t[]> buffer_;
  std::size_t capacity_ = 0;
  std::size_t used_ = 0;
  const std::uint8_t* read_data_ = nullptr;
  std::size_t read_size_ = 0;
  std::size_t read_offset_ = 0;
  bool error_ = false;
};

// Big-endian helpers of the field lists and the packets around them.
inline void PutBigEndian16(std::uint8_t* at, std::uint16_t value) {
  at[0] = static_cast<std::uint8_t>(value >> 8);
  at[1] = static_cast<std::uint8_t>(value);
}
inline void PutBigEndian32(std::uint8_t* at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<std::uint8_t>(value >> (24 - 8 * i));
}
inline std::uint16_t GetBigEndian16(const std::uint8_t* at) {
  return static_cast<std::uint16_t>((at[0] << 8) | at[1]);
}
inline std::uint32_t GetBigEndian32(const std::uint8_t* at) {
  return (std::uint32_t{at[0]} << 24) | (std::uint32_t{at[1]} << 16) | (std::uint32_t{at[2]} << 8) | at[3];
}
