#include "scan/cloud_database.h"

#include <sqlite3.h>

#include <algorithm>
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <vector>

#include "engine/match_context.h"
#include "engine/object_info.h"
#include "platform/libs/sealwick/sealwick.h"
#include "platform/win/clock.h"
#include "platform/win/files.h"
#include "platform/win/known_folders.h"
#include "platform/win/machine.h"
#include "scan/cloud_packets.h"

using namespace cloud_cache;

namespace {

// "insert into TABLE values ( ?, ?, ... );" with `count` placeholders.
std::u16string InsertText(const char16_t* table, int count) {
  std::u16string text = u"insert into ";
  text += table;
  text += u" values (";
  for (int i = 0; i < count; ++i) text += i == 0 ? u" ?" : u", ?";
  return text + u");";
}

// "select * from TABLE where A = ? and B = ? ...".
std::u16string SelectText(const char16_t* table, std::initializer_list<const char16_t*> columns) {
  std::u16string text = u"select * from ";
  text += table;
  const char16_t* joint = u" where ";
  for (const char16_t* column : columns) {
    text += joint;
    text += column;
    text += u" = ?";
    joint = u" and ";
  }
  return text;
}

// The key values of one query, in the bind order of its type.
struct FileKeys {
  std::int64_t mid = 0;
  std::int64_t opt_md5l = 0, opt_md5h = 0, sub_md5l = 0, sub_md5h = 0;
  std::int64_t opt_crc = 0, sub_crc = 0;
  std::int64_t opt_size = 0, sub_size = 0;
  std::int64_t opt_time = 0, sub_time = 0;
  std::int64_t chain_crc = 0, chain_md5 = 0;
};

// 32-bit values are bound sign-extended.
std::int64_t Signed(std::uint32_t v) { return static_cast<std::int32_t>(v); }

void ReadObject(ObjectInfo* record, std::int64_t* md5l, std::int64_t* md5h, std::int64_t* crc, std::int64_t* size,
                std::int64_t* time) {
  if (record == nullptr) {
    *crc = Signed(PathChecksum(u""));
    return;
  }
  const std::array<std::uint8_t, 16>& md5 = record->GetMD5();
  *md5l = DigestHalf(md5, 0);
  *md5h = DigestHalf(md5, 1);
  *crc = Signed(PathChecksum(record->path));
  *size = Signed(record->GetFileSize());
  record->GetFileTimes();
  *time = record->write_time;
}

struct LookupShape {
  std::u16string sql;
  std::vector<std::int64_t FileKeys::*> binds;
};

bool ShapeOf(int type, LookupShape* shape) {
  using K = FileKeys;
  switch (type) {
    case 1:
      shape->sql = SelectText(kFileTable, {u"MID", u"OPT_MD5L", u"OPT_MD5H", u"SUB_MD5L", u"SUB_MD5H", u"OPT_PACRC",
                                           u"SUB_PACRC", u"PRCHAINCRC", u"PRCHAINMD5"});
      shape->binds = {&K::mid, &K::opt_md5l, &K::opt_md5h, &K::sub_md5l, &K::sub_md5h, &K::opt_crc, &K::sub_crc,
                      &K::chain_crc, &K::chain_md5};
      return true;
    case 2:
      shape->sql = SelectText(kFileTable, {u"MID", u"OPT_PACRC", u"OPTMDTIME", u"OPTSIZE", u"SUB_PACRC", u"SUBMDTIME",
                                           u"SUBSIZE", u"PRCHAINCRC", u"PRCHAINMD5"});
      shape->binds = {&K::mid, &K::opt_crc, &K::opt_time, &K::opt_size, &K::sub_crc, &K::sub_time, &K::sub_size,
                      &K::chain_crc, &K::chain_md5};
      return true;
    case 3:
      shape->sql = SelectText(kFileTable, {u"MID", u"OPT_PACRC", u"OPTMDTIME", u"OPTSIZE", u"SUB_PACRC", u"PRCHAINCRC",
                                           u"PRCHAINMD5"});
      shape->binds = {&K::mid, &K::opt_crc, &K::opt_time, &K::opt_size, &K::sub_crc, &K::chain_crc, &K::chain_md5};
      return true;
    case 4:
      shape->sql = SelectText(kFileTable, {u"MID", u"OPT_MD5L", u"OPT_MD5H", u"OPT_PACRC", u"SUB_PACRC", u"PRCHAINCRC",
                                           u"PRCHAINMD5"});
      shape->binds = {&K::mid, &K::opt_md5l, &K::opt_md5h, &K::opt_crc, &K::sub_crc, &K::chain_crc, &K::chain_md5};
      return true;
    default:
      return false;
  }
}

// Runs `sql` with its 64-bit parameters; the rows changed, or -1.
int RunStatement(CSqlLiteConnection& connection, const std::u16string& sql, std::initializer_list<std::int64_t> values) {
  CSqlCommand command;
  if (command.Prepare(connection, sql) == 0) return -1;
  int index = 1;
  for (std::int64_t v : values) {
    if (!command.BindInt64(index++, v)) return -1;
  }
  return command.ExecuteNonQuery();
}

// The tables as this system lays them out.
constexpr char kFileSchema[] =
    "create table if not exists RTPCLOUD ("
    " MID INTEGER, TYPE INTEGER, RESULT_KIND INTEGER, LEVEL INTEGER,"
    " OPT_MD5L INTEGER, OPT_MD5H INTEGER, SUB_MD5L INTEGER, SUB_MD5H INTEGER,"
    " OPT_PACRC INTEGER, SUB_PACRC INTEGER, OPTSIZE INTEGER, SUBSIZE INTEGER,"
    " OPTMDTIME INTEGER, SUBMDTIME INTEGER, PRCHAINCRC INTEGER, PRCHAINMD5 INTEGER,"
    " RESULT BLOB, CACHENUM INTEGER PRIMARY KEY, EXPIRE INTEGER, SPARE1 INTEGER, ANSWERNUM INTEGER,"
    " SPARE2 INTEGER, SPARE3 INTEGER, TIPNUM INTEGER, TIPTEXT TEXT, SPARE4 INTEGER, VALUE INTEGER, SPARE5 INTEGER);"
    "create index if not exists RTPCLOUD_KEYS on RTPCLOUD (MID, OPT_PACRC, SUB_PACRC);";
constexpr char kUrlSchema[] =
    "create table if not exists URL_CLOUD_CACHE ("
    " ID INTEGER PRIMARY KEY, URL TEXT, URL_MD5_LOW INTEGER, URL_MD5_HIGH INTEGER, IP INTEGER,"
    " LEVEL INTEGER, VALUE INTEGER, TYPE INTEGER, TIPTEXT TEXT, QUERYTIME INTEGER, INSERTTIME INTEGER,"
    " SPARE INTEGER, UNIQUE (URL_MD5_LOW, URL_MD5_HIGH) ON CONFLICT REPLACE);";

// Opens the cache file at `path` and creates its tables; a file that is not a database or is
// corrupt is deleted and made again once.
bool SetUpCacheFile(const std::u16string& path, const char* schema) {
  for (int attempt = 0; attempt < 2; ++attempt) {
    CSqlLiteConnection connection;
    if (!connection.Open(path)) return false;
    const int rc = sqlite3_exec(connection.handle(), schema, nullptr, nullptr, nullptr);
    if (rc == SQLITE_OK) return true;
    if (rc != SQLITE_NOTADB && rc != SQLITE_CORRUPT) return false;
    connection.Close();
    if (!win::DeleteFileW(path.c_str())) return false;
  }
  return false;
}

}  // namespace

namespace cloud_cache {

std::int64_t DigestHalf(const std::array<std::uint8_t, 16>& digest, int half) {
  std::uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | digest[static_cast<std::size_t>(half * 8 + i)];
  return static_cast<std::int64_t>(v);
}

std::uint32_t PathChecksum(const std::u16string& path) {
  std::vector<std::uint8_t> bytes;
  bytes.reserve(path.size() * 2);
  for (char16_t c : path) {
    bytes.push_back(static_cast<std::uint8_t>(c));
    bytes.push_back(static_cast<std::uint8_t>(c >> 8));
  }
  return Sealwick::KVCRC32(bytes.data(), static_cast<std::uint32_t>(bytes.size()), 0);
}

}  // namespace cloud_cache

void CloudCacheFile::set_path(const std::u16string& path) {
  path_ = path.substr(0, 259);
  host_file_.clear();
  if (path_.empty() || win::CurrentMachinePtr() == nullptr) return;
  if (const std::optional<std::filesystem::path> host = win::HostPathOf(path_)) host_file_ = host->u16string();
}

bool CloudCacheFile::Open(CSqlLiteConnection* connection) const {
  connection->set_busy_timeout_ms(busy_timeout_ms_);
  return host_file_.empty() ? connection->Open(path_) : connection->OpenHostFile(host_file_);
}

CCloudDataBase::CCloudDataBase() { insert_text_ = InsertText(kFileTable, kFileColumns); }

void CCloudDataBase::ChainDigest(const CloudCacheRecord& linked, std::uint32_t* crc, std::int64_t* digest) {
  *crc = 0;
  std::uint64_t md5 = 0;
  for (int slot = 2; slot < CloudCacheRecord::kSlots; ++slot) {
    const CloudSubResult* sub = linked.sub_results[static_cast<std::size_t>(slot)].get();
    if (sub == nullptr || sub->object == nullptr) break;
    *crc ^= PathChecksum(sub->object->path);
    const std::array<std::uint8_t, 16>& d = sub->object->GetMD5();
    md5 ^= static_cast<std::uint64_t>(DigestHalf(d, 0)) ^ static_cast<std::uint64_t>(DigestHalf(d, 1));
  }
  *digest = static_cast<std::int64_t>(md5);
}

void CCloudDataBase::ReadCloudRow(CSqlQuery& cursor, CloudCacheRecord* row) {
  row->type = cursor.GetInt(kColumnType);
  row->result_kind = cursor.GetInt(kColumnResultKind);
  row->level = cursor.GetInt(kColumnLevel);
  row->row_number = cursor.GetInt(kColumnRowNumber);
  row->expiry = cursor.GetInt64(kColumnExpiry);
  row->kept_number = cursor.GetInt(kColumnKeptNumber);
  row->tip_number = static_cast<std::uint32_t>(cursor.GetInt(kColumnTipNumber));
  row->value = cursor.GetInt(kColumnValue);
  row->text = cursor.GetText16(kColumnText);
  ParseCloudResultBlob(cursor, row);
}

int CCloudDataBase::Lookup(const CloudQuery& query, const CloudCacheRecord& linked, CloudCacheRecord* row) {
  LookupShape shape;
  if (row == nullptr || !ShapeOf(query.type, &shape)) return 0;
  FileKeys keys;
  keys.mid = query.monitor_item_id;
  ObjectInfo* target = query.objects != nullptr ? query.objects->objects[0] : nullptr;
  ObjectInfo* actor = query.objects != nullptr ? query.objects->objects[1] : nullptr;
  ReadObject(actor, &keys.opt_md5l, &keys.opt_md5h, &keys.opt_crc, &keys.opt_size, &keys.opt_time);
  ReadObject(target, &keys.sub_md5l, &keys.sub_md5h, &keys.sub_crc, &keys.sub_size, &keys.sub_time);
  std::uint32_t chain_crc = 0;
  ChainDigest(linked, &chain_crc, &keys.chain_md5);
  keys.chain_crc = Signed(chain_crc);

  CSqlLiteConnection connection;
  if (!Open(&connection)) return 0;
  CSqlCommand command;
  if (command.Prepare(connection, shape.sql) == 0) return 0;
  int index = 1;
  for (std::int64_t FileKeys::*key : shape.binds) {
    if (!command.BindInt64(index++, keys.*key)) return 0;
  }
  CSqlQuery cursor;
  if (command.ExecuteQuery(&cursor) == 0 || cursor.IsEnd()) return 0;
  CloudCacheRecord read;
  ReadCloudRow(cursor, &read);
  if (cursor.Next()) return 0;  // more than one row matched
  *row = std::move(read);
  return 1;
}

int CCloudDataBase::DeleteRow(std::int32_t row_number) {
  if (!enabled() || path_.empty()) return 0;
  CSqlLiteConnection connection;
  if (!Open(&connection)) return 0;
  return RunStatement(connection, u"delete from RTPCLOUD where CACHENUM = ? ", {row_number}) >= 0 ? 1 : 0;
}

int CCloudDataBase::DeleteAll() {
  CSqlLiteConnection connection;
  if (!Open(&connection)) return 0;
  return RunStatement(connection, u"delete from RTPCLOUD ", {}) >= 0 ? 1 : 0;
}

CURLCloudDataBase::CURLCloudDataBase() { insert_text_ = InsertText(kUrlTable, kUrlColumns); }

int CURLCloudDataBase::Lookup(const UrlQueryRequest& request, UrlQueryReply* reply) {
  if (reply == nullptr) return 0;
  CSqlLiteConnection connection;
  if (!Open(&connection)) return 0;
  CSqlCommand command;
  if (command.Prepare(connection, SelectText(kUrlTable, {u"URL_MD5_LOW", u"URL_MD5_HIGH"})) == 0) return 0;
  if (!command.BindInt64(1, DigestHalf(request.url_digest, 0)) ||
      !command.BindInt64(2, DigestHalf(request.url_digest, 1))) {
    return 0;
  }
  CSqlQuery cursor;
  if (command.ExecuteQuery(&cursor) == 0 || cursor.IsEnd()) return 0;
  const std::int32_t level = cursor.GetInt(5), value = cursor.GetInt(6), type = cursor.GetInt(7);
  const std::u16string text = cursor.GetText16(8, kUrlTextUnits);
  if (cursor.Next()) return 0;
  reply->level = level;
  reply->value = value;
  reply->type = type;
  reply->text.fill(0);
  text.copy(reply->text.data(), text.size());
  return 1;
}

int CURLCloudDataBase::Insert(const UrlQueryRequest& request, const UrlQueryReply& reply) {
  if (!enabled() || path_.empty()) return 0;
  CSqlLiteConnection connection;
  if (!Open(&connection)) return 0;
  CSqlCommand command;
  if (command.Prepare(connection, insert_text_) == 0) return 0;
  // The text up to its terminator, and never past the reply area or its 259th unit.
  const auto text_end = std::find(reply.text.begin(), reply.text.begin() + kUrlTextUnits, u'\0');
  const std::u16string reply_text(reply.text.begin(), text_end);
  const bool bound = command.BindText16(2, request.url != nullptr ? std::u16string(request.url) : std::u16string()) &&
                     command.BindInt64(3, DigestHalf(request.url_digest, 0)) &&
                     command.BindInt64(4, DigestHalf(request.url_digest, 1)) &&
                     command.BindInt64(5, Signed(request.address)) && command.BindInt64(6, reply.level) &&
                     command.BindInt64(7, reply.value) && command.BindInt64(8, reply.type) &&
                     command.BindText16(9, reply_text) && command.BindInt64(10, request.query_time) &&
                     command.BindInt64(11, win::_time64(nullptr));
  return bound && command.ExecuteNonQuery() > 0 ? 1 : 0;
}

bool EnableCloudCaches() {
  std::u16string folder = win::KnownFolderPath(win::KnownFolder::kProgramData);
  if (folder.empty()) return false;
  win::CreateDirectoryW(folder.c_str(), nullptr);
  if (folder.back() != u'\\') folder += u'\\';
  win::CreateDirectoryW((folder + u"Varnholt").c_str(), nullptr);
  const std::u16string file_path = folder + kFileCacheName;
  const std::u16string url_path = folder + kUrlCacheName;
  if (!SetUpCacheFile(file_path, kFileSchema) || !SetUpCacheFile(url_path, kUrlSchema)) return false;
  CCloudDataBase* files = CCloudDataBase::Instance();
  files->set_path(file_path);
  files->set_enabled(true);
  CURLCloudDataBase* urls = CURLCloudDataBase::Instance();
  urls->set_path(url_path);
  urls->set_enabled(true);
  return true;
}
