#include "foundation/codec/data_pack.h"

#include <cstring>
#include <new>

#include "foundation/text/utf8.h"

int CDataPackHelper::SetBytes(DataPackTlv* item, std::size_t size, const void* bytes) {
  FreeTlv(item);
  if (size == 0) return 1;
  if (size > kMaxValueSize || bytes == nullptr) return 0;
  std::unique_ptr<std::uint8_t[]> value(new (std::nothrow) std::uint8_t[size]);
  if (!value) return 0;
  std::memcpy(value.get(), bytes, size);
  item->value = std::move(value);
  item->length = static_cast<std::uint16_t>(size);
  return 1;
}

int CDataPackHelper::SetUtf8String(DataPackTlv* item, const char16_t* text) {
  FreeTlv(item);
  if (text == nullptr || *text == 0) return 1;
  std::string bytes;
  try {
    bytes = KVStringUtils::WideToUtf8(text);
  } catch (const std::bad_alloc&) {
    return 0;
  }
  return SetBytes(item, bytes.size(), bytes.data());
}

int CDataPackHelper::SetU32(std::uint32_t value, DataPackTlv* item) {
  std::uint8_t bytes[4];
  PutBigEndian32(bytes, value);
  return SetBytes(item, sizeof bytes, bytes);
}

void CDataPackHelper::FreeTlv(DataPackTlv* item) {
  item->tag = 0;
  item->length = 0;
  item->value.reset();
}

std::unique_ptr<char16_t[]> CDataPackHelper::Utf8ToWideAlloc(const std::uint8_t* bytes, std::size_t count) {
  if (count == 0 || bytes == nullptr) return nullptr;
  std::u16string text;
  try {
    text = KVStringUtils::Utf8ToWString(std::string_view(reinterpret_cast<const char*>(bytes), count));
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
  std::unique_ptr<char16_t[]> out(new (std::nothrow) char16_t[text.size() + 1]);
  if (!out) return nullptr;
  std::memcpy(out.get(), text.data(), text.size() * sizeof(char16_t));
  out[text.size()] = 0;
  return out;
}

int CDataPackHelper::AppendTlv(const DataPackTlv& item) {
  const std::uint64_t needed = std::uint64_t{used_} + item.length + 4;
  std::size_t capacity = capacity_;
  while (capacity < needed) capacity = capacity == 0 ? kFirstCapacity : capacity * 2;
  if (capacity != capacity_) {
    std::unique_ptr<std::uint8_t[]> grown(new (std::nothrow) std::uint8_t[capacity]());
    if (!grown) return 0;
    if (used_ != 0) std::memcpy(grown.get(), buffer_.get(), used_);
    buffer_ = std::move(grown);
    capacity_ = capacity;
  }
  std::uint8_t* at = buffer_.get() + used_;
  PutBigEndian16(at, item.tag);
  PutBigEndian16(at + 2, item.length);
  if (item.length != 0) std::memcpy(at + 4, item.value.get(), item.length);
  used_ += 4 + std::size_t{item.length};
  return 1;
}

void CDataPackHelper::SetReadData(const std::uint8_t* data, std::size_t size) {
  read_data_ = data;
  read_size_ = size;
  read_offset_ = 0;
  error_ = false;
}

int CDataPackHelper::ReadTlv(DataPackTlv* out) {
  if (read_data_ == nullptr || read_offset_ > read_size_ || read_size_ - read_offset_ < 4) {
    error_ = true;
    return 0;
  }
  const std::uint8_t* at = read_data_ + read_offset_;
  const std::uint16_t tag = GetBigEndian16(at);
  const std::uint16_t length = GetBigEndian16(at + 2);
  read_offset_ += 4;
  if (std::uint64_t{read_offset_} + length > read_size_) {
    error_ = true;
    return 0;
  }
  const int copied = SetBytes(out, length, at + 4);
  out->tag = tag;
  read_offset_ += length;
  return copied;
}
