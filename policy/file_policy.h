// The file policy: the file monitor items that the driver receives as 530-byte records, the
// privilege texts, and the privilege matrix built from both, a cube of bytes by row group,
// column group and operation (0 to 15); read from "HipsFilePolicyEx.dat".
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// One file monitor item; the driver receives it unchanged as 530 bytes (EncodeFileMonitorItem).
struct FileMonitorItem {
  std::int32_t group = 0;
  std::int32_t id = 0;
  char16_t path[261] = {};  // expanded, at most 259 characters, NUL-terminated, zero-filled
};
constexpr std::uint32_t kFileMonitorItemRecordBytes = 530;

// {group i32, id i32, path 261 units}, little-endian.
void EncodeFileMonitorItem(const FileMonitorItem& item, std::uint8_t out[kFileMonitorItemRecordBytes]);

// The cube: cell (row index r, column index c, operation k) lies at byte r + (c + k × columns) ×
// rows; zero-filled when made.
struct PrivilegeCube {
  std::vector<std::uint8_t> bytes;  // empty: no cube
  std::int32_t rows = 0;
  std::int32_t columns = 0;
  std::int32_t depth = 16;
  std::int32_t built = 0;
};

// Index x to the group number whose row (or column) index is x; entries 0 to base − 1 are the
// identity.
struct PrivilegeMap {
  std::vector<std::int32_t> entries;
  std::int32_t count = 0;
  std::int32_t base = 0;
  std::int32_t built = 0;
};

struct PrivilegeMatrix {
  std::int32_t built = 0;  // a built matrix is never rebuilt
  std::int32_t rows = 0;     // 128 + the extra row groups
  std::int32_t columns = 0;  // 128
  std::int32_t row_base = 0;
  std::int32_t column_base = 0;
  PrivilegeCube cube;
  PrivilegeMap row_map;
  PrivilegeMap column_map;
};

// The file policy block of the configuration, members in their order.
struct FilePolicyState {
  std::vector<FileMonitorItem> items;         // document order
  std::vector<FileMonitorItem> extra_items;   // nothing fills it: the columns stay 128
  std::vector<std::u16string> privilege_texts;
  PrivilegeMatrix matrix;
  std::int32_t loaded = 0;  // 1 once a privilege table was read

  void Clear() { *this = FilePolicyState(); }
};

struct FilePolicySettings {
  // Tries at impersonating the desktop user for the Startup folders, and the pause after each
  // failed one.
  int impersonation_attempts = 3;
  std::uint32_t impersonation_pause_ms = 100;
};

// Reads a file-policy document (root hips-file-config) into `*policy`: the items of its first
// file-group, their paths expanded (environment, "{MODULEDIR}", "{STARTUP}",
// "{STARTUP_COMMON}"), and the texts of the privilege-table after it. 1 when a privilege table
// was read (the loaded flag is then set), else 0; the caller discards what a 0 leaves.
int LoadFilePolicy(const std::u16string& text, FilePolicyState* policy, const FilePolicySettings& settings = {});

// Builds the matrix of `*policy` (rows 128 + its items' distinct groups above 127, columns 128)
// and applies its privilege texts in order. 1 when the matrix is built. A matrix already built
// is kept, with the texts applied again.
int BuildPrivilegeMatrix(FilePolicyState* policy);

// Applies one text "A,B,C:V" (each of A, B, C a number or "low-high"): the low byte of V goes to
// every cell of the row groups A, column groups B and operations C that the maps hold. A text
// that does not parse, a number beyond 32 bits, or a range outside the matrix changes nothing (0);
// 1 when it was applied (a low above its high sets nothing).
int ApplyPrivilegeItem(PrivilegeMatrix* matrix, std::u16string_view text);
