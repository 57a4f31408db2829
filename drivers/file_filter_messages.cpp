// CFileFilter's message road: each filter message that the library hands to the callback is read
// into the event record of its kind and a side request, bracketed for the watchdog and decided by
// the engine's sink.
#include <cstdlib>
#include <cstring>
#include <memory>

#include "drivers/check_work_thread.h"
#include "drivers/file_filter.h"
#include "drivers/log_created_process.h"
#include "engine/hips_event.h"
#include "foundation/codec/driver_events.h"
#include "foundation/codec/driver_tlv.h"
#include "foundation/codec/message_fields.h"
#include "foundation/codec/rkksp_request.h"
#include "foundation/sys/process_hlp.h"

namespace {

// Message layout.
constexpr std::uint32_t kHeaderSize = 40;
constexpr std::uint32_t kOffFieldSize = 4;
constexpr std::uint32_t kOffId = 16;
constexpr std::uint32_t kOffFormat = 20;
constexpr std::uint32_t kOffSender = 24;
constexpr std::uint32_t kOffRuleId = 28;
// The library reads each message into a buffer of 128 KiB: a field area claiming more than what
// follows the header there is not believed.
constexpr std::uint32_t kMaxFieldArea = 0x20000 - kHeaderSize;
// Registry message: fixed fields from the message's start, then the texts.
constexpr std::uint32_t kRegOffOperation = 40;
constexpr std::uint32_t kRegOffKeyBytes = 52;
constexpr std::uint32_t kRegOffNameBytes = 56;
constexpr std::uint32_t kRegOffDataBytes = 60;
constexpr std::uint32_t kRegOffPid = 64;
constexpr std::uint32_t kRegOffThread = 68;
constexpr std::uint32_t kRegOffTexts = 72;
constexpr std::uint32_t kRegMaxTextBytes = 2015;
constexpr std::uint32_t kRegValueDataBytes = 520;
// Side-request fields.
constexpr std::uint32_t kFieldProcessId = 0;
constexpr std::uint32_t kFieldImage = 4;
constexpr std::uint32_t kFieldRuleId = 10;
constexpr std::uint32_t kFieldTargetImage = 11;
constexpr std::uint32_t kFieldSecondPath = 12;
constexpr std::uint32_t kFieldClientToken = 16;
// The engine-rule id of the twin file message.
constexpr std::uint32_t kTwinRuleId = 18600;
// The process-access request's list: the request is 4096 bytes, the list after its 56-byte head.
constexpr std::uint32_t kAccessListBound = rkksp::kRecordSize - rkksp::kOffList;
// Watchdog event kinds.
constexpr std::uint32_t kKindProcess = 0;
constexpr std::uint32_t kKindRegistry = 2;
constexpr std::uint32_t kKindFile = 3;
constexpr std::uint32_t kKindProcessAccess = 5;
constexpr std::size_t kTextChars = 259;

std::uint32_t Word(const std::uint8_t* m, std::uint32_t off) { return rkksp::LoadU32(m + off); }

// Copies a terminated text of the message into a 260-unit record field, cut to 259 characters.
void CopyText(char16_t* out, const char16_t* text) {
  std::size_t i = 0;
  for (; text && i < kTextChars && text[i]; ++i) out[i] = text[i];
  out[i] = 0;
}

// `units` UTF-16 units of little-endian bytes, cut to 259 and terminated.
void CopyUnits(char16_t* out, const std::uint8_t* bytes, std::uint32_t units) {
  std::size_t i = 0;
  for (; i < units && i < kTextChars; ++i) out[i] = static_cast<char16_t>(bytes[2 * i] | bytes[2 * i + 1] << 8);
  out[i] = 0;
}

// A zeroed side request whose field list grows through AppendDriverTlv.
struct SideRequest {
  RkkspRequest request{};
  DriverTlvBuilder list{request.bytes + rkksp::kOffList, 0};

  bool Number(std::uint32_t type, std::uint32_t value) {
    std::uint8_t bytes[4];
    rkksp::StoreU32(bytes, value);
    return Add(type, bytes, 4);
  }
  bool Text(std::uint32_t type, const char16_t* text) {
    std::uint32_t n = 0;
    while (text[n]) ++n;
    std::unique_ptr<std::uint8_t[]> bytes(new std::uint8_t[std::size_t{n} * 2 + 1]);
    for (std::uint32_t i = 0; i < n; ++i) {
      bytes[2 * i] = static_cast<std::uint8_t>(text[i]);
      bytes[2 * i + 1] = static_cast<std::uint8_t>(text[i] >> 8);
    }
    return Add(type, bytes.get(), n * 2);
  }
  bool Add(std::uint32_t type, const void* value, std::uint32_t length) {
    if (!AppendDriverTlv(&list, kAccessListBound, type, value, length)) return false;
    request.SetWord(rkksp::kOffListLength, list.used);
    return true;
  }
};

// The watchdog bracket of one message on the library's thread.
class WorkBracket {
 public:
  WorkBracket(CCheckWorkThread* watchdog, WatchdogEventInfo* info, void* extra) : watchdog_(watchdog) {
    watchdog_->BeginWork(1, info, extra);
  }
  ~WorkBracket() { watchdog_->EndRequest(nullptr); }
  WorkBracket(const WorkBracket&) = delete;
  WorkBracket& operator=(const WorkBracket&) = delete;

 private:
  CCheckWorkThread* watchdog_;
};

}  // namespace

std::uint32_t CFileFilter::OnFilterMessage(const void* message, void* context, void** out) {
  auto* self = static_cast<CFileFilter*>(context);
  const auto* m = static_cast<const std::uint8_t*>(message);
  if (!self || !m) return 0;
  if (Word(m, kOffSender) == self->own_pid_) return 0;
  return self->DispatchMessage(m, out);
}

std::uint32_t CFileFilter::DispatchMessage(const std::uint8_t* m, void** out) {
  if (!m || Word(m, 0) != kHeaderSize || !sink_) return 0;
  const std::uint32_t size = Word(m, kOffFieldSize);
  if (size > kMaxFieldArea) return 0;
  switch (Word(m, kOffId)) {
    case 1000:
      return OnFileMessage(m, size, out);
    case 1001:
      return OnFileTwinMessage(m, size);
    case 2000:
      return OnRegistryMessage(m, size);
    case 3000:
      return OnProcessMessage(m, size, out);
    case 3001:
      return OnProcessAccessMessage(m, size);
    default:
      return 0;
  }
}

std::uint32_t CFileFilter::OnFileMessage(const std::uint8_t* m, std::uint32_t size, void** out) {
  if (Word(m, kOffFormat) != 1) return 0;
  std::uint32_t operation = 0, pid = 0, thread_id = 0, rule_id = 0;
  const char16_t *image = nullptr, *file = nullptr, *second = nullptr;
  const int n = UnpackMessageFields(m + kHeaderSize, size, "%d%ws%d%ws%ws%d%d\r\n",
                                    {&operation, &image, &pid, &file, &second, &thread_id, &rule_id});
  if (n < 5 || !image || !file || !second) return 0;
  DriverEventType3 record{};
  record.thread_id = thread_id;
  record.operation = operation;
  CopyText(record.image_path, image);
  record.process_id = pid;
  CopyText(record.file_path, file);
  CopyText(record.second_path, second);
  // The library's result record stays in this process: the decision reaches it as the sink's
  // client result, and the side request carries only a token that it exists.
  void* result = out ? *out : nullptr;
  std::uint32_t token = 0;
  while (token == 0) token = ++next_token_;
  SideRequest side;
  side.Number(kFieldRuleId, rule_id);
  side.Number(kFieldClientToken, result ? token : 0);
  WatchdogEventInfo info;
  info.kind = kKindFile;
  info.file_record = &record;
  int verdict = 0;
  win::HRESULT hr;
  {
    WorkBracket bracket(watchdog(), &info, nullptr);
    hr = sink_->OnFilterFileEvent(&record, &verdict, &side.request, result);
  }
  return hr == win::S_OK ? static_cast<std::uint32_t>(verdict) : 0;
}

std::uint32_t CFileFilter::OnFileTwinMessage(const std::uint8_t* m, std::uint32_t size) {
  if (Word(m, kOffFormat) != 1) return 0;
  std::uint32_t thread_id = 0, pid = 0, unused1 = 0, unused2 = 0;
  const char16_t *image = nullptr, *file = nullptr;
  const int n = UnpackMessageFields(m + kHeaderSize, size, "%d%d%ws%ws%d%d\r\n",
                                    {&thread_id, &pid, &image, &file, &unused1, &unused2});
  if (n < 6 || !image || !file) return 0;
  DriverEventType3 record{};
  record.thread_id = thread_id;
  record.operation = 6;
  CopyText(record.image_path, image);
  record.process_id = pid;
  CopyText(record.file_path, file);
  SideRequest side;
  side.Number(kFieldRuleId, kTwinRuleId);
  WatchdogEventInfo info;
  info.kind = kKindFile;
  info.file_record = &record;
  int verdict = 0;
  win::HRESULT hr;
  {
    WorkBracket bracket(watchdog(), &info, nullptr);
    hr = sink_->OnFilterFileEvent(&record, &verdict, &side.request, nullptr);
  }
  return hr == win::S_OK ? static_cast<std::uint32_t>(verdict) : 0;
}

std::uint32_t CFileFilter::OnRegistryMessage(const std::uint8_t* m, std::uint32_t size) {
  if (size < kRegOffTexts - kHeaderSize) return 0;
  const std::uint64_t key_bytes = Word(m, kRegOffKeyBytes);
  const std::uint64_t name_bytes = Word(m, kRegOffNameBytes);
  const std::uint64_t data_bytes = static_cast<std::uint64_t>(m[kRegOffDataBytes] | m[kRegOffDataBytes + 1] << 8);
  const std::uint64_t texts = key_bytes + name_bytes + data_bytes;
  if (texts > kRegMaxTextBytes) return 0;
  // The texts must lie inside the field area the message declares.
  if (texts > size - (kRegOffTexts - kHeaderSize)) return 0;
  const std::uint32_t pid = Word(m, kRegOffPid);
  std::u16string image;
  if (!LookupProcessPath(pid, &image)) {
    char16_t found[win::MAX_PATH] = {};
    // A process that cannot be named is blocked without a decision.
    if (!GetProcessImagePath(pid, found)) return 1;
    image = found;
    RememberProcessPath(static_cast<std::uint32_t>(image.size() * 2), pid, found);
  }
  DriverEventType2 record{};
  record.thread_id = Word(m, kRegOffThread);
  switch (Word(m, kRegOffOperation)) {
    case 257: record.operation = 0; break;
    case 2: record.operation = 2; break;
    case 261: record.operation = 3; break;
    case 260: record.operation = 4; break;
    default: record.operation = 6; break;
  }
  CopyText(record.image_path, image.c_str());
  record.process_id = pid;
  const std::uint8_t* text = m + kRegOffTexts;
  CopyUnits(record.key_path, text, static_cast<std::uint32_t>(key_bytes / 2));
  CopyUnits(record.value_name, text + key_bytes, static_cast<std::uint32_t>(name_bytes / 2));
  const std::uint64_t data = data_bytes < kRegValueDataBytes ? data_bytes : kRegValueDataBytes;
  std::memcpy(record.value_data, text + key_bytes + name_bytes, static_cast<std::size_t>(data));
  SideRequest side;
  side.Number(kFieldRuleId, Word(m, kOffRuleId));
  WatchdogEventInfo info;
  info.kind = kKindRegistry;
  info.registry_record = &record;
  int verdict = 0;
  {
    WorkBracket bracket(watchdog(), &info, nullptr);
    sink_->OnFilterRegistryEvent(&record, &verdict, &side.request, nullptr);
  }
  return static_cast<std::uint32_t>(verdict);
}

std::uint32_t CFileFilter::OnProcessMessage(const std::uint8_t* m, std::uint32_t size, void** out) {
  if (Word(m, kOffFormat) != 1) return 0;
  std::uint32_t target_pid = 0, pid = 0, unused1 = 0, unused2 = 0, operation = 0, thread_id = 0, rule_id = 0;
  const char16_t *target_image = nullptr, *image = nullptr;
  const int n = UnpackMessageFields(m + kHeaderSize, size, "%d%d%d%d%d%ws%ws%d%d\r\n",
                                    {&target_pid, &pid, &unused1, &unused2, &operation, &target_image, &image,
                                     &thread_id, &rule_id});
  if (n < 6 || !target_image || !image) return 0;
  DriverEventType0 record{};
  record.thread_id = thread_id;
  record.operation = operation == 3 ? 4 : operation == 22 ? 5 : 11;
  record.process_id = pid;
  CopyText(record.image_path, image);
  record.target_process_id = target_pid;
  CopyText(record.target_image_path, target_image);
  int verdict = 0;
  if (operation == 3 || operation == 22) {
    // The library owns the value from here on and frees it after the callback.
    auto* value = static_cast<std::uint32_t*>(std::calloc(1, sizeof(std::uint32_t)));
    if (!value || !out) {
      std::free(value);
      return 0;
    }
    *out = value;
    SideRequest side;
    side.Number(kFieldRuleId, rule_id);
    LogCreatedProcess(record);
    WatchdogEventInfo info;
    info.kind = kKindProcess;
    info.process_record = &record;
    {
      WorkBracket bracket(watchdog(), &info, nullptr);
      sink_->OnFilterProcessEvent(&record, 0, &verdict, &side.request, value);
    }
    if (operation == 3) {
      RememberProcessPath(static_cast<std::uint32_t>(kTextChars * 2), target_pid, record.target_image_path);
    }
  } else if (operation == 4) {
    sink_->OnProcessExit(&target_pid, static_cast<std::uint32_t>(verdict));
    ForgetProcess(target_pid);
  }
  return static_cast<std::uint32_t>(verdict);
}

std::uint32_t CFileFilter::OnProcessAccessMessage(const std::uint8_t* m, std::uint32_t size) {
  if (Word(m, kOffFormat) != 1) return 0;
  std::uint32_t rule_id = 0, unused = 0, pid = 0;
  const char16_t *target_image = nullptr, *image = nullptr;
  const int n = UnpackMessageFields(m + kHeaderSize, size, "%d%d%d%ws%ws", {&rule_id, &unused, &pid, &target_image, &image});
  if (n != 5 || !target_image || !image) return 0;
  auto side = std::make_unique<SideRequest>();
  static const char16_t kMarker[] = u"RTP_D";
  const bool built = side->Number(kFieldRuleId, rule_id) && side->Number(kFieldProcessId, pid) &&
                     side->Text(kFieldImage, image) && side->Text(kFieldTargetImage, target_image) &&
                     side->Text(kFieldSecondPath, kMarker);
  if (!built) return 0;
  DriverEventType5 record{};
  if (!DecodeDriverEventType5(DriverTlvList::OfRequest(side->request), &record)) return 0;
  WatchdogEventInfo info;
  info.kind = kKindProcessAccess;
  int verdict = 0;
  win::HRESULT hr;
  {
    WorkBracket bracket(watchdog(), &info, &record);
    hr = sink_->OnKernelProcessAccessEvent(&side->request, &verdict);
  }
  return hr == win::S_OK ? static_cast<std::uint32_t>(verdict) : 0;
}
