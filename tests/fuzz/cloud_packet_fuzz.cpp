// The cloud packets and answers. The first byte picks the road:
//   0  a stored cloud answer's result blob (ParseCloudResultBlobBytes): its six sub-results;
//   1  a URL query reply (536 bytes, zero-filled when shorter): decoded and encoded again, the
//      same bytes but for the text's last unit, which the decoder cuts to a terminator;
//   2  a URL query built from the input (its text, then two digests and an address): the
//      packet's header and its inflated item list read back as the request;
//   else the module-load statistics built from the input's pairs of numbers: the packet reads
//      back as the counts the manager held.
#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "engine/registries/module_load_mgr.h"
#include "foundation/codec/data_pack.h"
#include "scan/cloud_cache_record.h"
#include "scan/cloud_packets.h"
#include "scan/url_query_records.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

struct Item {
  std::uint16_t tag;
  Bytes value;
};

// The header checked against what the packer was asked for, and the item list inflated and read
// with the system's own reader.
std::vector<Item> ReadPacket(const std::uint8_t* packet, std::uint32_t size, std::uint16_t command,
                             std::uint8_t kind, std::uint16_t count) {
  fuzz::Check(size >= CloudPacketHeader::kSize && GetBigEndian16(packet) == size, "a packet's length is not its size");
  fuzz::Check(GetBigEndian16(packet + 2) == command && packet[4] == kind && GetBigEndian16(packet + 5) == count &&
                  packet[7] == 1,
              "a packet's header is not its request's");
  for (std::size_t i = 8; i < CloudPacketHeader::kSize; ++i) fuzz::Check(packet[i] == 0, "a header's padding is set");
  Bytes list(0x10000);
  uLongf length = list.size();
  fuzz::Check(uncompress(list.data(), &length, packet + CloudPacketHeader::kSize, size - CloudPacketHeader::kSize) == Z_OK,
              "a packet's body does not inflate");
  CDataPackHelper reader;
  reader.SetReadData(list.data(), length);
  std::vector<Item> items;
  DataPackTlv item;
  while (reader.read_offset() < reader.read_size()) {
    fuzz::Check(reader.ReadTlv(&item) == 1, "a packet's list does not read");
    items.push_back({item.tag, Bytes(item.value.get(), item.value.get() + item.length)});
  }
  return items;
}

Bytes U32(std::uint32_t v) {
  Bytes b(4);
  PutBigEndian32(b.data(), v);
  return b;
}

void ResultBlob(const Bytes& blob) {
  CloudCacheRecord record;
  ParseCloudResultBlobBytes(blob.empty() ? nullptr : blob.data(), blob.size(), &record);
  fuzz::Check(record.sub_result_count >= 0 && static_cast<std::size_t>(record.sub_result_count) <= blob.size() / 4,
              "more sub-results than the blob holds");
}

void UrlReply(Bytes bytes) {
  if (bytes.size() < kUrlQueryReplySize) bytes.resize(kUrlQueryReplySize, 0);
  UrlQueryReply reply;
  fuzz::Check(DecodeUrlQueryReply(bytes.data(), bytes.size(), &reply), "a whole reply is refused");
  std::uint8_t again[kUrlQueryReplySize];
  EncodeUrlQueryReply(reply, again);
  fuzz::Check(std::memcmp(again, bytes.data(), kUrlQueryReplySize - 2) == 0 && again[kUrlQueryReplySize - 2] == 0 &&
                  again[kUrlQueryReplySize - 1] == 0,
              "a reply encodes otherwise than it decoded");
}

void UrlQuery(const Bytes& bytes) {
  // The URL up to the first NUL unit, then 16 + 16 digest bytes and a 4-byte address.
  const std::u16string all = fuzz::Text(bytes.data(), bytes.size());
  const std::size_t end = all.find(u'\n');
  const std::u16string url = all.substr(0, end).c_str();
  UrlQueryRequest request;
  request.url = url.c_str();
  const std::size_t tail = bytes.size() >= 36 ? bytes.size() - 36 : 0;
  if (bytes.size() >= 36) {
    std::memcpy(request.url_digest.data(), bytes.data() + tail, 16);
    std::memcpy(request.process_digest.data(), bytes.data() + tail + 16, 16);
    request.address = GetBigEndian32(bytes.data() + tail + 32);
  }
  std::uint8_t* packet = nullptr;
  std::uint32_t size = 0;
  if (!PackUrlQuery(&packet, &size, request)) {
    fuzz::Check(packet == nullptr, "a refused query left a packet");
    return;
  }
  const std::vector<Item> items =
      ReadPacket(packet, size, cloud_packet::kCommandUrlQuery, cloud_packet::kKindUrlQuery, request.address ? 4 : 3);
  std::free(packet);
  fuzz::Check(items.size() == (request.address ? 4u : 3u), "a query's items are not its fields");
  const std::string utf8 = KVStringUtils::WStringToUtf8(url);
  fuzz::Check(items[0].tag == cloud_packet::kTagUrl && items[0].value == Bytes(utf8.begin(), utf8.end()),
              "the query's URL reads otherwise");
  fuzz::Check(items[1].tag == cloud_packet::kTagUrlDigest &&
                  items[1].value == Bytes(request.url_digest.begin(), request.url_digest.end()) &&
                  items[2].tag == cloud_packet::kTagProcessDigest &&
                  items[2].value == Bytes(request.process_digest.begin(), request.process_digest.end()),
              "the query's digests read otherwise");
  if (request.address) {
    fuzz::Check(items[3].tag == cloud_packet::kTagAddress && items[3].value == U32(request.address),
                "the query's address reads otherwise");
  }
}

void Statistics(const Bytes& bytes) {
  static CModuleLoadMgr manager;
  manager.Clear();
  // Pairs of 32-bit numbers: a module count (id, count) when the id's top bit is clear, else a
  // rule id.
  for (std::size_t at = 0; at + 8 <= bytes.size(); at += 8) {
    const auto id = static_cast<std::int32_t>(GetBigEndian32(bytes.data() + at));
    const auto count = static_cast<std::int32_t>(GetBigEndian32(bytes.data() + at + 4));
    if (id >= 0) manager.module_counts.push_back({id, count});
    else manager.AddRuleId(count);
  }
  std::uint8_t* packet = nullptr;
  std::uint32_t size = 0;
  if (!PackModuleLoadStatistics(&packet, &manager, &size)) return;
  const std::size_t entries = manager.module_counts.size() + manager.rule_ids.size();
  const std::vector<Item> items = ReadPacket(packet, size, cloud_packet::kCommandStatistics,
                                             cloud_packet::kKindStatistics, static_cast<std::uint16_t>(entries + 1));
  std::free(packet);
  fuzz::Check(items.size() == entries + 1 && items[0].tag == cloud_packet::kTagStatisticsMark && items[0].value == U32(1),
              "the statistics' items are not the manager's");
  std::vector<std::pair<std::int32_t, std::int32_t>> held;
  for (const auto& m : manager.module_counts) held.emplace_back(m.id, m.count);
  for (std::int32_t id : manager.rule_ids) held.emplace_back(id, 1);
  for (std::size_t i = 0; i < held.size(); ++i) {
    Bytes entry = {0x55, 0xF3, 0, 4};  // 22003, 4 bytes
    const Bytes id = U32(static_cast<std::uint32_t>(held[i].first));
    entry.insert(entry.end(), id.begin(), id.end());
    entry.insert(entry.end(), {0x55, 0xF4, 0, 4});  // 22004, 4 bytes
    const Bytes count = U32(static_cast<std::uint32_t>(held[i].second));
    entry.insert(entry.end(), count.begin(), count.end());
    fuzz::Check(items[i + 1].tag == cloud_packet::kTagStatisticsEntry && items[i + 1].value == entry,
                "a statistics entry reads otherwise");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const Bytes rest(data + 1, data + size);
  switch (data[0]) {
    case 0: ResultBlob(rest); break;
    case 1: UrlReply(rest); break;
    case 2: UrlQuery(rest); break;
    default: Statistics(rest); break;
  }
  return 0;
}
