#include "foundation/codec/driver_events.h"

namespace {

// Copies the value's bytes over the low bytes of the number, as a little-endian copy into the
// field would: bytes beyond the value keep what the field held.
bool TakeNumber(DriverTlvList list, std::uint32_t type, std::uint32_t* field) {
  DriverTlvItem item;
  if (!FindDriverTlvItem(list, type, &item) || item.length > 4) return false;
  std::uint32_t v = *field;
  for (std::uint32_t i = 0; i < item.length; ++i) {
    const std::uint32_t shift = 8 * i;
    v = (v & ~(0xFFu << shift)) | (static_cast<std::uint32_t>(item.value[i]) << shift);
  }
  *field = v;
  return true;
}

// Copies the value's bytes into the text field unit by unit (little-endian: even bytes are the
// low halves). With `terminate`, the field's last unit is cleared so that a value of the full
// 520 bytes without a terminator still ends inside the field.
bool TakeBytes(DriverTlvList list, std::uint32_t type, char16_t (&field)[kDriverTextUnits], bool terminate) {
  DriverTlvItem item;
  if (!FindDriverTlvItem(list, type, &item) || item.length > kDriverTextBytes) return false;
  for (std::uint32_t i = 0; i < item.length; ++i) {
    char16_t& unit = field[i / 2];
    const char16_t b = item.value[i];
    unit = (i % 2 == 0) ? static_cast<char16_t>((unit & 0xFF00) | b)
                        : static_cast<char16_t>((unit & 0x00FF) | (b << 8));
  }
  if (terminate) field[kDriverTextUnits - 1] = 0;
  return true;
}

bool TakeText(DriverTlvList list, std::uint32_t type, char16_t (&field)[kDriverTextUnits]) {
  return TakeBytes(list, type, field, true);
}

bool Usable(DriverTlvList list, const void* record) {
  return record != nullptr && list.data != nullptr && list.length != 0;
}

}  // namespace

int DecodeDriverEventType0(DriverTlvList list, DriverEventType0* r) {
  if (!Usable(list, r)) return 0;
  return TakeNumber(list, 0, &r->process_id) && TakeText(list, 4, r->image_path) &&
                 TakeNumber(list, 1, &r->target_process_id) && TakeText(list, 5, r->target_image_path)
             ? 1
             : 0;
}

int DecodeDriverEventType1(DriverTlvList list, DriverEventType1* r) {
  if (!Usable(list, r)) return 0;
  return TakeNumber(list, 1, &r->target_process_id) && TakeText(list, 4, r->image_path) &&
                 TakeText(list, 3, r->path)
             ? 1
             : 0;
}

int DecodeDriverEventType2(DriverTlvList list, DriverEventType2* r) {
  if (!Usable(list, r)) return 0;
  return TakeNumber(list, 0, &r->process_id) && TakeText(list, 4, r->image_path) &&
                 TakeText(list, 6, r->key_path) && TakeText(list, 7, r->value_name) &&
                 TakeBytes(list, 8, r->value_data, false)
             ? 1
             : 0;
}

int DecodeDriverEventType3(DriverTlvList list, DriverEventType3* r) {
  if (!Usable(list, r)) return 0;
  return TakeNumber(list, 0, &r->process_id) && TakeText(list, 4, r->image_path) &&
                 TakeText(list, 9, r->file_path) && TakeText(list, 12, r->second_path)
             ? 1
             : 0;
}

int DecodeDriverEventType5(DriverTlvList list, DriverEventType5* r) {
  if (!Usable(list, r)) return 0;
  if (!(TakeNumber(list, 0, &r->process_id) && TakeText(list, 4, r->image_path) &&
        TakeText(list, 11, r->target_image_path) && TakeText(list, 12, r->second_path))) {
    return 0;
  }
  TakeNumber(list, 13, &r->value);
  return 1;
}
