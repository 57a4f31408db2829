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

namespace rkksp {

// Reply layout: length word, the two request ids, "REPLY" with its terminator, the request's
// words at 36 and 40 echoed back, the verdict, then zeros to the end of the record.
constexpr std::uint32_t kReplyOffLength = 0;
constexpr std::uint32_t kReplyOffId1 = 4;
constexpr std::uint32_t kReplyOffId2 = 8;
constexpr std::uint32_t kReplyOffTag = 12;
constexpr std::uint32_t kReplyTagBytes = 12;
constexpr std::uint32_t kReplyOffEcho = 24;
constexpr std::uint32_t kReplyOffThreadId = 28;
constexpr std::uint32_t kReplyOffVerdict = 32;
constexpr std::uint32_t kReplyOffZero = 36;
// Everything from here to the end of the record is zero.
constexpr std::uint32_t kReplyOffTail = 40;
// "REPLY" in UTF-16LE with its terminator, as the driver compares it byte for byte.
constexpr std::uint8_t kReplyTag[kReplyTagBytes] = {'R', 0, 'E', 0, 'P', 0, 'L', 0, 'Y', 0, 0, 0};

}  // namespace rkksp

struct RkkspReply {
  std::uint8_t bytes[rkksp::kRecordSize];

  std::uint32_t Word(std::uint32_t off) const { return rkksp::LoadU32(bytes + off); }
  void SetWord(std::uint32_t off, std::uint32_t v) { rkksp::StoreU32(bytes + off, v); }
  std::uint32_t verdict() const { return Word(rkksp::kReplyOffVerdict); }
  void set_verdict(std::uint32_t v) { SetWord(rkksp::kReplyOffVerdict, v); }
};
static_assert(sizeof(RkkspReply) == 4096);

// Fills `reply` as the answer to `request` with `verdict`: every byte that the layout does not
// name is zero.
inline void BuildRkkspReply(const RkkspRequest& request, std::uint32_t verdict, RkkspReply* reply) {
  std::memset(reply->bytes, 0, sizeof(reply->bytes));
  reply->SetWord(rkksp::kReplyOffLength, rkksp::kRecordSize);
  reply->SetWord(rkksp::kReplyOffId1, request.id1());
  reply->SetWord(rkksp::kReplyOffId2, request.id2());
  std::memcpy(reply->bytes + rkksp::kReplyOffTag, rkksp::kReplyTag, rkksp::kReplyTagBytes);
  reply->SetWord(rkksp::kReplyOffEcho, request.echo());
  reply->SetWord(rkksp::kReplyOffThreadId, request.thread_id());
  reply->set_verdict(verdict);
}

// The header words of a request as the driver writes them.
struct RkkspRequestHeader {
  std::uint32_t id1 = 0;
  std::uint32_t id2 = 0;
  std::uint32_t kind = 0;
  std::uint32_t operation = 0;
  std::uint32_t echo = 0;
  std::uint32_t thread_id = 0;
  std::uint32_t wants_reply = 0;
};

// Writes a whole request: the header words, the field list and its length, zeros elsewhere.
// False (and `request` untouched) when the list does not fit behind the header.
inline bool EncodeRkkspRequest(const RkkspRequestHeader& header, const std::uint8_t* list,
                               std::uint64_t list_length, RkkspRequest* request) {
  if (list_length > rkksp::kListCapacity || (list_length != 0 && list == nullptr)) return false;
  std::memset(request->bytes, 0, sizeof(request->bytes));
  request->SetWord(rkksp::kOffId1, header.id1);
  request->SetWord(rkksp::kOffId2, header.id2);
  request->SetWord(rkksp::kOffKind, header.kind);
  request->SetWord(rkksp::kOffOperation, header.operation);
  request->SetWord(rkksp::kOffEcho, header.echo);
  request->SetWord(rkksp::kOffThreadId, header.thread_id);
  request->SetWord(rkksp::kOffWantsReply, header.wants_reply);
  request->SetWord(rkksp::kOffListLength, static_cast<std::uint32_t>(list_length));
  if (list_length != 0) std::memcpy(request->bytes + rkksp::kOffList, list, list_length);
  return true;
}
