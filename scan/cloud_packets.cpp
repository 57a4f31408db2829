#include "scan/cloud_packets.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "foundation/codec/data_pack.h"
#include "foundation/sync/lock.h"
#include "engine/registries/module_load_mgr.h"
#include "platform/libs/sealwick/sealwick.h"
#include "scan/sqlite_lib.h"

using namespace cloud_packet;

namespace {

constexpr std::uint32_t kMaxPacketSize = 0xFFFF;

// Appends one item whose value a setter fills; false when either step fails.
template <class Setter>
bool AppendItem(CDataPackHelper* list, std::uint16_t tag, Setter set) {
  DataPackTlv item;
  if (!set(&item)) return false;
  item.tag = tag;
  return list->AppendTlv(item) == 1;
}

bool AppendU32(CDataPackHelper* list, std::uint16_t tag, std::uint32_t value) {
  return AppendItem(list, tag, [value](DataPackTlv* item) { return CDataPackHelper::SetU32(value, item) == 1; });
}

bool AppendBytes(CDataPackHelper* list, std::uint16_t tag, std::size_t size, const void* bytes) {
  return AppendItem(list, tag, [&](DataPackTlv* item) { return CDataPackHelper::SetBytes(item, size, bytes) == 1; });
}

// 22002 {22003: id, 22004: count}.
bool AppendStatisticsEntry(CDataPackHelper* list, std::int32_t id, std::int32_t count) {
  CDataPackHelper entry;
  if (!AppendU32(&entry, kTagEntryId, static_cast<std::uint32_t>(id)) ||
      !AppendU32(&entry, kTagEntryCount, static_cast<std::uint32_t>(count))) {
    return false;
  }
  return AppendBytes(list, kTagStatisticsEntry, entry.size(), entry.data());
}

// A zeroed packet buffer; the header is written last.
std::uint8_t* NewPacket(std::size_t size) { return static_cast<std::uint8_t*>(std::calloc(size, 1)); }

// The list compressed after the header of `packet` into at most `capacity` bytes; the compressed
// size, or 0 when the compressor fails or the output would not be smaller than or equal to the
// input.
std::uint32_t CompressBody(const CDataPackHelper& list, std::uint8_t* packet, std::uint32_t capacity) {
  std::uint32_t out = capacity;
  if (Sealwick::Compress(list.data(), static_cast<std::uint32_t>(list.size()), packet + CloudPacketHeader::kSize,
                         &out) == 0) {
    return 0;
  }
  return out;
}

}  // namespace

void WriteCloudPacketHeader(const CloudPacketHeader& header, std::uint8_t* at) {
  std::memset(at, 0, CloudPacketHeader::kSize);
  PutBigEndian16(at, header.total_length);
  PutBigEndian16(at + 2, header.command);
  at[4] = header.kind;
  PutBigEndian16(at + 5, header.count);
  at[7] = header.compressed;
}

int PackModuleLoadStatistics(std::uint8_t** packet, CModuleLoadMgr* manager, std::uint32_t* size) {
  if (packet == nullptr || size == nullptr || manager == nullptr) return 0;
  *packet = nullptr;
  *size = 0;
  CDataPackHelper list;
  std::uint64_t count = 1;
  {
    CAutoLock hold(manager->lock);
    manager->statistics_flag.exchange(1);
    if (!AppendU32(&list, kTagStatisticsMark, 1)) return 0;
    for (const CModuleLoadMgr::ModuleCount& entry : manager->module_counts) {
      if (!AppendStatisticsEntry(&list, entry.id, entry.count)) return 0;
      ++count;
    }
    for (std::int32_t id : manager->rule_ids) {
      if (!AppendStatisticsEntry(&list, id, 1)) return 0;
      ++count;
    }
  }
  if (count > 0xFFFF || list.size() > kMaxPacketSize) return 0;
  const auto list_size = static_cast<std::uint32_t>(list.size());
  std::uint8_t* buffer = NewPacket(CloudPacketHeader::kSize + list_size);
  if (buffer == nullptr) return 0;
  const std::uint32_t body = CompressBody(list, buffer, list_size);
  if (body == 0 || body > list_size || CloudPacketHeader::kSize + body > kMaxPacketSize) {
    std::free(buffer);
    return 0;
  }
  CloudPacketHeader header;
  header.total_length = static_cast<std::uint16_t>(CloudPacketHeader::kSize + body);
  header.command = kCommandStatistics;
  header.kind = kKindStatistics;
  header.count = static_cast<std::uint16_t>(count);
  header.compressed = 1;
  WriteCloudPacketHeader(header, buffer);
  *packet = buffer;
  *size = header.total_length;
  return 1;
}

int PackKeepAlive(std::uint8_t** packet, std::uint32_t* size) {
  if (packet == nullptr || size == nullptr) return 0;
  CDataPackHelper list;
  if (!AppendU32(&list, kTagKeepAliveMark, 1) || !AppendBytes(&list, kTagKeepAliveEmpty, 0, nullptr)) return 0;
  const std::size_t total = CloudPacketHeader::kSize + list.size();
  std::uint8_t* buffer = NewPacket(total);
  if (buffer == nullptr) return 0;
  std::memcpy(buffer + CloudPacketHeader::kSize, list.data(), list.size());
  CloudPacketHeader header;
  header.total_length = static_cast<std::uint16_t>(total);
  header.command = kCommandKeepAlive;
  header.kind = kKindKeepAlive;
  header.count = 2;
  WriteCloudPacketHeader(header, buffer);
  *packet = buffer;
  *size = static_cast<std::uint32_t>(total);
  return 1;
}

int PackUrlQuery(std::uint8_t** packet, std::uint32_t* size, const UrlQueryRequest& request) {
  if (packet == nullptr || size == nullptr) return 0;
  *packet = nullptr;
  CDataPackHelper list;
  const bool built =
      AppendItem(&list, kTagUrl, [&](DataPackTlv* item) { return CDataPackHelper::SetUtf8String(item, request.url) == 1; }) &&
      AppendBytes(&list, kTagUrlDigest, request.url_digest.size(), request.url_digest.data()) &&
      AppendBytes(&list, kTagProcessDigest, request.process_digest.size(), request.process_digest.data()) &&
      (request.address == 0 || AppendU32(&list, kTagAddress, request.address));
  if (!built) return 0;
  std::uint8_t* buffer = NewPacket(kUrlPacketSize);
  if (buffer == nullptr) return 0;
  const std::uint32_t body = CompressBody(list, buffer, kUrlPacketSize - CloudPacketHeader::kSize);
  if (body == 0) {
    std::free(buffer);
    return 0;
  }
  CloudPacketHeader header;
  header.total_length = static_cast<std::uint16_t>(CloudPacketHeader::kSize + body);
  header.command = kCommandUrlQuery;
  header.kind = kKindUrlQuery;
  header.count = request.address == 0 ? 3 : 4;
  header.compressed = 1;
  WriteCloudPacketHeader(header, buffer);
  *packet = buffer;
  *size = header.total_length;
  return 1;
}

int ParseCloudSubResult(std::unique_ptr<CloudSubResult>* record, std::uint16_t length, const std::uint8_t* bytes) {
  if (record == nullptr || bytes == nullptr || length == 0) return 0;
  record->reset();
  std::unique_ptr<CloudSubResult> read(new (std::nothrow) CloudSubResult);
  if (!read) return 0;
  CDataPackHelper reader;
  reader.SetReadData(bytes, length);
  DataPackTlv item;
  while (reader.read_offset() < reader.read_size() && reader.ReadTlv(&item) == 1) {
    const auto number = [&item] {
      return item.length == 4 ? static_cast<std::int32_t>(GetBigEndian32(item.value.get())) : 0;
    };
    const auto text = [&item] {
      auto wide = CDataPackHelper::Utf8ToWideAlloc(item.value.get(), item.length);
      return wide ? std::u16string(wide.get()) : std::u16string();
    };
    switch (item.tag) {
      case kTagKind: read->kind = number(); break;
      case kTagLevel: read->level = number(); break;
      case kTagValue: read->value = number(); break;
      case kTagName: read->name = text(); break;
      case kTagConfiguration: read->configuration = text(); break;
      default: break;  // 40026 and unknown tags are dropped
    }
  }
  *record = std::move(read);
  return 1;
}

int ParseCloudResultBlobBytes(const std::uint8_t* blob, std::size_t size, CloudCacheRecord* record) {
  if (blob == nullptr || size == 0 || record == nullptr) return 1;
  CDataPackHelper reader;
  reader.SetReadData(blob, size);
  DataPackTlv item;
  while (reader.read_offset() < reader.read_size() && reader.ReadTlv(&item) == 1) {
    if (item.tag < kTagFirstSubResult || item.tag > kTagLastSubResult) continue;
    ParseCloudSubResult(&record->sub_results[item.tag - kTagFirstSubResult], item.length, item.value.get());
    ++record->sub_result_count;
  }
  return 1;
}

int ParseCloudResultBlob(CSqlQuery& cursor, CloudCacheRecord* record) {
  std::size_t size = 0;
  const std::uint8_t* blob = cursor.GetBlob(16, &size);
  return ParseCloudResultBlobBytes(blob, size, record);
}
