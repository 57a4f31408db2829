// The two cloud result caches, SQLite files that every operation opens for itself: the file
// result cache (table RTPCLOUD, CCloudDataBase), read by the digests and path checksums of an
// event's files, and the URL result cache (table URL_CLOUD_CACHE, CURLCloudDataBase). Both
// start with an empty path (SQLite's private temporary database: every lookup finds nothing)
// and switched off; EnableCloudCaches gives them their files.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "foundation/sync/lock.h"
#include "foundation/sync/singleton.h"
#include "scan/cloud_cache_record.h"
#include "scan/sqlite_lib.h"
#include "scan/url_query_records.h"

struct EventObjectSet;

// One cloud query of a decision.
struct CloudQuery {
  std::int32_t monitor_item_id = 0;
  std::int32_t type = 0;  // 1 to 4: which key columns the lookup compares
  std::int32_t pe_information = 0;
  std::uint32_t reserved = 0;
  std::uint64_t sequence = 0;
  std::uint32_t reserved2 = 0;
  std::uint32_t flags = 0;  // 0x20000000: answered from the cache
  std::int32_t cloud_policy_id = 0;
  EventObjectSet* objects = nullptr;  // slot 0 the target (SUB), slot 1 the acting process (OPT)
};

namespace cloud_cache {
inline constexpr char16_t kFileTable[] = u"RTPCLOUD";
inline constexpr char16_t kUrlTable[] = u"URL_CLOUD_CACHE";
// Beneath the program-data folder.
inline constexpr char16_t kFileCacheName[] = u"Varnholt\\RtpCloud.db";
inline constexpr char16_t kUrlCacheName[] = u"Varnholt\\UrlCloud.db";
// Positions read from a file-cache row.
constexpr int kColumnType = 1, kColumnResultKind = 2, kColumnLevel = 3, kColumnBlob = 16, kColumnRowNumber = 17,
              kColumnExpiry = 18, kColumnKeptNumber = 20, kColumnTipNumber = 23, kColumnText = 24, kColumnValue = 26;
constexpr int kFileColumns = 28, kUrlColumns = 12;
// The URL reply text that a row gives: at most 259 units.
constexpr std::size_t kUrlTextUnits = 259;

// Bytes 0 to 7 (half 0) or 8 to 15 (half 1) of a digest as a little-endian 64-bit integer.
std::int64_t DigestHalf(const std::array<std::uint8_t, 16>& digest, int half);
// CRC-32 (seed 0) of the path's UTF-16LE bytes.
std::uint32_t PathChecksum(const std::u16string& path);
}  // namespace cloud_cache

// What both caches share: the file path, the enable flag, the busy time-out of their
// connections, and the lock that no operation takes.
class CloudCacheFile {
 public:
  const std::u16string& path() const { return path_; }
  // The host file behind the path is found here once, not on every open.
  void set_path(const std::u16string& path);
  bool enabled() const { return enabled_ != 0; }
  void set_enabled(bool on) { enabled_ = on ? 1 : 0; }
  void set_busy_timeout_ms(int ms) { busy_timeout_ms_ = ms; }

 protected:
  // Opens a connection to the cache's file (the temporary database for an empty path).
  bool Open(CSqlLiteConnection* connection) const;

  std::u16string path_;
  std::u16string host_file_;  // empty: found on each open
  std::u16string insert_text_;
  std::uint32_t enabled_ = 0;
  int busy_timeout_ms_ = CSqlLiteConnection::kDefaultBusyTimeoutMs;
  CLock lock_;
};

class CCloudDataBase : public KVUtils::CSingleton<CCloudDataBase>, public CloudCacheFile {
 public:
  CCloudDataBase();

  // The row whose key columns of query type 1 to 4 equal the query's values: 1 with `*row`
  // filled when exactly one row matched, else 0. The chain columns come from the ancestor
  // sub-results (slots 2 to 5) of `linked`, the caller's record.
  int Lookup(const CloudQuery& query, const CloudCacheRecord& linked, CloudCacheRecord* row);
  // Only when enabled and given a file: 1 when the delete ran (also with no row deleted).
  int DeleteRow(std::int32_t row_number);
  // Whatever the flag: 1 when the delete ran.
  int DeleteAll();

  // The first row of the cursor into `*row`, its blob into the sub-result slots.
  static void ReadCloudRow(CSqlQuery& cursor, CloudCacheRecord* row);
  // XOR of the ancestors' path checksums and of their (digest half 0 XOR half 1), walking slots 2
  // to 5 up to the first empty slot or sub-result without a record.
  static void ChainDigest(const CloudCacheRecord& linked, std::uint32_t* crc, std::int64_t* digest);
};

class CURLCloudDataBase : public KVUtils::CSingleton<CURLCloudDataBase>, public CloudCacheFile {
 public:
  CURLCloudDataBase();

  // The row of the request's URL digest: 1 with level, value, type and text (at most 259
  // units) in `*reply` when exactly one row matched. The reply's sequence is left alone.
  int Lookup(const UrlQueryRequest& request, UrlQueryReply* reply);
  // Only when enabled and given a file: 1 when a row was added.
  int Insert(const UrlQueryRequest& request, const UrlQueryReply& reply);
};

// Gives both caches their files in the machine's program-data folder, switches them on and
// creates what is missing: the folder, the tables and the file index. A file that is not a
// database (or is corrupt) is replaced by a new one. False when a file cannot be set up.
bool EnableCloudCaches();
