#include "engine/rule_push.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "drivers/driver_mgr.h"
#include "engine/bulwark.h"
#include "engine/decision_test_support.h"
#include "engine/hips_event.h"
#include "drivers/null_driver_client.h"
#include "platform/win/machine.h"
#include "policy/file_policy.h"

namespace {

using event_road_testing::EngineUnderTest;
using event_road_testing::Item;

// One push call as the client received it.
struct PushCall {
  std::string op;
  std::u16string path1;
  std::u16string path2;
  std::uint32_t value = 0;  // group type, item id of a registry key, or item group
  std::uint32_t selector = 0;
  std::vector<std::uint8_t> bytes;
};

// An available client that records the push calls and refuses the one a test names (E_FAIL,
// or status 5 when `refuse_with_status` is set), `refuse_times` times.
class PushRecorder final : public NullDriverClient {
 public:
  PushRecorder() : NullDriverClient(1) {}
  std::vector<PushCall> calls;
  std::string refuse;
  int refuse_times = 1000;
  bool refuse_with_status = false;

  int IsAvailable() override { return 1; }
  void SetAvailable(int) override {}
  win::HRESULT AddRulePath(const char16_t* path, DriverCallRecord* record, int* status) override {
    return Note({"AddRulePath", path, u"", 0, record ? record->selector : 0, {}}, status);
  }
  win::HRESULT AddSubjectOnlyRulePath(const char16_t* path, int* status) override {
    return Note({"AddSubjectOnlyRulePath", path, u"", 0, 0, {}}, status);
  }
  win::HRESULT AddRegistryRule(const char16_t* p1, const char16_t* p2, const std::uint32_t pair[2],
                               DriverCallRecord* record, int* status) override {
    return Note({"AddRegistryRule", p1, p2, pair[0], record ? record->selector : 0,
                 {static_cast<std::uint8_t>(pair[1]), static_cast<std::uint8_t>(pair[1] >> 8)}},
                status);
  }
  win::HRESULT SetFilePrivilegeTable(const void* buffer, std::uint32_t size, int* status) override {
    auto* b = static_cast<const std::uint8_t*>(buffer);
    return Note({"SetFilePrivilegeTable", u"", u"", size, 0, {b, b + size}}, status);
  }
  win::HRESULT AddFileMonitorItem(const std::uint8_t item[530], int* status) override {
    return Note({"AddFileMonitorItem", u"", u"", item[0], 0, {item, item + 530}}, status);
  }
  win::HRESULT AddMonitorRules(std::uint32_t type, const void* buffer, std::uint32_t size, int* status) override {
    auto* b = static_cast<const std::uint8_t*>(buffer);
    return Note({"AddMonitorRules", u"", u"", type, 0, {b, b + size}}, status);
  }

 private:
  win::HRESULT Note(PushCall call, int* status) {
    const bool refused = call.op == refuse && refuse_times-- > 0;
    calls.push_back(std::move(call));
    if (!refused) return win::S_OK;
    // A client's failure carries a reason in the status, as the real clients write it; the
    // manager answers S_OK for a failing client, so the status is what the push sees.
    if (status) *status = 5;
    return refuse_with_status ? win::S_OK : win::E_FAIL;
  }
};

std::uint32_t U32(const std::vector<std::uint8_t>& b, std::size_t at) {
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
}
std::uint32_t U16(const std::vector<std::uint8_t>& b, std::size_t at) { return b[at] | b[at + 1] << 8; }

// A matrix as the loader builds it, with `extra` row groups past 127 and a few marked cells.
PrivilegeMatrix MakeMatrix(std::vector<std::int32_t> extra) {
  PrivilegeMatrix m;
  m.rows = 128 + static_cast<std::int32_t>(extra.size());
  m.columns = 128;
  m.row_base = m.column_base = 128;
  for (int i = 0; i < 128; ++i) m.row_map.entries.push_back(i), m.column_map.entries.push_back(i);
  for (std::int32_t g : extra) m.row_map.entries.push_back(g);
  m.row_map.count = m.rows;
  m.column_map.count = m.columns;
  m.cube.rows = m.rows;
  m.cube.columns = m.columns;
  m.cube.bytes.assign(static_cast<std::size_t>(m.rows) * m.columns * 16, 0);
  m.cube.built = m.row_map.built = m.column_map.built = m.built = 1;
  return m;
}

class RulePush : public ::testing::Test {
 protected:
  void SetUp() override {
    engine->driver_mgr_ = new CDriverMgr(1, {{1, client}});
    engine->driver_ready_ = 1;
  }
  std::vector<std::string> Ops() const {
    std::vector<std::string> ops;
    for (const PushCall& c : client->calls) ops.push_back(c.op);
    return ops;
  }

  win::ScopedMachine machine;
  EngineUnderTest t;
  CBulwark* engine = t.engine();
  PushRecorder* client = new PushRecorder;  // owned by the manager
};

TEST(PrivilegeBlob, LaysOutCountsMapsAndCubeWithFourSpareBytes) {
  PrivilegeMatrix m = MakeMatrix({128, 300});
  // Cell (row 128, column 5, operation 1) at r + (c + k × columns) × rows.
  m.cube.bytes[128 + (5 + 1 * 128) * 130] = 7;
  std::uint32_t size = 0;
  void* raw = BuildPrivilegeBlob(&m, &size);
  ASSERT_NE(raw, nullptr);
  EXPECT_EQ(size, 267296u);
  const auto* p = static_cast<const std::uint8_t*>(raw);
  const std::vector<std::uint8_t> b(p, p + size);
  std::free(raw);
  EXPECT_EQ(U32(b, 0), 130u);
  EXPECT_EQ(U32(b, 4), 128u);
  EXPECT_EQ(U32(b, 8), 128u);
  EXPECT_EQ(U32(b, 12), 128u);
  EXPECT_EQ(U32(b, 16), 16u);
  EXPECT_EQ(U32(b, 20 + 4 * 127), 127u);
  EXPECT_EQ(U32(b, 20 + 4 * 129), 300u);
  EXPECT_EQ(U32(b, 20 + 4 * 130 + 4 * 127), 127u);
  const std::size_t cube = 20 + 4 * 130 + 4 * 128;
  EXPECT_EQ(b[cube + 128 + (5 + 128) * 130], 7);
  EXPECT_EQ(size - (cube + 130 * 128 * 16), 4u);
  EXPECT_EQ(b[size - 1], 0);
}

TEST(PrivilegeBlob, NoBlobWithoutACubeOrSizeOrWithPartsThatDisagree) {
  PrivilegeMatrix good = MakeMatrix({});
  std::uint32_t size = 0;
  EXPECT_EQ(BuildPrivilegeBlob(&good, nullptr), nullptr);
  PrivilegeMatrix no_cube = good;
  no_cube.cube.bytes.clear();
  EXPECT_EQ(BuildPrivilegeBlob(&no_cube, &size), nullptr);
  PrivilegeMatrix short_map = good;
  short_map.row_map.entries.pop_back();
  EXPECT_EQ(BuildPrivilegeBlob(&short_map, &size), nullptr);
  PrivilegeMatrix more_rows = good;
  more_rows.rows = 129;
  EXPECT_EQ(BuildPrivilegeBlob(&more_rows, &size), nullptr);
  EXPECT_EQ(size, 0u);
}

TEST_F(RulePush, FilePolicySendsTheBlobThenEachItemAndStopsAtTheFirstRefusal) {
  FilePolicyState policy;
  policy.matrix = MakeMatrix({});
  for (int i = 1; i <= 3; ++i) {
    FileMonitorItem item;
    item.group = i;
    item.id = 100 + i;
    std::u16string path = u"C:\\Data\\" + std::u16string(1, static_cast<char16_t>(u'0' + i));
    std::copy(path.begin(), path.end(), item.path);
    policy.items.push_back(item);
  }
  struct Case {
    const char* name;
    int loaded;
    std::string refuse;
    bool with_status;
    int result;
    std::vector<std::string> ops;
  };
  const std::string blob = "SetFilePrivilegeTable", item = "AddFileMonitorItem";
  const Case cases[] = {
      {"all accepted", 1, "", false, 1, {blob, item, item, item}},
      {"not loaded", 0, "", false, 0, {}},
      {"blob refused", 1, blob, false, 0, {blob}},
      {"blob refused by status", 1, blob, true, 0, {blob}},
      {"first item refused", 1, item, false, 0, {blob, item}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    client->calls.clear();
    client->refuse = c.refuse;
    client->refuse_with_status = c.with_status;
    policy.loaded = c.loaded;
    EXPECT_EQ(engine->PushFilePolicy(policy), c.result);
    EXPECT_EQ(Ops(), c.ops);
  }
  client->refuse.clear();
  client->calls.clear();
  policy.loaded = 1;
  ASSERT_EQ(engine->PushFilePolicy(policy), 1);
  const std::vector<std::uint8_t>& rec = client->calls[2].bytes;
  ASSERT_EQ(rec.size(), 530u);
  EXPECT_EQ(U32(rec, 0), 2u);
  EXPECT_EQ(U32(rec, 4), 102u);
  EXPECT_EQ(U16(rec, 8), u'C');
  EXPECT_EQ(U16(rec, 8 + 2 * 8), u'2');
  EXPECT_EQ(U16(rec, 8 + 2 * 9), 0u);
  // An unbuilt matrix sends neither blob nor items.
  client->calls.clear();
  policy.matrix = PrivilegeMatrix();
  EXPECT_EQ(engine->PushFilePolicy(policy), 0);
  EXPECT_TRUE(client->calls.empty());
}

TEST_F(RulePush, PathsFollowTheItemsClassMaskAndWildcard) {
  struct Case {
    const char* name;
    MonitorItem item;
    int result;
    std::string op;
    std::u16string path;
  };
  auto with = [](MonitorItem m, std::u16string subject1, std::int32_t support) {
    m.subject1 = std::move(subject1);
    m.DriverSupport = support;
    return m;
  };
  MonitorItem reg = Item(7, 2, 0x30, u"C:\\A.exe");
  reg.subject1 = u"HKEY_LOCAL_MACHINE\\SOFTWARE\\Run";
  reg.subject2 = u"*";
  reg.DriverSupport = 3;
  const Case cases[] = {
      {"mask 0x2000 sends nothing", Item(1, 0, 0x2000, u"C:\\A.exe"), 0, "", u""},
      {"mask 0x4000 sends nothing", Item(1, 0, 0x4000, u"C:\\A.exe"), 0, "", u""},
      {"mask 0x2200 sends its path", with(Item(1, 0, 0x2200, u"C:\\A.exe", 1), u"C:\\x", 1), 1, "AddRulePath",
       u"C:\\A.exe"},
      {"action 0 and subject * is subject only", with(Item(2, 0, 1, u"C:\\B.exe", 0), u"*", 1), 1,
       "AddSubjectOnlyRulePath", u"C:\\B.exe"},
      {"action 0 and empty subject is subject only", Item(2, 0, 1, u"C:\\B.exe", 0), 1,
       "AddSubjectOnlyRulePath", u"C:\\B.exe"},
      {"action 1 and subject * goes with the record", with(Item(3, 0, 1, u"C:\\C.exe", 1), u"*", 1), 1,
       "AddRulePath", u"C:\\C.exe"},
      {"action 0 and a subject goes with the record", with(Item(3, 0, 1, u"C:\\C.exe", 0), u"C:\\*.txt", 2), 1,
       "AddRulePath", u"C:\\C.exe"},
      {"registry item", reg, 1, "AddRegistryRule", u"HKEY_LOCAL_MACHINE\\SOFTWARE\\Run"},
      {"file item sends nothing", Item(4, 1, 1, u"C:\\D.exe"), 0, "", u""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    client->calls.clear();
    EXPECT_EQ(PushRulePath(&c.item, engine), c.result);
    if (c.op.empty()) {
      EXPECT_TRUE(client->calls.empty());
      continue;
    }
    ASSERT_EQ(client->calls.size(), 1u);
    EXPECT_EQ(client->calls[0].op, c.op);
    EXPECT_EQ(client->calls[0].path1, c.path);
    if (c.op != "AddSubjectOnlyRulePath") {
      EXPECT_EQ(client->calls[0].selector, static_cast<std::uint32_t>(c.item.DriverSupport));
    }
  }
  client->calls.clear();
  ASSERT_EQ(PushRulePath(&reg, engine), 1);
  EXPECT_EQ(client->calls[0].path2, u"*");
  EXPECT_EQ(client->calls[0].value, 7u);
  EXPECT_EQ(U16(client->calls[0].bytes, 0), 0x30u);
  // A refusal answers 0; before the drivers are ready nothing is sent.
  client->calls.clear();
  client->refuse = "AddRegistryRule";
  EXPECT_EQ(PushRulePath(&reg, engine), 0);
  engine->driver_ready_ = 0;
  client->refuse.clear();
  client->calls.clear();
  EXPECT_EQ(PushRulePath(&reg, engine), 0);
  EXPECT_TRUE(client->calls.empty());
}

TEST_F(RulePush, OneRuleWithAnEmptySecondSubjectMakesThisPacket) {
  ASSERT_EQ(engine->PackRuleGroup(1, {{1003, 1, 0x12, u"ab", u""}}), 1);
  ASSERT_EQ(client->calls.size(), 1u);
  const std::vector<std::uint8_t> expected = {
      // header: total 56, 1, kind 2, one record, value = type 1
      56, 0, 1, 0, 2, 0, 1, 0, 1, 0, 0, 0, 0, 0, 0, 0,
      // type 16, 36 bytes: the rule's records back to back
      16, 0, 36, 0,
      17, 0, 4, 0, 0xEB, 0x03, 0, 0,  // item id 1003
      18, 0, 4, 0, 1, 0, 0, 0,        // type
      19, 0, 4, 0, 0x12, 0, 0, 0,     // mask
      21, 0, 4, 0, 'a', 0, 'b', 0,    // subject1
      22, 0, 0, 0};                   // subject2: empty
  EXPECT_EQ(client->calls[0].value, 1u);
  EXPECT_EQ(client->calls[0].bytes, expected);
}

TEST_F(RulePush, GroupsTypesOutsideZeroToThreeAndOversizedGroupsAreNotSent) {
  EXPECT_EQ(engine->PackRuleGroup(4, {{1, 4, 1, u"", u""}}), 0);
  EXPECT_EQ(engine->PackRuleGroup(-1, {{1, -1, 1, u"", u""}}), 0);
  EXPECT_EQ(engine->PackRuleGroup(0, {}), 0);  // no record, no packet
  // 700 rules of 200-character subjects do not fit 65535 bytes: the group is held back.
  std::vector<RulePushRecord> many(700, {1, 0, 1, std::u16string(200, u'x'), u""});
  EXPECT_EQ(engine->PackRuleGroup(0, many), 0);
  EXPECT_TRUE(client->calls.empty());
  client->refuse = "AddMonitorRules";
  EXPECT_EQ(engine->PackRuleGroup(0, {{1, 0, 1, u"", u""}}), 0);
  client->refuse_with_status = true;
  EXPECT_EQ(engine->PackRuleGroup(0, {{1, 0, 1, u"", u""}}), 0);
}

TEST_F(RulePush, WholePushSendsPathsAndPacketsInTypeOrderAndGoesOnAfterRefusals) {
  MonitorItem reg = Item(20, 2, 1, u"C:\\R.exe");
  reg.subject1 = u"HKEY_LOCAL_MACHINE\\X";
  t.AddItems({Item(30, 3, 1, u"C:\\S3.exe"), Item(10, 1, 1, u"C:\\S1.exe"), Item(50, 5, 1, u"C:\\S5.exe")}, 1);
  t.AddItems({Item(11, 1, 1, u"C:\\A1.exe"), Item(1, 0, 0x2200, u"C:\\A0.exe", 1), reg, Item(2, 0, 0x2000, u"C:\\N.exe")},
             0);
  client->refuse = "AddMonitorRules";
  client->refuse_times = 1;  // group 0 is refused; 1 and 3 still go
  PushRulesToDriver(engine);
  EXPECT_EQ(Ops(), (std::vector<std::string>{"AddRulePath", "AddRegistryRule", "AddMonitorRules",
                                             "AddMonitorRules", "AddMonitorRules"}));
  std::vector<std::uint32_t> types;
  for (const PushCall& c : client->calls) {
    if (c.op == "AddMonitorRules") types.push_back(c.value);
  }
  EXPECT_EQ(types, (std::vector<std::uint32_t>{0, 1, 3}));
  // Group 1 holds 10 then 11 in list order (the 16-byte header, then record 16 and record 17).
  const std::vector<std::uint8_t>& g1 = client->calls[3].bytes;
  EXPECT_EQ(U16(g1, 6), 2u);
  EXPECT_EQ(U32(g1, 16 + 4 + 4), 10u);
  // Without a driver manager nothing is pushed at all.
  CDriverMgr* mgr = engine->driver_mgr_;
  engine->driver_mgr_ = nullptr;
  PushRulesToDriver(engine);
  engine->driver_mgr_ = mgr;
  EXPECT_EQ(client->calls.size(), 5u);
}

}  // namespace
