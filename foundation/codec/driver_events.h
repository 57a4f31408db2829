// The fixed event records that a kernel-protect request's field list decodes into, one per
// request kind (process, kind 1, registry, file, process access), and their decoders.
#pragma once

#include <cstddef>
#include <cstdint>

#include "foundation/codec/driver_tlv.h"

// Texts of the records: 260 UTF-16 units, zero-terminated (a decoder terminates a 520-byte value
// that came without a terminator in its last unit).
constexpr std::size_t kDriverTextUnits = 260;
constexpr std::uint32_t kDriverTextBytes = 520;

// Process operations (request kind 0).
struct DriverEventType0 {
  std::uint32_t thread_id;                      // acting thread, from the request header
  std::uint32_t operation;                      // from the request header
  std::uint32_t process_id;                     // field 0
  char16_t image_path[kDriverTextUnits];        // field 4: acting process
  std::uint32_t target_process_id;              // field 1
  char16_t target_image_path[kDriverTextUnits];  // field 5
};

// Kernel-protect kind 1.
struct DriverEventType1 {
  std::uint32_t thread_id;                // from the request header
  std::uint32_t target_process_id;        // field 1
  char16_t image_path[kDriverTextUnits];  // field 4
  char16_t path[kDriverTextUnits];        // field 3
};

// Registry operations (request kind 2).
struct DriverEventType2 {
  std::uint32_t thread_id;
  std::uint32_t operation;
  char16_t image_path[kDriverTextUnits];  // field 4
  std::uint32_t process_id;               // field 0
  char16_t key_path[kDriverTextUnits];    // field 6
  char16_t value_name[kDriverTextUnits];  // field 7
  // Field 8: up to 520 bytes of value data as the driver sent them (not terminated when full;
  // readers bound it by the field's size).
  char16_t value_data[kDriverTextUnits];
};

// File operations (request kind 3).
struct DriverEventType3 {
  std::uint32_t thread_id;
  std::uint32_t operation;
  char16_t image_path[kDriverTextUnits];   // field 4
  std::uint32_t process_id;                // field 0
  char16_t file_path[kDriverTextUnits];    // field 9
  char16_t second_path[kDriverTextUnits];  // field 12
};

// Process access (request kind 5; also the filter library's process-access and camera reports).
struct DriverEventType5 {
  std::uint32_t thread_id;
  std::uint32_t operation;
  char16_t image_path[kDriverTextUnits];         // field 4
  std::uint32_t process_id;                      // field 0
  char16_t target_image_path[kDriverTextUnits];  // field 11
  char16_t second_path[kDriverTextUnits];        // field 12
  std::uint32_t value;                           // field 13, optional
};

// The sink and the decision address the paths by these offsets; the records keep them.
static_assert(sizeof(DriverEventType0) == 1056);
static_assert(offsetof(DriverEventType0, process_id) == 8);
static_assert(offsetof(DriverEventType0, image_path) == 12);
static_assert(offsetof(DriverEventType0, target_process_id) == 532);
static_assert(offsetof(DriverEventType0, target_image_path) == 536);
static_assert(sizeof(DriverEventType1) == 1048);
static_assert(offsetof(DriverEventType1, image_path) == 8);
static_assert(offsetof(DriverEventType1, path) == 528);
static_assert(sizeof(DriverEventType2) == 2092);
static_assert(offsetof(DriverEventType2, image_path) == 8);
static_assert(offsetof(DriverEventType2, process_id) == 528);
static_assert(offsetof(DriverEventType2, key_path) == 532);
static_assert(offsetof(DriverEventType2, value_name) == 1052);
static_assert(offsetof(DriverEventType2, value_data) == 1572);
static_assert(sizeof(DriverEventType3) == 1572);
static_assert(offsetof(DriverEventType3, image_path) == 8);
static_assert(offsetof(DriverEventType3, process_id) == 528);
static_assert(offsetof(DriverEventType3, file_path) == 532);
static_assert(offsetof(DriverEventType3, second_path) == 1052);
static_assert(sizeof(DriverEventType5) == 1576);
static_assert(offsetof(DriverEventType5, image_path) == 8);
static_assert(offsetof(DriverEventType5, process_id) == 528);
static_assert(offsetof(DriverEventType5, target_image_path) == 532);
static_assert(offsetof(DriverEventType5, second_path) == 1052);
static_assert(offsetof(DriverEventType5, value) == 1572);

// Each decoder looks its fields up in the record's order and stops at the first one that is
// missing or longer than its place (4 bytes for a number, 520 for a text), returning 0; fields
// already copied stay. 1 when every required field was found. A null record gives 0, and so
// does an empty list. The caller zeroes the record and fills the header words itself.
int DecodeDriverEventType0(DriverTlvList list, DriverEventType0* record);
int DecodeDriverEventType1(DriverTlvList list, DriverEventType1* record);
int DecodeDriverEventType2(DriverTlvList list, DriverEventType2* record);
int DecodeDriverEventType3(DriverTlvList list, DriverEventType3* record);
// Field 13 is optional: without it the decode still succeeds and `value` keeps what the caller
// set.
int DecodeDriverEventType5(DriverTlvList list, DriverEventType5* record);
