#include "scan/post_scan_mgr.h"

#include "engine/hips_event.h"
#include "foundation/codec/driver_events.h"

namespace {

struct WorkerSetup {
  std::uint32_t scene_id;
  std::uint32_t kind;
};
constexpr WorkerSetup kW0{1812, 3};
constexpr WorkerSetup kW1{1828, 3};
constexpr WorkerSetup kW2{1829, 3};
constexpr WorkerSetup kW3{1841, 1};

// The decoded file record of a file event; null for another type or a missing record.
const DriverEventType3* FileRecord(const HipsEvent* event) {
  if (event == nullptr || event->type != kEventFile) return nullptr;
  return static_cast<const DriverEventType3*>(event->record);
}

// A record text as a NUL-terminated copy inside its 260 units.
std::u16string RecordText(const char16_t (&units)[kDriverTextUnits]) {
  std::size_t n = 0;
  while (n < kDriverTextUnits && units[n] != 0) ++n;
  return std::u16string(units, n);
}

}  // namespace

CPostScanMgr::CPostScanMgr() { ZeroTable(); }

CPostScanMgr::~CPostScanMgr() {
  Stop();
  ClearPathCounts();
}

bool CPostScanMgr::Start() {
  started_ = 0;
  queued_paths_ = 0;
  if (!workers_[0].Start(kW0.scene_id, kW0.kind)) return false;
  if (!workers_[1].Start(kW1.scene_id, kW1.kind)) return false;
  if (!workers_[2].Start(kW2.scene_id, kW2.kind)) return false;
  if (!lnk_url_.Start()) return false;
  if (!workers_[3].Start(kW3.scene_id, kW3.kind)) return false;
  ZeroTable();
  enabled_ = 1;
  started_ = 1;
  return true;
}

bool CPostScanMgr::Stop() {
  started_ = 0;
  if (!workers_[0].Stop() || !workers_[1].Stop() || !workers_[2].Stop()) return false;
  if (!lnk_url_.Stop()) return false;
  if (!workers_[3].Stop()) return false;
  ZeroTable();
  enabled_ = 0;
  return true;
}

bool CPostScanMgr::PathBucketOf(const char16_t* path, std::uint32_t* bucket) {
  if (path == nullptr) return false;
  std::uint32_t h = 0;
  for (const char16_t* c = path; *c != 0; ++c) h = h * 131u + static_cast<std::uint32_t>(*c);
  *bucket = (h & 0x7FFFFFFFu) % kBuckets;
  return true;
}

bool CPostScanMgr::CountPath(const char16_t* path) {
  std::uint32_t bucket = 0;
  if (!PathBucketOf(path, &bucket)) return false;
  CAutoLock hold(table_lock_);
  path_counts_[bucket].fetch_add(1, std::memory_order_relaxed);
  return true;
}

void CPostScanMgr::ClearPathCounts() { ZeroTable(); }

void CPostScanMgr::ZeroTable() {
  for (auto& count : path_counts_) count.store(0, std::memory_order_relaxed);
}

void CPostScanMgr::set_settings(const PostScanSettings& settings) {
  for (CFilePostScan& w : workers_) w.set_settings(settings);
}

bool CPostScanMgr::Admit(const char16_t* path, CFilePostScan& worker) {
  if (enabled_.load() == 0) return false;
  std::uint32_t bucket = 0;
  if (!PathBucketOf(path, &bucket)) return false;
  // Read without the table lock: concurrent callers may take a bucket slightly past five.
  if (path_counts_[bucket].load(std::memory_order_relaxed) >= kMaxPerBucket) return false;
  CountPath(path);
  worker.QueuePath(path);
  return true;
}

int CPostScanMgr::ScanObjectFile(HipsEvent* event) {
  const DriverEventType3* record = FileRecord(event);
  if (record == nullptr) return 0;
  if (!Admit(RecordText(record->file_path).c_str(), workers_[0])) return 0;
  ++queued_paths_;
  return 1;
}

int CPostScanMgr::ScanSubjectAndObjectFiles(HipsEvent* event) {
  const DriverEventType3* record = FileRecord(event);
  if (record == nullptr) return 0;
  const bool image = Admit(RecordText(record->image_path).c_str(), workers_[1]);
  if (image) ++queued_paths_;
  const bool target = Admit(RecordText(record->file_path).c_str(), workers_[2]);
  if (target) ++queued_paths_;
  return (target || image) ? 1 : 0;
}

int CPostScanMgr::ScanEventFiles(HipsEvent* event) {
  if (event == nullptr || event->record == nullptr) return 0;
  const auto* record = static_cast<const DriverEventType3*>(event->record);
  const bool image = Admit(RecordText(record->image_path).c_str(), workers_[3]);
  const bool target = Admit(RecordText(record->file_path).c_str(), workers_[3]);
  return (target || image) ? 1 : 0;
}
