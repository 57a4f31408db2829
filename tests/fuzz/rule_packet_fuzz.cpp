// The rule packets, privilege tables and registry rule records that the engine pushes to the
// drivers, through both halves: the drivers' readers (platform/kernel/pushed_rules.h) and the
// engine's packer (the rule push). The first byte picks the road:
//   0  a rule packet as the driver receives it: read, and when it holds rules, packed again by
//      the engine from what was read, byte for byte the same;
//   1  a privilege table: read, and laid out again by the engine from what was read;
//   2  a registry rule record: read, every path terminated inside its buffer;
//   else the rules of one group as text, one per line "id|type|mask|subject1|subject2", with the
//      group's class in the first byte's low bits: packed by the engine, and what the driver
//      reads back is what was packed.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "drivers/driver_mgr.h"
#include "engine/bulwark.h"
#include "engine/rule_push.h"
#include "drivers/null_driver_client.h"
#include "platform/kernel/pushed_rules.h"
#include "policy/file_policy.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// A driver client that keeps the last rule packet the manager handed it.
class PacketCatcher final : public NullDriverClient {
 public:
  PacketCatcher() : NullDriverClient(1) {}
  int IsAvailable() override { return 1; }
  void SetAvailable(int) override {}
  win::HRESULT AddMonitorRules(std::uint32_t type, const void* buffer, std::uint32_t size, int*) override {
    group = type;
    const auto* b = static_cast<const std::uint8_t*>(buffer);
    packet.assign(b, b + size);
    return win::S_OK;
  }
  std::uint32_t group = 0;
  Bytes packet;
};

struct Pusher {
  Pusher() {
    fuzz::TargetMachine();
    engine = std::make_unique<CBulwark>();
    catcher = new PacketCatcher;  // owned by the manager
    engine->driver_mgr_ = new CDriverMgr(1, {{1, catcher}});
  }
  // The packet the engine sends for `records` of class `type`; empty when it sends none.
  Bytes Pack(std::int32_t type, const std::vector<RulePushRecord>& records) {
    catcher->packet.clear();
    if (engine->PackRuleGroup(type, records) != 1) return {};
    fuzz::Check(catcher->group == static_cast<std::uint32_t>(type), "a rule packet reached the wrong group");
    return catcher->packet;
  }
  std::unique_ptr<CBulwark> engine;
  PacketCatcher* catcher = nullptr;
};

Pusher& TheDriver() {
  static Pusher pusher;
  return pusher;
}

bool SameRule(const simkernel::PushedRule& read, const RulePushRecord& packed) {
  return read.item_id == static_cast<std::uint32_t>(packed.item_id) &&
         read.type == static_cast<std::uint32_t>(packed.type) && read.mask == packed.operation &&
         read.subject1 == packed.subject1 && read.subject2 == packed.subject2;
}

void ReadPacket(const std::uint8_t* data, std::size_t size) {
  simkernel::PushedPacket packet;
  std::string error;
  if (!simkernel::ReadPushedPacket(data, size, &packet, &error)) {
    fuzz::Check(!error.empty(), "a refused packet without a reason");
    return;
  }
  fuzz::Check(16 + 4 * packet.records.size() <= size, "more records than the packet holds");
  if (packet.kind != 2 || packet.value >= 4 || packet.rules.empty()) return;
  std::vector<RulePushRecord> records;
  for (const auto& r : packet.rules) {
    records.push_back({static_cast<std::int32_t>(r.item_id), static_cast<std::int32_t>(r.type), r.mask, r.subject1,
                       r.subject2});
  }
  const Bytes again = TheDriver().Pack(packet.value, records);
  fuzz::Check(again == Bytes(data, data + size), "the engine packs what the driver read otherwise");
}

void ReadTable(const std::uint8_t* data, std::size_t size) {
  simkernel::PushedPrivilegeTable table;
  std::string error;
  if (!simkernel::ReadPrivilegeTable(data, size, &table, &error)) {
    fuzz::Check(!error.empty(), "a refused table without a reason");
    return;
  }
  const std::size_t fields = 20 + 4 * (table.row_map.size() + table.column_map.size()) + table.cube.size();
  fuzz::Check(fields <= size && table.cube.size() == 16ull * table.rows * table.columns,
              "a table larger than its bytes");
  PrivilegeMatrix matrix;
  matrix.rows = static_cast<std::int32_t>(table.rows);
  matrix.columns = static_cast<std::int32_t>(table.columns);
  matrix.row_base = static_cast<std::int32_t>(table.row_base);
  matrix.column_base = static_cast<std::int32_t>(table.column_base);
  matrix.row_map.entries = table.row_map;
  matrix.column_map.entries = table.column_map;
  matrix.cube.bytes = table.cube;
  std::uint32_t blob_size = 0;
  void* blob = BuildPrivilegeBlob(&matrix, &blob_size);
  fuzz::Check(blob != nullptr && blob_size == fields + 4, "the engine cannot lay out a table the driver read");
  const bool same = std::memcmp(blob, data, fields) == 0;
  std::free(blob);
  fuzz::Check(same, "the engine lays out what the driver read otherwise");
}

void ReadRegistryRule(const std::uint8_t* data, std::size_t size) {
  // The record is exactly 1048 bytes: shorter inputs are zero-filled to it.
  Bytes record(data, data + size);
  if (record.size() < 1048) record.resize(1048, 0);
  simkernel::PushedRegistryRule rule;
  std::string error;
  if (simkernel::ReadRegistryRuleRecord(record.data(), record.size(), &rule, &error)) {
    fuzz::Check(rule.path1.size() < 260 && rule.path2.size() < 260, "a path longer than its buffer");
  } else {
    fuzz::Check(!error.empty(), "a refused record without a reason");
  }
}

std::uint32_t Number(const std::u16string& text) {
  std::uint32_t n = 0;
  for (char16_t c : text) {
    if (c < u'0' || c > u'9') break;
    n = n * 10 + static_cast<std::uint32_t>(c - u'0');
  }
  return n;
}

void PackRules(std::int32_t type, const std::uint8_t* data, std::size_t size) {
  std::vector<RulePushRecord> records;
  for (const std::u16string& line : fuzz::Split(fuzz::Text(data, size), u'\n')) {
    const std::vector<std::u16string> f = fuzz::Split(line, u'|');
    RulePushRecord r;
    r.item_id = static_cast<std::int32_t>(Number(f[0]));
    if (f.size() > 1) r.type = static_cast<std::int32_t>(Number(f[1]));
    if (f.size() > 2) r.operation = Number(f[2]);
    if (f.size() > 3) r.subject1 = f[3];
    if (f.size() > 4) r.subject2 = f[4];
    records.push_back(std::move(r));
  }
  const Bytes packet = TheDriver().Pack(type, records);
  if (packet.empty()) return;
  simkernel::PushedPacket read;
  std::string error;
  fuzz::Check(simkernel::ReadPushedPacket(packet.data(), packet.size(), &read, &error),
              "the driver refuses a packet the engine sent");
  fuzz::Check(read.kind == 2 && read.value == type && read.rules.size() == records.size(),
              "the packet's header is not the group's");
  for (std::size_t i = 0; i < records.size(); ++i) {
    fuzz::Check(SameRule(read.rules[i], records[i]), "a rule reads back otherwise than it was packed");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::uint8_t road = data[0];
  // A copy of exactly the bytes the reader is given, so that a read past them is caught.
  const Bytes rest(data + 1, data + size);
  switch (road) {
    case 0: ReadPacket(rest.data(), rest.size()); break;
    case 1: ReadTable(rest.data(), rest.size()); break;
    case 2: ReadRegistryRule(rest.data(), rest.size()); break;
    // Classes 0 to 3 have rule packets; 4 has none.
    default: PackRules(road % 5, rest.data(), rest.size()); break;
  }
  return 0;
}
