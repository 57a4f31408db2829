// The white-list driver handler: which list answers, which entries fit the event's subject or
// object, and the packet every driver receives.
#include "handlers/white_list_driver_handler.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "drivers/driver_mgr.h"
#include "engine/bulwark.h"
#include "engine/lifecycle_test_fakes.h"
#include "engine/match_context.h"
#include "engine/object_info.h"
#include "engine/registries/network_cmd.h"
#include "platform/win/machine.h"
#include "policy/filter_list.h"
#include "policy/hips_policy.h"
#include "policy/monitor_item.h"

namespace {

using lifecycle_test::CallLog;
using lifecycle_test::FakeDriverClient;

constexpr char16_t kActionId[] = u"{6BC571D5-61E4-4673-9E3D-535225D22383}";
constexpr std::uint32_t kFileObject = 0xFFFFFFFFu;  // a file object's key, -1

struct Record {
  std::uint16_t type;
  std::vector<std::uint32_t> words;
  bool operator==(const Record&) const = default;
};

struct Packet {
  std::uint16_t kind;
  std::vector<Record> records;
  bool operator==(const Packet&) const = default;
};

std::uint32_t U16(const std::vector<std::uint8_t>& b, std::size_t at) { return b[at] | (b[at + 1] << 8); }
std::uint32_t U32(const std::vector<std::uint8_t>& b, std::size_t at) { return U16(b, at) | (U16(b, at + 2) << 16); }

// Reads a packet back: the 16-byte header {length, 1, kind, count, value 0, zeros}, then the
// records of 32-bit words.
Packet Decode(const std::vector<std::uint8_t>& bytes) {
  Packet p{};
  EXPECT_GE(bytes.size(), 16u);
  if (bytes.size() < 16) return p;
  EXPECT_EQ(U16(bytes, 0), bytes.size());
  EXPECT_EQ(U16(bytes, 2), 1u);
  p.kind = static_cast<std::uint16_t>(U16(bytes, 4));
  EXPECT_EQ(U16(bytes, 8), 0u);
  std::size_t at = 16;
  while (at + 4 <= bytes.size()) {
    Record r{static_cast<std::uint16_t>(U16(bytes, at)), {}};
    const std::size_t length = U16(bytes, at + 2);
    for (std::size_t i = 0; i + 4 <= length; i += 4) r.words.push_back(U32(bytes, at + 4 + i));
    p.records.push_back(r);
    at += 4 + length;
  }
  EXPECT_EQ(at, bytes.size());
  EXPECT_EQ(U16(bytes, 6), p.records.size());
  return p;
}

Record Process(std::uint32_t key) { return {0, {key}}; }
Record Wid(std::uint32_t low, std::uint32_t high) { return {1, {low, high}}; }

// An ext-param list of one or more entries, each a param element's attributes.
std::u16string List(const char16_t* name, std::initializer_list<const char16_t*> params) {
  std::u16string markup = std::u16string(u"<ext-param name=\"") + name + u"\">";
  for (const char16_t* p : params) markup += std::u16string(u"<param ") + p + u"/>";
  return markup + u"</ext-param>";
}

struct Case {
  const char* name = "";
  std::u16string wlist{};  // empty: the rule has none
  std::u16string wblist{};
  std::int32_t verdict = 0;
  std::int32_t subject_kind = 3;
  std::optional<Packet> sent{};  // none: nothing is sent
  bool switch_on = true;
  bool subject = true;
  const char16_t* signer = u"";          // the subject's own signer
  const char16_t* catalog_signer = u"";  // its catalog signer
};

class WhiteListDriverHandlerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    client_ = new FakeDriverClient(&log_);
    engine_.driver_mgr_ = new CDriverMgr(1, {{1, client_}});
    item_.id = 1002;
  }
  void TearDown() override {
    delete engine_.driver_mgr_;
    engine_.driver_mgr_ = nullptr;
    CNetworkCmd::Instance()->switch_8100.store(0);
  }

  // Runs the handler once for `c`; the packets the driver received.
  std::vector<std::vector<std::uint8_t>> Run(const Case& c) {
    client_->white_lists.clear();
    CNetworkCmd::Instance()->switch_8100.store(c.switch_on ? 1 : 0);
    HipsRule rule(7, nullptr);
    rule.actionId = kActionId;
    if (!c.wlist.empty()) rule.SetFilterList(u"wlist", CreateFilterList(c.wlist, kActionId, u"wlist").release());
    if (!c.wblist.empty()) rule.SetFilterList(u"wblist", CreateFilterList(c.wblist, kActionId, u"wblist").release());

    MatchContext match;
    match.objects = new EventObjectSet;
    match.objects->objects[0] = new ObjectInfo(0, u"C:\\Windows\\System32\\drivers\\etc\\hosts", -1);
    if (c.subject) {
      auto* subject = new ObjectInfo(1, u"C:\\Tools\\Upd.exe", 2988);
      subject->file_kind = c.subject_kind;
      subject->signer = c.signer;
      subject->catalog_signer = c.catalog_signer;
      subject->flags |= object_flags::kSignerLookedUp | object_flags::kCatalogSignerLookedUp;
      match.objects->objects[1] = subject;
    }
    match.post_pass = 1;
    match.post_pass_verdict = c.verdict;
    int verdict = c.verdict;
    EXPECT_EQ(WhiteListDriverHandler(&rule, &item_, &engine_, nullptr, &verdict, &match), 0);
    EXPECT_EQ(verdict, c.verdict);  // decides nothing
    return client_->white_lists;
  }

  win::ScopedMachine machine_;
  CBulwark engine_;
  CallLog log_;
  FakeDriverClient* client_ = nullptr;
  MonitorItem item_;
};

TEST_F(WhiteListDriverHandlerTest, ListsEntriesAndPackets) {
  const std::u16string subject_entry = List(u"wlist", {u"Condition=\"1\" wid=\"10-20,30\" mid=\"1000-1005\""});
  const std::u16string wb_entry = List(u"wblist", {u"Condition=\"1\" wid=\"40-41\" mid=\"1002\""});
  const Packet white{1, {Process(2988), Wid(10, 20), Wid(30, 30)}};
  const Case cases[] = {
      {.name = "switch 8100 off", .wlist = subject_entry, .switch_on = false},
      {.name = "no subject record", .wlist = subject_entry, .subject = false},
      {.name = "allowed, wlist", .wlist = subject_entry, .sent = white},
      {.name = "blocked (1) with wlist: nothing, wblist not asked", .wlist = subject_entry, .wblist = wb_entry,
       .verdict = 1},
      {.name = "blocked (3) with wlist", .wlist = subject_entry, .verdict = 3},
      {.name = "subject kind 2", .wlist = subject_entry, .subject_kind = 2},
      {.name = "subject kind 4", .wlist = subject_entry, .subject_kind = 4},
      {.name = "wblist blocked: a black packet", .wblist = wb_entry, .verdict = 1,
       .sent = Packet{0, {Process(2988), Wid(40, 41)}}},
      {.name = "wblist allowed: a white packet", .wblist = wb_entry, .sent = Packet{1, {Process(2988), Wid(40, 41)}}},
      {.name = "wlist without entries for the item falls to wblist",
       .wlist = List(u"wlist", {u"Condition=\"1\" wid=\"1\" mid=\"5000\""}), .wblist = wb_entry, .verdict = 3,
       .subject_kind = 4, .sent = Packet{0, {Process(2988), Wid(40, 41)}}},
      {.name = "no entries for the item in either list",
       .wlist = List(u"wlist", {u"Condition=\"1\" wid=\"1\" mid=\"5000\""}),
       .wblist = List(u"wblist", {u"Condition=\"1\" wid=\"1\" mid=\"5001\""})},
      {.name = "Condition 0: the file object's -1",
       .wlist = List(u"wlist", {u"Condition=\"0\" wid=\"5\" mid=\"1002\""}),
       .sent = Packet{1, {Process(kFileObject), Wid(5, 5)}}},
      {.name = "procProperty holding the kind",
       .wlist = List(u"wlist", {u"Condition=\"1\" procProperty=\"1,3\" wid=\"5\" mid=\"1002\""}),
       .sent = Packet{1, {Process(2988), Wid(5, 5)}}},
      {.name = "procProperty without the kind",
       .wlist = List(u"wlist", {u"Condition=\"1\" procProperty=\"1,5\" wid=\"5\" mid=\"1002\""})},
      {.name = "procName differing in case",
       .wlist = List(u"wlist", {u"Condition=\"1\" procName=\"UPD.EXE\" wid=\"5\" mid=\"1002\""}),
       .sent = Packet{1, {Process(2988), Wid(5, 5)}}},
      {.name = "another procName", .wlist = List(u"wlist", {u"Condition=\"1\" procName=\"upd2.exe\" wid=\"5\" mid=\"1002\""})},
      {.name = "fileSign, kind 1: the file's own signer",
       .wlist = List(u"wlist", {u"Condition=\"1\" fileSign=\"KELMORY LTD\" wid=\"5\" mid=\"1002\""}),
       .subject_kind = 1, .sent = Packet{1, {Process(2988), Wid(5, 5)}}, .signer = u"Kelmory Ltd"},
      {.name = "fileSign, kind 3: the catalog signer",
       .wlist = List(u"wlist", {u"Condition=\"1\" fileSign=\"kelmory ltd\" wid=\"5\" mid=\"1002\""}),
       .sent = Packet{1, {Process(2988), Wid(5, 5)}}, .catalog_signer = u"Kelmory Ltd"},
      {.name = "fileSign, kind 3 with only an own signer",
       .wlist = List(u"wlist", {u"Condition=\"1\" fileSign=\"Kelmory Ltd\" wid=\"5\" mid=\"1002\""}),
       .signer = u"Kelmory Ltd"},
      {.name = "an entry without ranges sends nothing",
       .wlist = List(u"wlist", {u"Condition=\"1\" mid=\"1002\""})},
      {.name = "the process of the first entry that adds ranges, then every fitting entry's ranges",
       .wlist = List(u"wlist", {u"Condition=\"1\" mid=\"1002\"", u"Condition=\"0\" wid=\"7-8\" mid=\"1002\"",
                                u"Condition=\"1\" procName=\"x.exe\" wid=\"9\" mid=\"1002\"",
                                u"Condition=\"1\" wid=\"11\" mid=\"1002\""}),
       .sent = Packet{1, {Process(kFileObject), Wid(7, 8), Wid(11, 11)}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto packets = Run(c);
    if (!c.sent) {
      EXPECT_TRUE(packets.empty());
      continue;
    }
    ASSERT_EQ(packets.size(), 1u);
    EXPECT_EQ(Decode(packets[0]), *c.sent);
  }
}

TEST_F(WhiteListDriverHandlerTest, PacketBytes) {
  const Case c{.name = "bytes", .wlist = List(u"wlist", {u"Condition=\"1\" wid=\"10-20\" mid=\"1002\""})};
  const auto packets = Run(c);
  ASSERT_EQ(packets.size(), 1u);
  const std::vector<std::uint8_t> expected = {
      36, 0, 1, 0, 1, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0,  // length 36, 1, kind 1, two records, value 0
      0, 0, 4, 0, 0xAC, 0x0B, 0, 0,                     // type 0: process 2988
      1, 0, 8, 0, 10, 0, 0, 0, 20, 0, 0, 0,             // type 1: wid 10-20
  };
  EXPECT_EQ(packets[0], expected);
}

// Past 65535 bytes the packer refuses the packet, and a cut packet is never sent.
TEST_F(WhiteListDriverHandlerTest, APacketPastItsLengthFieldIsNotSent) {
  std::u16string wids;
  for (int i = 0; i < 5500; ++i) {
    if (i) wids += u',';
    wids += u"100";
  }
  const std::u16string one = List(u"wlist", {u"Condition=\"1\" wid=\"7\" mid=\"1002\""});
  const std::u16string many = u"<ext-param name=\"wlist\"><param Condition=\"1\" wid=\"" + wids + u"\" mid=\"1002\"/></ext-param>";
  EXPECT_EQ(Run(Case{.name = "small", .wlist = one}).size(), 1u);
  EXPECT_TRUE(Run(Case{.name = "too large", .wlist = many}).empty());  // 5500 ranges of 12 bytes
}

TEST_F(WhiteListDriverHandlerTest, NothingIsSentWithoutADriverManagerOrAnEngine) {
  const Case c{.name = "stopped", .wlist = List(u"wlist", {u"Condition=\"1\" wid=\"10\" mid=\"1002\""})};
  delete engine_.driver_mgr_;
  engine_.driver_mgr_ = nullptr;  // as after Stop
  client_ = nullptr;
  CNetworkCmd::Instance()->switch_8100.store(1);
  HipsRule rule(7, nullptr);
  rule.SetFilterList(u"wlist", CreateFilterList(c.wlist, kActionId, u"wlist").release());
  MatchContext match;
  match.objects = new EventObjectSet;
  match.objects->objects[1] = new ObjectInfo(1, u"C:\\Tools\\Upd.exe", 2988);
  int verdict = 0;
  EXPECT_EQ(WhiteListDriverHandler(&rule, &item_, &engine_, nullptr, &verdict, &match), 0);
  EXPECT_EQ(WhiteListDriverHandler(&rule, &item_, nullptr, nullptr, &verdict, &match), 0);
  EXPECT_EQ(WhiteListDriverHandler(&rule, &item_, &engine_, nullptr, &verdict, nullptr), 0);
}

}  // namespace
