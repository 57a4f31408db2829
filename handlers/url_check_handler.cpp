#include <string>

#include "drivers/net_driver_mgr.h"
#include "engine/bulwark.h"
#include "engine/hips_event.h"
#include "engine/match_context.h"
#include "engine/object_info.h"
#include "foundation/codec/driver_events.h"
#include "foundation/text/utf8.h"
#include "handlers/acting_process.h"
#include "handlers/network_handlers.h"
#include "platform/libs/sealwick/sealwick.h"
#include "platform/libs/tessel/path_helper.h"
#include "platform/win/winsock.h"
#include "policy/network_monitoring.h"
#include "scan/url_query.h"

namespace {

constexpr char16_t kHttp[] = u"http://";
constexpr std::size_t kFieldChars = kDriverTextUnits;

// A record's text field, read within its 260 units.
std::u16string FieldText(const char16_t* field) {
  std::size_t n = 0;
  while (n < kFieldChars && field[n] != 0) ++n;
  return std::u16string(field, n);
}

int Decide(int* verdict, MatchContext* match, int value, std::int32_t kind) {
  *verdict = value;
  match->kind = kind;
  return 1;
}

}  // namespace

bool UrlHasScheme(const std::u16string& url) {
  std::size_t n = 0;
  while (n < url.size() && ((url[n] >= u'a' && url[n] <= u'z') || (url[n] >= u'A' && url[n] <= u'Z'))) ++n;
  return n > 0 && url.compare(n, 3, u"://") == 0;
}

std::u16string UrlHostOf(const std::u16string& address) {
  const std::size_t colon = address.rfind(u':');
  return colon == std::u16string::npos ? address : address.substr(0, colon);
}

int UrlCheckHandler(HipsRule*, MonitorItem*, void* context, HipsEvent* event, int* verdict, MatchContext* match) {
  auto* engine = static_cast<CBulwark*>(context);
  if (!engine || !verdict || !match) return 0;
  if (!engine->network_started_.load()) return Decide(verdict, match, kVerdictAllow, kMatchAllowed);
  if (match->kind != kMatchUndecided) return 0;

  const ActingProcess acting = FindActingProcess(event, true);
  const std::u16string acting_path = acting.image_path ? FieldText(acting.image_path) : u"(null)";
  if (NetPathInFolder(acting_path, fshelper::PathHelper::GetAppFolder())) {
    if (acting.process_id) CNetDriverMgr::Instance()->AddTrustedProcessId(*acting.process_id);
    return Decide(verdict, match, 2, kMatchAllowed);
  }
  // Only the network plug-in's records carry a URL and an address (the registry layout); any
  // other record is left to the rules after this one.
  if (!event || event->type != kEventRegistry || event->record == nullptr) return 0;
  auto* record = static_cast<DriverEventType2*>(event->record);

  // A URL that names its scheme ("https://", "HTTP://") is sent as written; one without gets
  // "http://", in the record too, for the prompt to show.
  std::u16string url = FieldText(record->value_name);
  if (!UrlHasScheme(url)) {
    url = (kHttp + url).substr(0, kFieldChars - 1);
    CopyRecordPath(record->value_name, url);
  }
  UrlQueryRequest request;
  const std::string url_bytes = KVStringUtils::WStringToUtf8(url);
  Sealwick::KVGetBufferMD5(url_bytes.data(), static_cast<std::uint32_t>(url_bytes.size()), request.url_digest.data());
  if (match->objects && match->objects->objects[1]) match->objects->objects[1]->GetDigest(request.process_digest.data());
  request.url = url.c_str();
  const std::u16string address = FieldText(record->value_data);
  const std::u16string host = UrlHostOf(address);
  // A host that is not an address sends none (0), never the all-ones value of the failure.
  const win::ULONG ip = win::inet_addr(KVStringUtils::WStringToUtf8(host).c_str());
  request.address = ip == win::INADDR_NONE ? 0 : ip;

  UrlQueryReply reply;
  if (!CUrlQueryManager::Instance()->Query(&request, &reply)) return Decide(verdict, match, kVerdictAllow, kMatchAllowed);

  // What the prompt shows: the address in field 6, the host with the cloud's label in field 8.
  CopyRecordPath(record->key_path, address);
  reply.text.back() = 0;
  const std::u16string label(reply.text.data());
  CopyRecordPath(record->value_data, label.empty() ? host : host + u"\uFF08" + label + u"\uFF09");
  switch (reply.type) {
    case 1:
      return Decide(verdict, match, kVerdictAllow, kMatchAllowed);
    case 2:
      return Decide(verdict, match, kVerdictBlock, kMatchBlocked);
    case 3:
      match->level = reply.level;
      // The reply's value goes over the record's first word, as the prompt reads it there.
      record->thread_id = static_cast<std::uint32_t>(reply.value);
      if (reply.level >= 1 && reply.level <= 3) {
        match->kind = kMatchPrompt;
        match->prompt_pending = 1;
      } else {
        match->kind = kMatchUndecided;
      }
      return 0;
    case 4:
      *verdict = kVerdictAllow;
      match->kind = kMatchNotifyTip;
      match->prompt_pending = 1;
      return 0;
    case 5:
      *verdict = kVerdictBlock;
      match->kind = kMatchNotifyTipBlock;
      match->prompt_pending = 1;
      return 0;
    default:
      return 0;
  }
}
