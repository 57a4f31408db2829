// DriverTlv: the typed field lists that the kernel-protect driver puts in its requests and that
// the filter-library adapter builds (u32 type, u32 length, value; back to back, little-endian).
#pragma once

#include <cstdint>

struct RkkspRequest;

namespace driver_tlv {

constexpr std::uint32_t kHeaderSize = 8;
// Field types run from 0 to 16; a lookup of a higher type is a caller error.
constexpr std::uint32_t kMaxType = 16;
// The bound under which the filter-library adapter builds its side lists.
constexpr std::uint32_t kFilterListBound = 131012;

}  // namespace driver_tlv

// A field list as it may be read: the length that came with it, cut to the capacity of the
// record that holds it. A length word from outside therefore never reaches past the record (a
// kernel-protect request's list can hold at most 4096 - 56 bytes, whatever its length word says).
struct DriverTlvList {
  const std::uint8_t* data = nullptr;
  std::uint32_t length = 0;

  DriverTlvList() = default;
  DriverTlvList(const std::uint8_t* list, std::uint64_t declared_length, std::uint64_t capacity);
  // The list of a kernel-protect request (or a side request in that layout).
  static DriverTlvList OfRequest(const RkkspRequest& request);
};

// One item of a list; `value` points into the list.
struct DriverTlvItem {
  std::uint32_t type = 0;
  std::uint32_t length = 0;
  const std::uint8_t* value = nullptr;
};

// Walks a list's items from its start. The walk ends at the list's end or at the first item
// whose 8-byte header or whose value does not lie wholly inside the list: nothing behind such
// an item is trusted. Allocates nothing.
class DriverTlvCursor {
 public:
  explicit DriverTlvCursor(DriverTlvList list) : list_(list) {}
  // The next item, or false at the end of the walk.
  bool Next(DriverTlvItem* item);

 private:
  DriverTlvList list_;
  std::uint64_t offset_ = 0;
  bool stopped_ = false;
};

// The first item of `type`, or false when the list has none (or `type` is above 16).
bool FindDriverTlvItem(DriverTlvList list, std::uint32_t type, DriverTlvItem* item);

// Copies the value of the first item of `type` into `destination`: exactly its length in bytes,
// the rest of the destination left as it was. 0 when the list or destination is missing, the
// list is empty, the type is above 16, no item has the type, or the first such item is longer
// than `destination_size` (later items of the type are not looked at); else 1.
int FindDriverTlv(DriverTlvList list, void* destination, std::uint32_t destination_size,
                  std::uint32_t type);

// A list under construction: `used` bytes of `buffer` are filled.
struct DriverTlvBuilder {
  std::uint8_t* buffer = nullptr;
  std::uint32_t used = 0;
};

// Appends one item. 0 when the list is missing, the used length has reached `bound`, or
// used + value length + 8 reaches or passes `bound` (the list always stays strictly below its
// bound, which is the capacity of the buffer); else writes the item and returns 1.
int AppendDriverTlv(DriverTlvBuilder* list, std::uint32_t bound, std::uint32_t type, const void* value,
                    std::uint32_t value_length);
