// One stored cloud answer about an event, as the file result cache gives it, and the parts of
// the answer about each of the event's files (sub-results).
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>

class ObjectInfo;

// One sub-result of an answer: absent numbers are 0, absent texts empty.
struct CloudSubResult {
  std::int32_t kind = 0;          // 40023
  std::int32_t level = 0;         // 40010
  std::int32_t value = 0;         // 40025
  std::u16string name;            // 40024
  std::u16string configuration;   // 40029: an XML text whose "FileCfg" element carries "Desc"
  ObjectInfo* object = nullptr;   // the record it describes, linked by the cloud manager
};

struct CloudCacheRecord {
  static constexpr int kSlots = 6;
  std::uint32_t reserved[2] = {};
  std::int64_t expiry = 0;        // seconds since 1970
  std::int32_t kept_number = 0;   // a number kept with the answer
  std::int32_t type = 0;          // 1 to 5
  std::uint32_t reserved2 = 0;
  std::int32_t level = 0;
  std::uint32_t tip_number = 0;
  std::int32_t row_number = 0;    // CACHENUM
  std::int32_t result_kind = 0;
  std::int32_t value = 0;
  std::int32_t sub_result_count = 0;
  std::u16string text;
  std::uint32_t extra = 0;
  // Slot n holds sub-result n + 1 of the answer; slots 2 to 5 describe ancestors.
  std::array<std::unique_ptr<CloudSubResult>, kSlots> sub_results;
};
