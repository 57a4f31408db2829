// The network plug-in's request (the input, zero-filled to 4096 bytes) as the plug-in hands it
// to the network client's callback: into the engine's registry sink operation and through the
// URL check, which reads the record's URL and address fields and writes the prompt's texts back.
// The input's first byte picks the answer the URL cache holds for the request's URL, so that no
// input waits for a cloud that is not there.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "drivers/net_driver_mgr.h"
#include "engine/bulwark.h"
#include "engine/decision_test_support.h"
#include "foundation/codec/driver_events.h"
#include "foundation/codec/driver_tlv.h"
#include "foundation/codec/rkksp_request.h"
#include "foundation/text/utf8.h"
#include "handlers/network_handlers.h"
#include "platform/libs/sealwick/sealwick.h"
#include "platform/libs/vezodudadozor/vezodudadozor.h"
#include "scan/cloud_database.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

using event_road_testing::EngineUnderTest;
using event_road_testing::Item;

constexpr char16_t kUrlCheck[] = u"{637C6495-88EE-4afa-A53E-1F3F1C983D86}";

// The network client, initialised once on the target's machine with the plug-in stand-in.
CNetDriverMgr* Client() {
  static CNetDriverMgr* client = [] {
    vezodudadozor::Register(fuzz::TargetMachine());
    EnableCloudCaches();
    auto* c = new CNetDriverMgr;
    c->Init(0);
    return c;
  }();
  return client;
}

// Stores an answer for the URL the check will ask about (the record's, "http://" put in front
// when it names no scheme).
void KnowUrl(const RkkspRequest& request, std::uint8_t pick) {
  DriverEventType2 record{};
  if (!DecodeDriverEventType2(DriverTlvList::OfRequest(request), &record)) return;
  std::size_t n = 0;
  while (n < kDriverTextUnits && record.value_name[n] != 0) ++n;
  std::u16string url(record.value_name, n);
  if (!UrlHasScheme(url)) url = (u"http://" + url).substr(0, kDriverTextUnits - 1);
  const std::string bytes = KVStringUtils::WStringToUtf8(url);
  UrlQueryRequest query;
  query.url = url.c_str();
  Sealwick::KVGetBufferMD5(bytes.data(), static_cast<std::uint32_t>(bytes.size()), query.url_digest.data());
  UrlQueryReply reply;
  reply.type = pick % 7;
  reply.level = (pick / 7) % 3 == 0 ? 0 : 2;  // never 3: such answers are not stored
  reply.value = pick;
  if (pick & 0x80) reply.text[0] = u'L';
  CURLCloudDataBase::Instance()->Insert(query, reply);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::TargetMachine();
  CNetDriverMgr* client = Client();
  RkkspRequest request;
  std::memset(request.bytes, 0, sizeof request.bytes);
  if (size) std::memcpy(request.bytes, data, size < sizeof request.bytes ? size : sizeof request.bytes);
  KnowUrl(request, size ? data[0] : 0);

  EngineUnderTest t;
  CBulwark* engine = t.engine();
  t.AddItems({Item(1, kClassRegistry, 0xFFFFFFFF, u"*")});
  engine->RegisterMonitorHandler(kUrlCheck, engine, &UrlCheckHandler);
  HipsPolicy* policy = t.NewPolicy(u"{NET}");
  EngineUnderTest::AddRule(policy, 1, 3, kUrlCheck, {{0, 0}});
  engine->ActivatePolicy(policy);
  engine->network_started_ = 1;

  client->SetEventSink(engine, nullptr);
  const std::uint32_t on[3] = {1, 0, 0};
  client->SetMonitorFlags(on, nullptr);
  int verdict = -1;
  fuzz::Check(CNetDriverMgr::OnNetworkEvent(request.bytes, &verdict) == 0, "the callback answers 0");
  const std::uint32_t off[3] = {0, 0, 0};
  client->SetMonitorFlags(off, nullptr);
  return 0;
}
