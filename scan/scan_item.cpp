/*
 * Carries one decided event through a scan of its two paths and turns the provider's results into
 * a threat answer and a report. GetScanPaths sets how many results are expected, and the threat
 * check answers true only when that many have been added, so the paths must be fetched first. The
 * event's decoded record is copied at construction, and the texts for user choices and event
 * records are read from that copy. An item holds a reference on each result it stores. The
 * services pointer is borrowed and may be null, in which case the store and the logs are skipped.
 */
#include "scan/scan_item.h"

#include <cstring>

#include "engine/sibling_interfaces.h"
#include "foundation/codec/driver_events.h"
#include "foundation/text/utf8.h"
#include "platform/win/compare_string.h"
#include "scan/scan_engine_services.h"
#include "scan/scan_logic.h"

namespace {

// Offsets of the texts that items read in every decoded record: the acting image, the second
// text (key path or file path) and the third (value name or second path).
constexpr std::size_t kOffImage = 8;
constexpr std::size_t kOffSecondText = 532;
constexpr std::size_t kOffThirdText = 1052;
constexpr std::size_t kChoiceTextBytes = 259;

// The VARIANT must be initialised before the call, since it is cleared first. The caller clears it
// again whether or not the read succeeded.
bool ReadValue(IKVSRScanResult* result, win::LONG id, win::VARIANT* out) {
  win::VARIANT key;
  win::VariantInit(&key);
  key.vt = win::VT_I4;
  key.lVal = id;
  win::VariantClear(out);
  return win::SUCCEEDED(result->GetValue(key, out));
}

bool ReadU32(IKVSRScanResult* result, win::LONG id, win::ULONG* out) {
  win::VARIANT v;
  win::VariantInit(&v);
  // Any type other than text or empty is read through ulVal. On failure *out keeps the value the
  // caller gave it.
  const bool ok = ReadValue(result, id, &v) && v.vt != win::VT_BSTR && v.vt != win::VT_EMPTY;
  if (ok) *out = v.ulVal;
  win::VariantClear(&v);
  return ok;
}

// A text value, or a number as its decimal text.
bool ReadText(IKVSRScanResult* result, win::LONG id, std::u16string* out) {
  win::VARIANT v;
  win::VariantInit(&v);
  bool ok = ReadValue(result, id, &v);
  if (ok && v.vt == win::VT_BSTR) {
    // The length comes from the BSTR itself, so a zero inside the text does not end it.
    out->assign(v.bstrVal, win::SysStringLen(v.bstrVal));
  } else if (ok && (v.vt == win::VT_UI4 || v.vt == win::VT_I4)) {
    const std::string n = v.vt == win::VT_I4 ? std::to_string(v.lVal) : std::to_string(v.ulVal);
    out->assign(n.begin(), n.end());
  } else {
    ok = false;
  }
  win::VariantClear(&v);
  return ok;
}

// No terminator is written: the text ends only because the caller's record is zero-filled.
void PutChoiceText(std::uint8_t* record, std::uint32_t offset, const std::u16string& text) {
  const std::string utf8 = KVStringUtils::WStringToUtf8(text);
  const std::string_view cut = KVStringUtils::Utf8CutAtCharacter(utf8, kChoiceTextBytes);
  std::memcpy(record + offset, cut.data(), cut.size());
}

void PutChoiceInt(std::uint8_t* record, std::uint32_t offset, std::int32_t value) {
  const auto v = static_cast<std::uint32_t>(value);
  // The lowest byte goes first, so 258 (0x102) is stored as 02 01 00 00.
  for (int i = 0; i < 4; ++i) record[offset + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

}  // namespace

std::size_t DecodedRecordSize(std::int32_t event_type) {
  switch (event_type) {
    case kEventProcess: return sizeof(DriverEventType0);
    case kEventKernelKind1: return sizeof(DriverEventType1);
    case kEventRegistry: return sizeof(DriverEventType2);
    case kEventFile: return sizeof(DriverEventType3);
    case kEventProcessAccess: return sizeof(DriverEventType5);
    default: return 0;
  }
}

// The copy starts zero-filled, so a missing or short record reads as empty texts instead of stray
// memory.
CScanItemBase::CScanItemBase(Ids ids, std::u16string first_path, std::u16string second_path, const HipsEvent& event,
                             const MonitorItem& item, IScanEngineServices* services)
    : ids_(ids),
      first_path_(std::move(first_path)),
      second_path_(std::move(second_path)),
      event_(event),
      record_(new std::uint8_t[kRecordCopySize]()),
      item_(item),
      services_(services) {
  // The copy ends after the third text; a shorter record is copied only as far as it goes.
  const std::size_t size = DecodedRecordSize(event.type);
  if (event.record != nullptr) {
    std::memcpy(record_.get(), event.record, size < kRecordCopySize ? size : kRecordCopySize);
  }
  // The copied event still points at the caller's record, which may be freed once the constructor
  // returns.
  event_.record = record_.get();
}

// The pending and expected counts and the threat flag are left out of the list and start at 0 in
// the copy.
CScanItemBase::CScanItemBase(const CScanItemBase& other)
    : IScanItem(),
      ids_(other.ids_),
      first_path_(other.first_path_),
      second_path_(other.second_path_),
      event_(other.event_),
      record_(new std::uint8_t[kRecordCopySize]),
      item_(other.item_),
      results_(other.results_),
      services_(other.services_) {
  std::memcpy(record_.get(), other.record_.get(), kRecordCopySize);
  event_.record = record_.get();
  // Both items release these results when they are destroyed, so the copy needs references of its
  // own.
  for (IKVSRScanResult* r : results_) r->AddRef();
}

CScanItemBase::~CScanItemBase() {
  for (IKVSRScanResult* r : results_) r->Release();
}

std::u16string CScanItemBase::RecordText(std::size_t offset) const {
  std::u16string out;
  // Reading stops at a zero character, at the length limit of one text or at the end of the copy,
  // whichever comes first. Bytes are joined low first: 0x43 0x00 gives "C".
  for (std::size_t at = offset; at + 1 < offset + kDriverTextBytes && at + 1 < kRecordCopySize; at += 2) {
    const char16_t c = static_cast<char16_t>(record_[at] | (record_[at + 1] << 8));
    if (c == 0) break;
    out.push_back(c);
  }
  return out;
}

void CScanItemBase::GetScanPaths(std::vector<std::u16string>* paths) {
  paths->clear();
  paths->push_back(second_path_);
  paths->push_back(first_path_);
  // One result is expected for each path. ResultDone counts the pending number down, while the
  // expected number stays for the threat check.
  pending_results_ = expected_results_ = 2;
}

void CScanItemBase::AddResult(IKVSRScanResult* result) {
  // A null result is not stored, so the item stays short of its expected number and reports no
  // threat.
  if (result == nullptr) return;
  result->AddRef();
  results_.push_back(result);
}

bool CScanItemBase::IsThreatOfKind(std::int32_t own_kind) {
  // With one result of two the answer is false, whatever that result says.
  if (results_.empty() || static_cast<std::int32_t>(results_.size()) != expected_results_) return false;
  for (IKVSRScanResult* r : results_) {
    win::ULONG kind = 0;
    if (!ReadU32(r, kResultKind, &kind)) return false;
    win::ULONG verdict = 0;
    // Any verdict but 0 counts here, including those that FillReportOfKind reports with a flag of
    // 0, such as 3 for a shortcut.
    if (static_cast<std::int32_t>(kind) == own_kind && ReadU32(r, kResultVerdict, &verdict) && verdict != 0) {
      return true;
    }
  }
  return false;
}

// A value that can't be read ends the walk with false, and the fields written up to then stay in
// the record.
bool CScanItemBase::FillReportOfKind(ScanReportRecord* record, std::uint32_t type, std::int32_t own_kind) {
  record->Clear();
  if (results_.empty()) return false;
  // The flag starts at 1 and only a known verdict of the item's own kind changes it, so kind-0
  // results alone are reported with 1.
  threat_flag_ = 1;
  record->PutU32(ScanReportRecord::kOffType, type);
  record->PutU32(ScanReportRecord::kOffThreat, 1);
  record->PutU32(ScanReportRecord::kOffId2, ids_.id2);
  record->PutU32(ScanReportRecord::kOffId3, ids_.id3);
  record->PutText(ScanReportRecord::kOffSecondPath, second_path_);
  record->PutText(ScanReportRecord::kOffFirstPath, first_path_);
  for (IKVSRScanResult* r : results_) {
    win::ULONG kind = 0;
    if (!ReadU32(r, kResultKind, &kind)) return false;
    if (static_cast<std::int32_t>(kind) == own_kind) {
      win::ULONG verdict = 0;
      std::u16string text;
      if (!ReadU32(r, kResultVerdict, &verdict) ||
          !ReadText(r, own_kind == 1 ? kResultLnkText : kResultUrlText, &text)) {
        return false;
      }
      int flag = -1;
      // -1 means an unknown verdict and keeps the flag as it is. Verdict 1 gives 1 for a shortcut
      // but 0 for a URL.
      if (own_kind == 1) flag = (verdict == 1 || verdict == 2) ? 1 : verdict == 3 ? 0 : -1;
      if (own_kind == 2) flag = verdict == 2 ? 1 : (verdict == 1 || verdict == 3) ? 0 : -1;
      if (flag >= 0) {
        threat_flag_ = flag;
        record->PutU32(ScanReportRecord::kOffThreat, static_cast<std::uint32_t>(flag));
      }
      record->PutText(ScanReportRecord::kOffResultText, text);
    } else if (kind == 0) {
      win::ULONG value = 0;
      std::u16string text;
      // A later kind-0 result overwrites an earlier one: values 9 and then 7 leave 7 in the
      // report.
      if (!ReadU32(r, kResultValue100, &value) || !ReadText(r, kResultText1, &text)) return false;
      record->PutU32(ScanReportRecord::kOffValue100, value);
      record->PutText(ScanReportRecord::kOffText1, text);
    }
  }
  return true;
}

bool CScanItemBase::Repair() { return CScanLogic::Instance().RepairResults(results_); }

bool CScanItemBase::SaveUserChoice() {
  std::uint8_t record[user_choice::kSize] = {};
  PutChoiceText(record, user_choice::kOffSubject, RecordText(kOffImage));
  PutChoiceText(record, user_choice::kOffGroup, item_.group);
  PutChoiceText(record, user_choice::kOffObject, RecordText(kOffSecondText));
  PutChoiceInt(record, user_choice::kOffPolicyValidType, item_.PolicyValidType);
  PutChoiceInt(record, user_choice::kOffAllow, 1);
  if (IHipsUserChoosePolicy* store = services_ != nullptr ? services_->UserChoices() : nullptr) {
    store->AddChoice(record);
  }
  return true;
}

bool CScanItemBase::HasUserChoice() {
  IHipsUserChoosePolicy* store = services_ != nullptr ? services_->UserChoices() : nullptr;
  if (store == nullptr) return false;
  int answer = -1;
  const std::u16string subject = RecordText(kOffImage);
  const std::u16string object = RecordText(kOffSecondText);
  // An entry that is found with any other answer gives false, just like no entry at all.
  return store->FindChoice(subject.c_str(), item_.group.c_str(), object.c_str(), item_.PolicyValidType, &answer) != 0 &&
         answer == 0;
}

bool CScanItemBase::AddRecentDecision(int verdict) {
  // The event is passed by address and its record pointer leads into this item, so both are valid
  // only while the item lives.
  if (services_ != nullptr) services_->AddRecentDecision(std::u16string(item_.group), &event_, verdict);
  return true;
}

bool CScanItemBase::AddEventRecord() {
  if (services_ != nullptr) {
    services_->AddEventRecord(RecordText(kOffImage), RecordText(kOffSecondText), RecordText(kOffThirdText), u"");
  }
  return true;
}

bool CScanItemBase::IsSameItem(std::uint32_t id, const std::u16string& path) {
  // Only id3 is compared, and the path must equal the first path when case is ignored.
  return ids_.id3 == id && win::CompareStringW(win::LOCALE_USER_DEFAULT, win::NORM_IGNORECASE, first_path_.c_str(),
                                               static_cast<int>(first_path_.size()), path.c_str(),
                                               static_cast<int>(path.size())) == win::CSTR_EQUAL;
}
