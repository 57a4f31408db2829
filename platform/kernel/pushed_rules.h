// What the engine pushed to a simulated driver, read back from the bytes the driver received:
// rule packets (16-byte header, then type-length-value records), privilege tables, registry
// rule records, file monitor items and module records. The drivers' own reader, independent of the engine's packer,
// so that a fault in the packer shows as a packet the driver refuses.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace simkernel {

// One engine rule of a rule packet (a type-16 record).
struct PushedRule {
  std::uint32_t item_id = 0;
  std::uint32_t type = 0;
  std::uint32_t mask = 0;
  std::u16string subject1;
  std::u16string subject2;
};

struct PushedRecord {
  std::uint16_t type = 0;
  std::vector<std::uint8_t> value;
};

struct PushedPacket {
  std::uint16_t kind = 0;
  std::uint16_t value = 0;  // rule packets: the event class
  std::vector<PushedRecord> records;
  std::vector<PushedRule> rules;  // kind 2: the rules its type-16 records carry
};

struct PushedPrivilegeTable {
  std::uint32_t rows = 0;
  std::uint32_t row_base = 0;
  std::uint32_t columns = 0;
  std::uint32_t column_base = 0;
  std::vector<std::int32_t> row_map;
  std::vector<std::int32_t> column_map;
  std::vector<std::uint8_t> cube;
  std::uint32_t bytes = 0;  // the size of the block as the driver received it
};

struct PushedRegistryRule {
  std::u16string path1;
  std::u16string path2;
  std::uint32_t item_id = 0;
  std::uint32_t mask = 0;
};

// A file monitor item (530 bytes): group, id and a path terminated within 261 units.
struct PushedFileMonitorItem {
  std::int32_t group = 0;
  std::int32_t id = 0;
  std::u16string path;
};

// A module record of the filter library: kind 0 a module-load library entry (2052 bytes: a name
// terminated within 1024 units, then the rule id), kind 1 an autorun path record (530 bytes: two
// words, then a path of at most 261 units, zero-padded).
struct PushedModuleRecord {
  std::uint32_t kind = 0;
  std::u16string name;  // kind 0: the module's name; kind 1: the path
  std::uint32_t id = 0;  // kind 0
  std::uint32_t words[2] = {};  // kind 1
};

// Each reader answers false with `*error` saying what is wrong for bytes that do not hold a
// well-formed record of its kind.
// A packet whose header length is its size and whose records fill it exactly; for kind 2 each
// record is type 16 holding the records 17, 18, 19 (4 bytes each), 21 and 22 in this order.
bool ReadPushedPacket(const std::uint8_t* bytes, std::size_t size, PushedPacket* out, std::string* error);
// {rows, row base, columns, column base, 16, row map, column map, cube}, at least as long as its
// fields (the engine's block carries 4 spare bytes).
bool ReadPrivilegeTable(const std::uint8_t* bytes, std::size_t size, PushedPrivilegeTable* out, std::string* error);
// 1048 bytes: two 260-unit terminated path buffers, then item id and mask.
bool ReadRegistryRuleRecord(const std::uint8_t* bytes, std::size_t size, PushedRegistryRule* out, std::string* error);
bool ReadFileMonitorItem(const std::uint8_t* bytes, std::size_t size, PushedFileMonitorItem* out, std::string* error);
bool ReadModuleRecord(std::uint32_t kind, const std::uint8_t* bytes, std::size_t size, PushedModuleRecord* out,
                      std::string* error);

// What a driver kept of the pushes it accepted, in arrival order. Thread-safe.
class PushLog {
 public:
  void AddRulePacket(const PushedPacket& p);
  void AddWhiteList(const PushedPacket& p);
  void AddPrivilegeTable(const PushedPrivilegeTable& t);
  void AddRegistryRule(const PushedRegistryRule& r);
  void AddModuleRecord(const PushedModuleRecord& r);
  void AddFileMonitorItem(const PushedFileMonitorItem& item);

  std::vector<PushedPacket> RulePackets() const;
  std::vector<PushedPacket> WhiteLists() const;
  std::vector<PushedPrivilegeTable> PrivilegeTables() const;
  std::vector<PushedRegistryRule> RegistryRules() const;
  std::vector<PushedModuleRecord> ModuleRecords() const;
  std::vector<PushedFileMonitorItem> FileMonitorItems() const;

 private:
  mutable std::mutex mu_;
  std::vector<PushedPacket> rule_packets_;
  std::vector<PushedPacket> white_lists_;
  std::vector<PushedPrivilegeTable> tables_;
  std::vector<PushedRegistryRule> registry_rules_;
  std::vector<PushedModuleRecord> modules_;
  std::vector<PushedFileMonitorItem> file_items_;
};

}  // namespace simkernel
