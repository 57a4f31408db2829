// The packets that the engine's cloud clients build — statistics, keep-alive, URL query — each a
// 20-byte header and a body of tagged items (CDataPackHelper), and the reader of a stored cloud
// answer (the result blob with its six sub-results). A packet is a heap buffer from malloc that
// the caller frees with free().
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "scan/cloud_cache_record.h"
#include "scan/url_query_records.h"

class CModuleLoadMgr;
class CSqlQuery;

// The header's fields; on the wire big-endian: u16 total length at 0, u16 command at 2, u8 kind
// at 4, u16 item count at 5 (unaligned), u8 compressed flag at 7, twelve zero bytes.
struct CloudPacketHeader {
  static constexpr std::size_t kSize = 20;
  std::uint16_t total_length = 0;
  std::uint16_t command = 0;
  std::uint8_t kind = 0;
  std::uint16_t count = 0;
  std::uint8_t compressed = 0;
};

namespace cloud_packet {
constexpr std::uint16_t kCommandStatistics = 11, kCommandKeepAlive = 2, kCommandUrlQuery = 7;
constexpr std::uint8_t kKindStatistics = 5, kKindKeepAlive = 6, kKindUrlQuery = 3;
constexpr std::uint16_t kTagStatisticsMark = 22001, kTagStatisticsEntry = 22002, kTagEntryId = 22003,
                        kTagEntryCount = 22004;
constexpr std::uint16_t kTagKeepAliveMark = 20101, kTagKeepAliveEmpty = 20103;
constexpr std::uint16_t kTagUrl = 2, kTagUrlDigest = 1, kTagProcessDigest = 6, kTagAddress = 3;
constexpr std::uint16_t kTagFirstSubResult = 30101, kTagLastSubResult = 30106;
constexpr std::uint16_t kTagKind = 40023, kTagLevel = 40010, kTagValue = 40025, kTagDropped = 40026,
                        kTagName = 40024, kTagConfiguration = 40029;
constexpr std::size_t kUrlPacketSize = 2048;
}  // namespace cloud_packet

void WriteCloudPacketHeader(const CloudPacketHeader& header, std::uint8_t* at);

// 1 with `*packet` (malloc) and `*size` set, 0 without a packet. The statistics flag is set
// under the manager's lock while both lists are read. A packet whose length or count does not
// fit 16 bits, or whose list the compressor cannot shrink, is not built.
int PackModuleLoadStatistics(std::uint8_t** packet, CModuleLoadMgr* manager, std::uint32_t* size);
// Always the same 32 bytes; 0 only when the buffer cannot be allocated.
int PackKeepAlive(std::uint8_t** packet, std::uint32_t* size);
// The request in a 2048-byte buffer, its item list compressed into at most 2028 bytes; on 0
// `*packet` stays null.
int PackUrlQuery(std::uint8_t** packet, std::uint32_t* size, const UrlQueryRequest& request);

// Replaces `*record` with the sub-result read from `length` bytes at `bytes` (as much as fits):
// 1, or 0 (record untouched) for no bytes.
int ParseCloudSubResult(std::unique_ptr<CloudSubResult>* record, std::uint16_t length, const std::uint8_t* bytes);
// The result blob of the row under the cursor (column 16) into the record's six slots, each item
// 30101 to 30106 counted; always 1.
int ParseCloudResultBlob(CSqlQuery& cursor, CloudCacheRecord* record);
// The same for blob bytes already read.
int ParseCloudResultBlobBytes(const std::uint8_t* blob, std::size_t size, CloudCacheRecord* record);
