// The rule push: at Start the engine tells the drivers what its policy watches — the file
// privilege matrix and file monitor items, the paths of the app rules, and every engine rule as
// a rule packet per event class — through the driver manager.
#pragma once

#include <cstdint>
#include <string>

class CBulwark;
struct MonitorItem;
struct PrivilegeMatrix;

// One engine rule as a rule packet carries it.
struct RulePushRecord {
  std::int32_t item_id = 0;
  std::int32_t type = 0;
  std::uint32_t operation = 0;
  std::u16string subject1;
  std::u16string subject2;
};

// The whole push; nothing without a driver manager.
void PushRulesToDriver(CBulwark* engine);
// The privilege blob {rows, row base, columns, column base, 16, row map, column map, cube},
// allocated 4 bytes past its fields; the caller frees it with std::free. Null when the matrix has
// no cube, its maps or cube do not match its counts, or `size` is null.
void* BuildPrivilegeBlob(const PrivilegeMatrix* matrix, std::uint32_t* size);
// Sends an app rule's path (process items) or registry rule (registry items); 1 when the driver
// manager accepted it with status 0.
int PushRulePath(const MonitorItem* item, CBulwark* engine);
// 1 when the item's action is 0 and its subject1 is empty or exactly "*".
int IsWildcardRule(const MonitorItem* item);
