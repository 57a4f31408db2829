/*
 * Reads and writes field lists. A lookup starts a new cursor at the front and steps from item to
 * item until the type matches, while an append writes at the end of a buffer the caller owns.
 * Reading copies no value until FindDriverTlv fills its destination, so the list's bytes must
 * outlive the lists and items that point to them. Item ends are computed in 64 bits, so a 32-bit
 * length cannot wrap past a bounds check.
 */
#include "foundation/codec/driver_tlv.h"

#include <cstring>

#include "foundation/codec/rkksp_request.h"

DriverTlvList::DriverTlvList(const std::uint8_t* list, std::uint64_t declared_length, std::uint64_t capacity)
    : data(list) {
  const std::uint64_t usable = declared_length < capacity ? declared_length : capacity;
  // A list never exceeds 32 bits of length; anything beyond is not a list this system makes.
  length = list ? static_cast<std::uint32_t>(usable > 0xFFFFFFFFu ? 0xFFFFFFFFu : usable) : 0;
}

DriverTlvList DriverTlvList::OfRequest(const RkkspRequest& request) {
  return DriverTlvList(request.list(), request.Word(rkksp::kOffListLength), rkksp::kListCapacity);
}

bool DriverTlvCursor::Next(DriverTlvItem* item) {
  if (stopped_ || list_.data == nullptr) return false;
  const std::uint64_t end = list_.length;
  if (offset_ + driver_tlv::kHeaderSize > end) {
    // Stays set, so later calls return false without looking at the list again; the caller's item
    // keeps its previous contents.
    stopped_ = true;
    return false;
  }
  const std::uint8_t* header = list_.data + offset_;
  const std::uint32_t type = rkksp::LoadU32(header);
  const std::uint32_t length = rkksp::LoadU32(header + 4);
  // At offset 0 a length of 0xFFFFFFFF gives 0x100000007 and fails the check; in 32 bits it would
  // become 7 and pass.
  const std::uint64_t value_end = offset_ + driver_tlv::kHeaderSize + std::uint64_t{length};
  if (value_end > end) {
    stopped_ = true;
    return false;
  }
  item->type = type;
  item->length = length;
  item->value = header + driver_tlv::kHeaderSize;
  offset_ = value_end;
  return true;
}

bool FindDriverTlvItem(DriverTlvList list, std::uint32_t type, DriverTlvItem* item) {
  if (type > driver_tlv::kMaxType || list.data == nullptr || list.length == 0) return false;
  DriverTlvCursor cursor(list);
  DriverTlvItem it;
  while (cursor.Next(&it)) {
    if (it.type == type) {
      *item = it;
      return true;
    }
  }
  return false;
}

int FindDriverTlv(DriverTlvList list, void* destination, std::uint32_t destination_size, std::uint32_t type) {
  if (destination == nullptr) return 0;
  DriverTlvItem item;
  if (!FindDriverTlvItem(list, type, &item)) return 0;
  if (item.length > destination_size) return 0;
  if (item.length != 0) std::memcpy(destination, item.value, item.length);
  return 1;
}

int AppendDriverTlv(DriverTlvBuilder* list, std::uint32_t bound, std::uint32_t type, const void* value,
                    std::uint32_t value_length) {
  if (list == nullptr || list->buffer == nullptr) return 0;
  if (value == nullptr && value_length != 0) return 0;
  if (list->used >= bound) return 0;
  // Nothing has been written up to here, so a refused append leaves both the buffer and the used
  // length as they were.
  if (std::uint64_t{list->used} + value_length + driver_tlv::kHeaderSize >= bound) return 0;
  std::uint8_t* at = list->buffer + list->used;
  rkksp::StoreU32(at, type);
  rkksp::StoreU32(at + 4, value_length);
  if (value_length != 0) std::memcpy(at + driver_tlv::kHeaderSize, value, value_length);
  list->used += value_length + driver_tlv::kHeaderSize;
  return 1;
}
