// The 4096-byte request and reply records of the kernel-protect device, little-endian. The
// request carries a DriverTlv field list at byte 56 whose length is the word at byte 52.
#pragma once

#include <cstdint>
#include <cstring>

namespace rkksp {

constexpr std::uint32_t kRecordSize = 4096;
constexpr std::uint32_t kOffId1 = 4;
constexpr std::uint32_t kOffId2 = 8;
constexpr std::uint32_t kOffKind = 28;
constexpr std::uint32_t kOffOperation = 32;
constexpr std::uint32_t kOffEcho = 36;         // returned in the reply at byte 24
constexpr std::uint32_t kOffThreadId = 40;     // returned in the reply at byte 28
constexpr std::uint32_t kOffWantsReply = 44;
constexpr std::uint32_t kOffListLength = 52;
constexpr std::uint32_t kOffList = 56;
// The field list can never extend past the record, whatever its length word says.
constexpr std::uint32_t kListCapacity = kRecordSize - kOffList;

inline std::uint32_t LoadU32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
inline void StoreU32(std::uint8_t* p, std::uint32_t v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
  p[2] = static_cast<std::uint8_t>(v >> 16);
  p[3] = static_cast<std::uint8_t>(v >> 24);
}

}  // namespace rkksp

// Request kinds.
enum RkkspKind : std::uint32_t {
  kRkkspProcess = 0,
  kRkkspProcessKind1 = 1,
  kRkkspRegistry = 2,
  kRkkspFile = 3,
  kRkkspProcessExit = 4,
  kRkkspProcessAccess = 5,
};

struct RkkspRequest {
  std::uint8_t bytes[rkksp::kRecordSize];

  std::uint32_t Word(std::uint32_t off) const { return rkksp::LoadU32(bytes + off); }
  void SetWord(std::uint32_t off, std::uint32_t v) { rkksp::StoreU32(bytes + off, v); }
  std::uint32_t id1() const { return Word(rkksp::kOffId1); }
  std::uint32_t id2() const { return Word(rkksp::kOffId2); }
  std::uint32_t kind() const { return Word(rkksp::kOffKind); }
  std::uint32_t operation() const { return Word(rkksp::kOffOperation); }
  std::uint32_t echo() const { return Word(rkksp::kOffEcho); }
  std::uint32_t thread_id() const { return Word(rkksp::kOffThreadId); }
  bool wants_reply() const { return Word(rkksp::kOffWantsReply) != 0; }
  // The field list and its usable length: the length word, never more than the record holds.
  const std::uint8_t* list() const { return bytes + rkksp::kOffList; }
  std::uint32_t list_length() const {
    std::uint32_t n = Word(rkksp::kOffListLength);
    return n > rkksp::kListCapacity ? rkksp::kListCapacity : n;
  }
};
static_assert(sizeof(RkkspRequest) == 4096);

struct RkkspReply {
  std::uint8_t bytes[rkksp::kRecordSize];
};
static_assert(sizeof(RkkspReply) == 4096);
