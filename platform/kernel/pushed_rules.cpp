/*
 * Decodes little-endian byte blocks into the Pushed structs and keeps copies of them in PushLog.
 * Each reader resets its output, checks the size before it reads a byte, and stops through Fail at
 * the first mismatch, so after false the output may be partly filled and is not to be used.
 * Length-prefixed packets go through ReadRecords, which ReadRule applies a second time to the
 * value of a rule record; fixed-size records take their texts through PathBuffer. The readers
 * share no state, while PushLog guards its lists with one mutex.
 */
#include "platform/kernel/pushed_rules.h"

namespace simkernel {
namespace {

std::uint32_t Get16(const std::uint8_t* p) { return static_cast<std::uint32_t>(p[0] | p[1] << 8); }
std::uint32_t Get32(const std::uint8_t* p) {
  // The top byte is cast before the shift because as a promoted int a value of 0x80 or more would
  // reach the sign bit. Bytes 10 00 00 80 (hex) give 0x80000010.
  return p[0] | p[1] << 8 | p[2] << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

// A null error is allowed and drops the text. The constant false lets a caller refuse and explain
// in one return statement.
bool Fail(std::string* error, std::string what) {
  if (error) *error = std::move(what);
  return false;
}

// Records back to back filling [p, p + size) exactly.
bool ReadRecords(const std::uint8_t* p, std::size_t size, std::vector<PushedRecord>* out, std::string* error) {
  std::size_t at = 0;
  while (at < size) {
    // Since at < size here, size - at cannot wrap, and once four bytes are known to remain, size -
    // at - 4 in the next check cannot either.
    if (size - at < 4) return Fail(error, "a record header is cut off at byte " + std::to_string(at));
    const std::uint32_t length = Get16(p + at + 2);
    if (size - at - 4 < length) return Fail(error, "a record's value runs past the packet at byte " + std::to_string(at));
    PushedRecord r;
    r.type = static_cast<std::uint16_t>(Get16(p + at));
    r.value.assign(p + at + 4, p + at + 4 + length);
    out->push_back(std::move(r));
    // A record with a 4-byte value advances by 8 and an empty one by 4, so the loop moves on even
    // when the length is zero.
    at += 4 + std::size_t{length};
  }
  return true;
}

bool Number(const PushedRecord& r, std::uint16_t type, std::uint32_t* out) {
  // The value must be exactly four bytes, which is also what makes the Get32 read stay inside it.
  // On a mismatch the output is left as it was.
  if (r.type != type || r.value.size() != 4) return false;
  *out = Get32(r.value.data());
  return true;
}

bool Text(const PushedRecord& r, std::uint16_t type, std::u16string* out) {
  // An odd size would leave half a UTF-16 unit. An empty value is accepted as an empty string, and
  // no terminator is looked for: the record's length alone ends the text.
  if (r.type != type || r.value.size() % 2 != 0) return false;
  out->clear();
  for (std::size_t i = 0; i < r.value.size(); i += 2) out->push_back(static_cast<char16_t>(Get16(r.value.data() + i)));
  return true;
}

bool ReadRule(const PushedRecord& record, PushedRule* rule, std::string* error) {
  std::vector<PushedRecord> fields;
  if (record.type != 16) return Fail(error, "a rule packet holds a record of type " + std::to_string(record.type));
  if (!ReadRecords(record.value.data(), record.value.size(), &fields, error)) return false;
  // The count is tested first, so the short-circuit keeps fields[0] to fields[4] within the
  // vector. The smallest rule value is 32 bytes: three numbers of 4 + 4 bytes and two empty texts
  // of 4 bytes each.
  if (fields.size() != 5 || !Number(fields[0], 17, &rule->item_id) || !Number(fields[1], 18, &rule->type) ||
      !Number(fields[2], 19, &rule->mask) || !Text(fields[3], 21, &rule->subject1) ||
      !Text(fields[4], 22, &rule->subject2)) {
    return Fail(error, "a rule is not the records 17, 18, 19, 21, 22 in order");
  }
  return true;
}

// A terminated path inside a buffer of `units` (260 by default).
bool PathBuffer(const std::uint8_t* p, std::u16string* out, std::size_t units = 260) {
  // The caller must have checked that 2 * units bytes can be read. Whatever follows the first zero
  // unit is ignored; when there is none, the result is false and the output holds all the units.
  out->clear();
  for (std::size_t i = 0; i < units; ++i) {
    const char16_t c = static_cast<char16_t>(Get16(p + 2 * i));
    if (c == 0) return true;
    out->push_back(c);
  }
  return false;
}

}  // namespace

bool ReadPushedPacket(const std::uint8_t* bytes, std::size_t size, PushedPacket* out, std::string* error) {
  *out = PushedPacket();
  if (bytes == nullptr || size < 16) return Fail(error, "shorter than the 16-byte header");
  // The length field has 16 bits and counts the header too, so a block above 65535 bytes can never
  // match it.
  if (Get16(bytes) != size) {
    return Fail(error, "the header says " + std::to_string(Get16(bytes)) + " bytes, the call carried " + std::to_string(size));
  }
  if (Get16(bytes + 2) != 1) return Fail(error, "the header's second word is not 1");
  // The words before these are length at 0, the constant at 2, kind at 4, record count at 6 and
  // value at 8.
  for (int i = 10; i < 16; ++i) {
    if (bytes[i] != 0) return Fail(error, "the header's last six bytes are not zero");
  }
  out->kind = static_cast<std::uint16_t>(Get16(bytes + 4));
  out->value = static_cast<std::uint16_t>(Get16(bytes + 8));
  if (!ReadRecords(bytes + 16, size - 16, &out->records, error)) return false;
  // The walk over the bytes decides how many records there are; the header's count can only
  // confirm it.
  if (out->records.size() != Get16(bytes + 6)) return Fail(error, "the header's record count is wrong");
  if (out->kind == 2) {
    for (const PushedRecord& r : out->records) {
      PushedRule rule;
      // One bad rule refuses the whole packet. Kinds other than 2 skip this step and keep just
      // their raw records.
      if (!ReadRule(r, &rule, error)) return false;
      out->rules.push_back(std::move(rule));
    }
  }
  return true;
}

bool ReadPrivilegeTable(const std::uint8_t* bytes, std::size_t size, PushedPrivilegeTable* out, std::string* error) {
  *out = PushedPrivilegeTable();
  if (bytes == nullptr || size < 20) return Fail(error, "shorter than the table's five counts");
  out->rows = Get32(bytes);
  out->row_base = Get32(bytes + 4);
  out->columns = Get32(bytes + 8);
  out->column_base = Get32(bytes + 12);
  if (Get32(bytes + 16) != 16) return Fail(error, "the depth is not 16");
  // This is a minimum, not an exact size, so spare bytes at the end pass. Two rows and one column
  // need 20 + 8 + 4 + 32 = 64 bytes.
  const std::uint64_t need = 20 + 4ull * out->rows + 4ull * out->columns + 16ull * out->rows * out->columns;
  if (out->rows == 0 || out->columns == 0 || size < need) return Fail(error, "the table is shorter than its counts say");
  const std::uint8_t* p = bytes + 20;
  // The pointer runs on through both maps, so their order matters: after the second loop it stands
  // at the first byte of the cube.
  for (std::uint32_t i = 0; i < out->rows; ++i, p += 4) out->row_map.push_back(static_cast<std::int32_t>(Get32(p)));
  for (std::uint32_t i = 0; i < out->columns; ++i, p += 4) out->column_map.push_back(static_cast<std::int32_t>(Get32(p)));
  out->cube.assign(p, p + 16ull * out->rows * out->columns);
  out->bytes = static_cast<std::uint32_t>(size);
  return true;
}

bool ReadFileMonitorItem(const std::uint8_t* bytes, std::size_t size, PushedFileMonitorItem* out, std::string* error) {
  *out = PushedFileMonitorItem();
  // 530 is two 4-byte words plus 261 units of 2 bytes.
  if (bytes == nullptr || size != 530) return Fail(error, "a file monitor item is 530 bytes");
  out->group = static_cast<std::int32_t>(Get32(bytes));
  out->id = static_cast<std::int32_t>(Get32(bytes + 4));
  if (!PathBuffer(bytes + 8, &out->path, 261)) return Fail(error, "a file monitor item's path is not terminated");
  return true;
}

bool ReadModuleRecord(std::uint32_t kind, const std::uint8_t* bytes, std::size_t size, PushedModuleRecord* out,
                      std::string* error) {
  *out = PushedModuleRecord();
  out->kind = kind;
  if (bytes == nullptr) return Fail(error, "no module record");
  if (kind == 0) {
    // 2052 is 1024 units of 2 bytes plus the 4-byte id at offset 2048.
    if (size != 2052) return Fail(error, "a module-load record of " + std::to_string(size) + " bytes, not 2052");
    if (!PathBuffer(bytes, &out->name, 1024)) return Fail(error, "a module-load record's name is not terminated");
    out->id = Get32(bytes + 2048);
    return true;
  }
  if (kind == 1) {
    if (size != 530) return Fail(error, "an autorun record of " + std::to_string(size) + " bytes, not 530");
    out->words[0] = Get32(bytes);
    out->words[1] = Get32(bytes + 4);
    // 261 units of path, zero-padded: a path of all 261 has no terminator.
    if (!PathBuffer(bytes + 8, &out->name, 261)) {
      // The failed PathBuffer call has already stored the units, so without the clear the path
      // would appear twice.
      out->name.clear();
      for (std::size_t i = 0; i < 261; ++i) out->name.push_back(static_cast<char16_t>(Get16(bytes + 8 + 2 * i)));
    }
    return true;
  }
  return Fail(error, "a module record of kind " + std::to_string(kind));
}

bool ReadRegistryRuleRecord(const std::uint8_t* bytes, std::size_t size, PushedRegistryRule* out, std::string* error) {
  *out = PushedRegistryRule();
  if (bytes == nullptr || size != 1048) return Fail(error, "a registry rule record is 1048 bytes");
  // Each buffer takes 260 * 2 = 520 bytes, which puts the two closing words at 1040 and 1044.
  if (!PathBuffer(bytes, &out->path1) || !PathBuffer(bytes + 520, &out->path2)) {
    return Fail(error, "a registry rule's path is not terminated");
  }
  out->item_id = Get32(bytes + 1040);
  out->mask = Get32(bytes + 1044);
  return true;
}

void PushLog::AddRulePacket(const PushedPacket& p) {
  std::lock_guard<std::mutex> lock(mu_);
  rule_packets_.push_back(p);
}
void PushLog::AddWhiteList(const PushedPacket& p) {
  std::lock_guard<std::mutex> lock(mu_);
  white_lists_.push_back(p);
}
void PushLog::AddPrivilegeTable(const PushedPrivilegeTable& t) {
  std::lock_guard<std::mutex> lock(mu_);
  tables_.push_back(t);
}
void PushLog::AddRegistryRule(const PushedRegistryRule& r) {
  std::lock_guard<std::mutex> lock(mu_);
  registry_rules_.push_back(r);
}
void PushLog::AddModuleRecord(const PushedModuleRecord& r) {
  std::lock_guard<std::mutex> lock(mu_);
  modules_.push_back(r);
}

void PushLog::AddFileMonitorItem(const PushedFileMonitorItem& item) {
  std::lock_guard<std::mutex> lock(mu_);
  file_items_.push_back(item);
}
// The copy is made under the lock, so a caller can walk the result while other threads go on
// adding.
std::vector<PushedPacket> PushLog::RulePackets() const {
  std::lock_guard<std::mutex> lock(mu_);
  return rule_packets_;
}
std::vector<PushedPacket> PushLog::WhiteLists() const {
  std::lock_guard<std::mutex> lock(mu_);
  return white_lists_;
}
std::vector<PushedPrivilegeTable> PushLog::PrivilegeTables() const {
  std::lock_guard<std::mutex> lock(mu_);
  return tables_;
}
std::vector<PushedRegistryRule> PushLog::RegistryRules() const {
  std::lock_guard<std::mutex> lock(mu_);
  return registry_rules_;
}
std::vector<PushedModuleRecord> PushLog::ModuleRecords() const {
  std::lock_guard<std::mutex> lock(mu_);
  return modules_;
}

std::vector<PushedFileMonitorItem> PushLog::FileMonitorItems() const {
  std::lock_guard<std::mutex> lock(mu_);
  return file_items_;
}

}  // namespace simkernel
