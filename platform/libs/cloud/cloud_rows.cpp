#include "platform/libs/cloud/cloud_rows.h"

#include <openssl/evp.h>
#include <sqlite3.h>
#include <zlib.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>

#include "platform/win/files.h"
#include "platform/win/utf8.h"

namespace cloud {
namespace {

// The cache's 28 columns in their order; the key columns sit at 4 to 15.
constexpr const char* kColumns[28] = {
    "MID",        "TYPE",       "RESULT_KIND", "LEVEL",    "OPT_MD5L",  "OPT_MD5H",  "SUB_MD5L",
    "SUB_MD5H",   "OPT_PACRC",  "SUB_PACRC",   "OPTSIZE",  "SUBSIZE",   "OPTMDTIME", "SUBMDTIME",
    "PRCHAINCRC", "PRCHAINMD5", "RESULT",      "CACHENUM", "EXPIRE",    "SPARE1",    "ANSWERNUM",
    "SPARE2",     "SPARE3",     "TIPNUM",      "TIPTEXT",  "SPARE4",    "VALUE",     "SPARE5"};

std::string CreateTableText() {
  std::string text = "create table if not exists RTPCLOUD (";
  for (int i = 0; i < 28; ++i) {
    const std::string name = kColumns[i];
    const char* kind = name == "RESULT" ? " BLOB" : name == "TIPTEXT" ? " TEXT" : name == "CACHENUM" ? " INTEGER PRIMARY KEY" : " INTEGER";
    text += (i ? ", " : "") + name + kind;
  }
  return text + "); create index if not exists RTPCLOUD_KEYS on RTPCLOUD (MID, OPT_PACRC, SUB_PACRC);";
}

// What the engine reads of a file: digest, size and last-write second, 0 for a missing file.
struct FileFacts {
  std::array<std::uint8_t, 16> md5{};
  std::int64_t size = 0;
  std::int64_t write_time = 0;
  std::uint32_t path_crc = 0;
};

std::uint32_t PathCrc(const std::u16string& path) {
  std::string bytes;
  for (char16_t c : path) {
    bytes.push_back(static_cast<char>(c & 0xFF));
    bytes.push_back(static_cast<char>(c >> 8));
  }
  return static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size())));
}

FileFacts FactsOf(const std::u16string& path) {
  FileFacts facts;
  facts.path_crc = PathCrc(path);
  win::WIN32_FILE_ATTRIBUTE_DATA data{};
  if (path.empty() || !win::GetFileAttributesExW(path.c_str(), win::GetFileExInfoStandard, &data)) return facts;
  facts.size = static_cast<std::int32_t>(data.nFileSizeLow);
  const std::int64_t ticks = static_cast<std::int64_t>((std::uint64_t{data.ftLastWriteTime.dwHighDateTime} << 32) |
                                                       data.ftLastWriteTime.dwLowDateTime);
  facts.write_time = (ticks - 116444736000000000LL) / 10000000LL;
  const std::optional<std::filesystem::path> host = win::HostPathOf(path);
  if (!host) return facts;
  std::ifstream in(*host, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), facts.md5.data(), &length, EVP_md5(), nullptr);
  return facts;
}

std::int64_t Half(const std::array<std::uint8_t, 16>& d, int half) {
  std::uint64_t v = 0;
  for (int i = 0; i < 8; ++i) v |= std::uint64_t{d[static_cast<std::size_t>(half * 8 + i)]} << (8 * i);
  return static_cast<std::int64_t>(v);
}

std::int64_t Sign32(std::uint32_t v) { return static_cast<std::int32_t>(v); }

void PutItem(std::string* out, std::uint16_t tag, const std::string& value) {
  const std::size_t n = value.size() > 0xFFFF ? 0xFFFF : value.size();
  out->push_back(static_cast<char>(tag >> 8));
  out->push_back(static_cast<char>(tag & 0xFF));
  out->push_back(static_cast<char>(n >> 8));
  out->push_back(static_cast<char>(n & 0xFF));
  out->append(value, 0, n);
}

std::string BigEndian(std::int32_t v) {
  const auto u = static_cast<std::uint32_t>(v);
  return {static_cast<char>(u >> 24), static_cast<char>(u >> 16), static_cast<char>(u >> 8), static_cast<char>(u)};
}

// The result blob: one 3010n item per sub-result, each a list of 40023, 40010, 40025, 40024 and
// 40029 (texts only when not empty).
std::string Blob(const std::vector<SubResultAnswer>& subs) {
  std::string blob;
  for (const SubResultAnswer& s : subs) {
    std::string list;
    PutItem(&list, 40023, BigEndian(s.kind));
    PutItem(&list, 40010, BigEndian(s.level));
    PutItem(&list, 40025, BigEndian(s.value));
    if (!s.name.empty()) PutItem(&list, 40024, KVStringUtils::WStringToUtf8(s.name));
    if (!s.configuration.empty()) PutItem(&list, 40029, KVStringUtils::WStringToUtf8(s.configuration));
    PutItem(&blob, static_cast<std::uint16_t>(30101 + s.slot), list);
  }
  return blob;
}

class Connection {
 public:
  explicit Connection(const std::filesystem::path& file) {
    if (sqlite3_open(file.c_str(), &db_) != SQLITE_OK) Close();
  }
  ~Connection() { Close(); }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  sqlite3* get() const { return db_; }

 private:
  void Close() {
    if (db_ != nullptr) sqlite3_close_v2(db_);
    db_ = nullptr;
  }
  sqlite3* db_ = nullptr;
};

bool InsertRow(sqlite3* db, const FileAnswer& a) {
  const FileFacts opt = FactsOf(a.subject), sub = FactsOf(a.object);
  std::uint32_t chain_crc = 0;
  std::uint64_t chain_md5 = 0;
  for (std::size_t i = 0; i < a.ancestors.size() && i < 4; ++i) {
    const FileFacts f = FactsOf(a.ancestors[i]);
    chain_crc ^= f.path_crc;
    chain_md5 ^= static_cast<std::uint64_t>(Half(f.md5, 0)) ^ static_cast<std::uint64_t>(Half(f.md5, 1));
  }
  const char* sql =
      "insert into RTPCLOUD (MID, TYPE, RESULT_KIND, LEVEL, OPT_MD5L, OPT_MD5H, SUB_MD5L, SUB_MD5H, OPT_PACRC,"
      " SUB_PACRC, OPTSIZE, SUBSIZE, OPTMDTIME, SUBMDTIME, PRCHAINCRC, PRCHAINMD5, RESULT, EXPIRE, ANSWERNUM,"
      " TIPNUM, TIPTEXT, VALUE) values (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)";
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr) != SQLITE_OK) return false;
  const std::int64_t numbers[16] = {a.item,          a.type,           a.result_kind,    a.level,
                                    Half(opt.md5, 0), Half(opt.md5, 1), Half(sub.md5, 0), Half(sub.md5, 1),
                                    Sign32(opt.path_crc), Sign32(sub.path_crc), opt.size, sub.size,
                                    opt.write_time,  sub.write_time,   Sign32(chain_crc), static_cast<std::int64_t>(chain_md5)};
  for (int i = 0; i < 16; ++i) sqlite3_bind_int64(stmt, i + 1, numbers[i]);
  const std::string blob = Blob(a.sub_results);
  sqlite3_bind_blob(stmt, 17, blob.data(), static_cast<int>(blob.size()), SQLITE_TRANSIENT);
  sqlite3_bind_int64(stmt, 18, a.expiry);
  sqlite3_bind_int64(stmt, 19, a.kept_number);
  sqlite3_bind_int64(stmt, 20, Sign32(a.tip_number));
  sqlite3_bind_text16(stmt, 21, a.text.data(), static_cast<int>(a.text.size() * 2), SQLITE_TRANSIENT);
  sqlite3_bind_int64(stmt, 22, a.value);
  const bool done = sqlite3_step(stmt) == SQLITE_DONE;
  sqlite3_finalize(stmt);
  return done;
}

}  // namespace

bool WriteFileAnswers(const std::u16string& cache_path, const std::vector<FileAnswer>& answers) {
  const std::size_t slash = cache_path.find_last_of(u'\\');
  if (slash == std::u16string::npos) return false;
  const std::u16string folder = cache_path.substr(0, slash);
  for (std::size_t at = folder.find(u'\\'); at != std::u16string::npos; at = folder.find(u'\\', at + 1)) {
    if (at > 2) win::CreateDirectoryW(folder.substr(0, at).c_str(), nullptr);
  }
  win::CreateDirectoryW(folder.c_str(), nullptr);
  const std::optional<std::filesystem::path> file = win::HostPathOf(cache_path);
  if (!file) return false;
  Connection db(*file);
  if (db.get() == nullptr) return false;
  sqlite3_busy_timeout(db.get(), 30000);
  if (sqlite3_exec(db.get(), CreateTableText().c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) return false;
  // One transaction for all rows: the file is synced once, not once a row.
  if (sqlite3_exec(db.get(), "begin", nullptr, nullptr, nullptr) != SQLITE_OK) return false;
  for (const FileAnswer& a : answers) {
    if (!InsertRow(db.get(), a)) {
      sqlite3_exec(db.get(), "rollback", nullptr, nullptr, nullptr);
      return false;
    }
  }
  return sqlite3_exec(db.get(), "commit", nullptr, nullptr, nullptr) == SQLITE_OK;
}

long long CountFileAnswers(const std::u16string& cache_path) {
  const std::optional<std::filesystem::path> file = win::HostPathOf(cache_path);
  std::error_code ec;
  if (!file || !std::filesystem::exists(*file, ec)) return 0;
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(file->c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    sqlite3_close_v2(db);
    return -1;
  }
  sqlite3_busy_timeout(db, 30000);
  long long rows = 0;
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(db, "select count(*) from RTPCLOUD", -1, &stmt, nullptr) == SQLITE_OK) {
    rows = sqlite3_step(stmt) == SQLITE_ROW ? sqlite3_column_int64(stmt, 0) : -1;
  }
  sqlite3_finalize(stmt);
  sqlite3_close_v2(db);
  return rows;
}

}  // namespace cloud
