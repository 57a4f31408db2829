/*
 * Finds the version resource of a PE image and looks up values in it by path. The two file calls
 * load the block through LoadVersionBlock, which opens a FileByteSource and lets
 * FindVersionResource go from the DOS header through the section table and three resource levels
 * to the data. That search sees the bytes only through ByteSource::Read, so it works the same over
 * a file or memory. VerQueryValueW runs later on the caller's copy and needs no file: ParseNode
 * checks each node against its parent, and KeyEquals picks the child for each path component. The
 * root length in that copy is the bound of the whole walk, so the copy has to be made first.
 */
#include "platform/win/version_info.h"

#include <cstring>
#include <string>

#include "platform/win/file_system.h"
#include "platform/win/files.h"
#include "platform/win/handles.h"
#include "platform/win/last_error.h"

namespace win {
namespace {

// Little-endian whatever the host order and alignment: bytes 4D 5A give 0x5A4D.
std::uint16_t U16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
std::uint32_t U32(const std::uint8_t* p) {
  // Each byte is widened to unsigned before its shift; a top byte of 0x80 or more would not fit a
  // signed int after a shift by 24.
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

// Leaves `*v` untouched when the four bytes are not all there.
bool ReadU32(const ByteSource& b, std::uint64_t at, std::uint32_t* v) {
  std::uint8_t raw[4];
  if (!b.Read(at, 4, raw)) return false;
  *v = U32(raw);
  return true;
}

constexpr std::uint16_t kDosMagic = 0x5A4D;         // "MZ"
constexpr std::uint32_t kNtSignature = 0x00004550;  // "PE\0\0"
// The optional header's magic selects between two layouts whose data directories start at
// different offsets.
constexpr std::uint16_t kPe32Magic = 0x10B;
constexpr std::uint16_t kPe32PlusMagic = 0x20B;
// Position of the resource table in the data directory, whose entries are 8 bytes each (RVA, then
// size).
constexpr std::uint32_t kResourceDirectoryIndex = 2;
// Windows loads at most 96 sections; a header claiming more is not an image.
constexpr std::uint32_t kMaxSections = 96;
// Resource directories of real images hold a few hundred entries at most per level.
constexpr std::uint32_t kMaxResourceEntries = 4096;

// Maps a range of RVAs to file bytes. The fields are not in the order of the section header, which
// stores the virtual size before the address.
struct Section {
  std::uint32_t virtual_address;
  std::uint32_t virtual_size;
  std::uint32_t raw_size;
  std::uint32_t raw_offset;
};

// The file offset of `rva` with at least `length` bytes of raw data behind it in its section.
bool RvaToOffset(const std::vector<Section>& sections, std::uint32_t rva, std::uint64_t length, std::uint64_t* out) {
  for (const Section& s : sections) {
    // Either size may be the larger one, so the larger decides which section owns the RVA; the raw
    // size alone then decides whether file bytes exist there.
    const std::uint64_t span = s.virtual_size > s.raw_size ? s.virtual_size : s.raw_size;
    if (rva < s.virtual_address || std::uint64_t{rva} >= std::uint64_t{s.virtual_address} + span) continue;
    const std::uint64_t delta = rva - s.virtual_address;
    // Memory past the raw data has no bytes in the file, so such an RVA fails here. With address
    // 0x1000, raw offset 0x400 and raw size 0x200, RVA 0x1010 maps to 0x410, while 0x1200 fails
    // even for one byte.
    if (delta + length > s.raw_size) return false;
    *out = std::uint64_t{s.raw_offset} + delta;
    return true;
  }
  return false;
}

// The entry of a resource directory at `dir` (file offset) that matches `id`, or its first entry
// when `id` is negative. Returns the entry's OffsetToData word.
bool FindResourceEntry(const ByteSource& b, std::uint64_t dir, std::int64_t id, std::uint32_t* target) {
  std::uint8_t header[16];
  if (!b.Read(dir, 16, header)) return false;
  // The 16-byte directory header ends with two counts, named entries and then id entries; the
  // 8-byte entries of both kinds follow it as one array.
  const std::uint32_t named = U16(header + 12);
  const std::uint32_t ids = U16(header + 14);
  const std::uint32_t total = named + ids;
  if (total == 0 || total > kMaxResourceEntries) return false;
  for (std::uint32_t i = 0; i < total; ++i) {
    std::uint8_t entry[8];
    if (!b.Read(dir + 16 + 8ull * i, 8, entry)) return false;
    const std::uint32_t name = U32(entry);
    const bool by_id = (name & 0x80000000u) == 0;
    // A set high bit means the entry has a string name, which never matches an id. The negative
    // case is tested first, so the cast only sees real ids.
    if (id < 0 || (by_id && name == static_cast<std::uint64_t>(id))) {
      *target = U32(entry + 4);
      return true;
    }
  }
  return false;
}

// A node of a version block: {u16 length, u16 value length, u16 type, key, value, children},
// each part 32-bit aligned relative to the block.
struct VersionNode {
  // All positions in a node are offsets from the start of the whole block, not from the node, so
  // they stay usable when the walk moves to a child.
  std::size_t start = 0;
  std::size_t end = 0;  // start + length, within the parent
  std::size_t key = 0;  // offset of the key's first unit
  std::size_t key_units = 0;
  std::size_t value = 0;
  std::size_t value_bytes = 0;
  // As stored: 16-bit units when `type` is 1, bytes otherwise. `value_bytes` holds the converted
  // size.
  std::uint16_t value_length = 0;
  std::uint16_t type = 0;
  // Where a first child would start; it can lie at or past `end`, which means there are no
  // children.
  std::size_t children = 0;
};

// Rounds up to a multiple of 4: 38 gives 40, and 40 stays 40.
std::size_t Align4(std::size_t v) { return (v + 3) & ~static_cast<std::size_t>(3); }

// Parses the node at `start`, which must fit within [start, limit).
bool ParseNode(const std::uint8_t* block, std::size_t start, std::size_t limit, VersionNode* n) {
  // The three u16 fields take 6 bytes and must be inside the limit before any of them is read. The
  // root key "VS_VERSION_INFO" shows the layout: the key starts at 6, its terminator is at 36, the
  // value starts at 40, and with a 52-byte value the children start at 92.
  if (start + 6 > limit) return false;
  const std::size_t length = U16(block + start);
  // A minimum of 6 also guarantees that a walk over siblings moves forward, since no accepted node
  // has length 0.
  if (length < 6 || start + length > limit) return false;
  n->start = start;
  n->end = start + length;
  n->value_length = U16(block + start + 2);
  n->type = U16(block + start + 4);
  n->key = start + 6;
  std::size_t at = n->key;
  for (;; at += 2) {
    // The key must end with a zero unit inside the node; without this test the scan would run into
    // the following bytes.
    if (at + 2 > n->end) return false;
    if (U16(block + at) == 0) break;
  }
  n->key_units = (at - n->key) / 2;
  n->value = Align4(at + 2);
  n->value_bytes = n->type == 1 ? std::size_t{n->value_length} * 2 : n->value_length;
  if (n->value_length == 0) {
    n->value_bytes = 0;
    // A node may end right after its key, and alignment can then step past its end: a root of 38
    // bytes would put the value at 40, so it is pulled back to 38.
    if (n->value > n->end) n->value = n->end;
  } else if (n->value + n->value_bytes > n->end) {
    return false;
  }
  n->children = Align4(n->value + n->value_bytes);
  return true;
}

// Folds only a to z; other units must be equal as they are.
bool KeyEquals(const std::uint8_t* block, const VersionNode& n, const char16_t* name, std::size_t units) {
  if (n.key_units != units) return false;
  for (std::size_t i = 0; i < units; ++i) {
    char16_t a = static_cast<char16_t>(U16(block + n.key + 2 * i));
    char16_t b = name[i];
    if (a >= u'a' && a <= u'z') a = static_cast<char16_t>(a - 32);
    if (b >= u'a' && b <= u'z') b = static_cast<char16_t>(b - 32);
    if (a != b) return false;
  }
  return true;
}

// Reads a file through the machine's file calls.
class FileByteSource final : public ByteSource {
 public:
  // Opens the file and takes its size once. A failure is kept in `error_` for the caller to fetch,
  // since a constructor has no result.
  explicit FileByteSource(LPCWSTR path) {
    file_ = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file_ == INVALID_HANDLE_VALUE) {
      // Taken at once, before another call can replace the last error.
      error_ = GetLastError();
      // Null, not INVALID_HANDLE_VALUE, marks "nothing to close" for the destructor.
      file_ = nullptr;
      return;
    }
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(file_, &size) || size.QuadPart < 0) {
      error_ = GetLastError();
      // The handle stays set here, so the destructor still closes it although `ok_` is false.
      return;
    }
    size_ = static_cast<std::uint64_t>(size.QuadPart);
    ok_ = true;
  }
  ~FileByteSource() override {
    if (file_) CloseHandle(file_);
  }
  FileByteSource(const FileByteSource&) = delete;
  FileByteSource& operator=(const FileByteSource&) = delete;

  bool ok() const { return ok_; }
  DWORD error() const { return error_; }
  std::uint64_t size() const override { return size_; }
  bool Read(std::uint64_t offset, std::uint32_t length, std::uint8_t* out) const override {
    // Comparing with `size_ - offset` cannot wrap, as `offset + length` could for a huge offset.
    if (!ok_ || offset > size_ || length > size_ - offset) return false;
    LARGE_INTEGER at{};
    at.QuadPart = static_cast<LONGLONG>(offset);
    // Each read moves the shared file position and then reads, so one object must not be read from
    // two threads at once, even though the method is const.
    if (!SetFilePointerEx(file_, at, nullptr, FILE_BEGIN)) return false;
    DWORD done = 0;
    // A short read counts as a failure, so callers never use a partly filled buffer.
    return ReadFile(file_, out, length, &done, nullptr) && done == length;
  }

 private:
  HANDLE file_ = nullptr;
  std::uint64_t size_ = 0;
  bool ok_ = false;
  // Meaningful only while `ok()` is false; a successful open leaves this initial value in place.
  DWORD error_ = ERROR_FILE_NOT_FOUND;
};

// The version block of the file at `path`, read whole, with its root length cut to the block.
bool LoadVersionBlock(LPCWSTR path, std::vector<std::uint8_t>* block) {
  if (path == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  FileByteSource file(path);
  if (!file.ok()) {
    SetLastError(file.error());
    return false;
  }
  std::uint64_t offset = 0;
  std::uint32_t length = 0;
  DWORD error = 0;
  if (!FindVersionResource(file, &offset, &length, &error)) {
    SetLastError(error);
    return false;
  }
  // FindVersionResource has already checked the length against the file size, so a false size in
  // the headers cannot cause an allocation larger than the file.
  block->resize(length);
  if (length != 0 && !file.Read(offset, length, block->data())) {
    SetLastError(ERROR_BAD_EXE_FORMAT);
    return false;
  }
  return true;
}

}  // namespace

bool MemoryByteSource::Read(std::uint64_t offset, std::uint32_t length, std::uint8_t* out) const {
  if (offset > size_ || length > size_ - offset) return false;
  // An empty source may hold a null pointer, which memcpy must not be given even for zero bytes.
  if (length != 0) std::memcpy(out, data_ + offset, length);
  return true;
}

bool IsPortableExecutableImage(const ByteSource& b) {
  std::uint8_t dos[64];
  // The whole 64-byte DOS header must be present, so a shorter file fails even if it begins with
  // "MZ".
  if (!b.Read(0, sizeof(dos), dos) || U16(dos) != kDosMagic) return false;
  std::uint32_t signature = 0;
  return ReadU32(b, U32(dos + 60), &signature) && signature == kNtSignature;
}

// `*error` is set to the code of each stage before that stage runs, so a plain `return false`
// reports the right one; keep that order when adding checks. `*offset` and `*length` are written
// only on success.
bool FindVersionResource(const ByteSource& b, std::uint64_t* offset, std::uint32_t* length, DWORD* error) {
  *error = ERROR_BAD_EXE_FORMAT;
  if (!IsPortableExecutableImage(b)) return false;
  std::uint32_t nt = 0;
  if (!ReadU32(b, 60, &nt)) return false;
  std::uint8_t file_header[20];
  // Widened to 64 bits before adding, because an NT offset near 4 GB would otherwise wrap to the
  // start of the file.
  if (!b.Read(std::uint64_t{nt} + 4, sizeof(file_header), file_header)) return false;
  const std::uint32_t section_count = U16(file_header + 2);
  const std::uint32_t optional_size = U16(file_header + 16);
  if (section_count > kMaxSections) return false;
  // The 4-byte signature and the 20-byte file header come first.
  const std::uint64_t optional = std::uint64_t{nt} + 24;
  std::uint8_t magic_raw[2];
  if (!b.Read(optional, 2, magic_raw)) return false;
  const std::uint16_t magic = U16(magic_raw);
  std::uint64_t rva_count_at;
  std::uint64_t directories_at;
  if (magic == kPe32Magic) {
    // PE32+ has wider fields before the directory count, which moves the count and the table 16
    // bytes further than in PE32.
    rva_count_at = optional + 92;
    directories_at = optional + 96;
  } else if (magic == kPe32PlusMagic) {
    rva_count_at = optional + 108;
    directories_at = optional + 112;
  } else {
    return false;
  }
  std::uint32_t rva_count = 0;
  if (!ReadU32(b, rva_count_at, &rva_count)) return false;
  const std::uint64_t directory_entry = directories_at + 8ull * kResourceDirectoryIndex;
  // The directory slot must lie inside the declared optional header; past it the section table
  // begins, and its bytes would be read as an RVA. For PE32 the slot is at 96 + 16 = 112, so the
  // header needs at least 120 bytes.
  if (directory_entry + 8 > optional + optional_size) {
    *error = ERROR_RESOURCE_TYPE_NOT_FOUND;
    return false;
  }
  std::uint32_t resource_rva = 0;
  std::uint32_t resource_size = 0;
  if (!ReadU32(b, directory_entry, &resource_rva) || !ReadU32(b, directory_entry + 4, &resource_size)) return false;
  if (rva_count <= kResourceDirectoryIndex || resource_rva == 0 || resource_size == 0) {
    *error = ERROR_RESOURCE_TYPE_NOT_FOUND;
    return false;
  }

  std::vector<Section> sections;
  const std::uint64_t table = optional + optional_size;
  for (std::uint32_t i = 0; i < section_count; ++i) {
    std::uint8_t raw[40];
    if (!b.Read(table + 40ull * i, sizeof(raw), raw)) return false;
    // Header order is virtual size at 8, address at 12, raw size at 16 and raw offset at 20; the
    // first two are swapped to fit Section.
    sections.push_back({U32(raw + 12), U32(raw + 8), U32(raw + 16), U32(raw + 20)});
  }
  std::uint64_t root = 0;
  // Asks for 16 bytes, the size of the root directory's header.
  if (!RvaToOffset(sections, resource_rva, 16, &root)) return false;

  // Three levels: type, name, language. Offsets are relative to the resource root; the high bit
  // marks a subdirectory, which the first two levels must be and the last must not.
  *error = ERROR_RESOURCE_TYPE_NOT_FOUND;
  std::uint32_t target = 0;
  if (!FindResourceEntry(b, root, kResourceTypeVersion, &target) || (target & 0x80000000u) == 0) return false;
  *error = ERROR_RESOURCE_DATA_NOT_FOUND;
  if (!FindResourceEntry(b, root + (target & 0x7FFFFFFFu), -1, &target) || (target & 0x80000000u) == 0) return false;
  if (!FindResourceEntry(b, root + (target & 0x7FFFFFFFu), -1, &target) || (target & 0x80000000u) != 0) return false;
  std::uint8_t data_entry[16];
  // The last level points to a 16-byte data entry relative to the resource root, but the address
  // inside that entry is an RVA of the image and needs the section table again.
  if (!b.Read(root + target, sizeof(data_entry), data_entry)) return false;
  const std::uint32_t data_rva = U32(data_entry);
  const std::uint32_t data_size = U32(data_entry + 4);
  std::uint64_t data = 0;
  *error = ERROR_BAD_EXE_FORMAT;
  // Less than 6 bytes cannot hold even the fixed fields of the root node.
  if (data_size < 6 || !RvaToOffset(sections, data_rva, data_size, &data)) return false;
  // RvaToOffset checks only against the section's claimed raw size; this compares the result with
  // the bytes that exist.
  if (data > b.size() || data_size > b.size() - data) return false;
  *offset = data;
  *length = data_size;
  *error = 0;
  return true;
}

bool IsPortableExecutableFile(LPCWSTR path) {
  if (path == nullptr) return false;
  FileByteSource file(path);
  return file.ok() && IsPortableExecutableImage(file);
}

// Loads the whole block just to measure it, so an unreadable block gives 0 here too.
DWORD GetFileVersionInfoSizeW(LPCWSTR path, DWORD* handle) {
  if (handle) *handle = 0;
  std::vector<std::uint8_t> block;
  if (!LoadVersionBlock(path, &block)) return 0;
  return static_cast<DWORD>(block.size());
}

BOOL GetFileVersionInfoW(LPCWSTR path, DWORD /*handle*/, DWORD length, LPVOID data) {
  if (data == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::vector<std::uint8_t> block;
  if (!LoadVersionBlock(path, &block)) return FALSE;
  // A buffer shorter than the block gets a prefix and the call still succeeds.
  const std::size_t n = block.size() < length ? block.size() : length;
  auto* out = static_cast<std::uint8_t*>(data);
  if (n != 0) std::memcpy(out, block.data(), n);
  // With a 900-byte root and room for 500, the length becomes F4 01. The new value fits 16 bits
  // because it is smaller than the 16-bit length it replaces. Nodes that cross the cut then fail
  // ParseNode.
  if (n >= 2 && U16(out) > n) {
    out[0] = static_cast<std::uint8_t>(n);
    out[1] = static_cast<std::uint8_t>(n >> 8);
  }
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

// Walks one path component per round, starting from the root node. Failures return FALSE without
// setting the last error.
BOOL VerQueryValueW(LPCVOID block_pointer, LPCWSTR sub_block, LPVOID* buffer, UINT* length) {
  if (block_pointer == nullptr || sub_block == nullptr || buffer == nullptr || length == nullptr) return FALSE;
  const auto* block = static_cast<const std::uint8_t*>(block_pointer);
  // The call receives no buffer size, so the root's own length is the only limit; the pointer must
  // lead to at least that many readable bytes.
  const std::size_t limit = U16(block);
  VersionNode node;
  if (!ParseNode(block, 0, limit, &node)) return FALSE;
  const char16_t* p = sub_block;
  for (;;) {
    while (*p == u'\\') ++p;
    // Repeated or trailing backslashes add no component, so "\" ends here at once with the root
    // node, whose value is the fixed file information.
    if (*p == 0) break;
    const char16_t* end = p;
    while (*end != 0 && *end != u'\\') ++end;
    const std::size_t units = static_cast<std::size_t>(end - p);
    bool found = false;
    VersionNode child;
    // Each child lies inside its parent; a child of length 0 or one running past the parent
    // ends the search (a malformed block never leads the walk outside itself).
    for (std::size_t at = node.children; at < node.end; at = Align4(child.end)) {
      if (!ParseNode(block, at, node.end, &child)) break;
      // The first matching key wins; a later duplicate is never reached.
      if (KeyEquals(block, child, p, units)) {
        found = true;
        break;
      }
    }
    if (!found) return FALSE;
    node = child;
    p = end;
  }
  if (node.type == 1 && node.value_length == 0) {
    // A text without a value still gets a readable, terminated string. It is static storage shared
    // by all callers, not part of the block.
    static char16_t empty_text[1] = {0};
    *buffer = empty_text;
    *length = 0;
    return TRUE;
  }
  if (node.type == 1) {
    // A text value is handed out only when it ends inside its node.
    if (node.value_bytes < 2 || U16(block + node.value + node.value_bytes - 2) != 0) {
      bool terminated = false;
      // The counted value does not end in a zero unit, so one is accepted anywhere from the
      // value's start to the node's end. A stored length of 3 for "1.0" passes when the terminator
      // follows it inside the node.
      for (std::size_t at = node.value; at + 2 <= node.end && !terminated; at += 2) terminated = U16(block + at) == 0;
      if (!terminated) return FALSE;
    }
    *length = node.value_length;
  } else {
    *length = static_cast<UINT>(node.value_bytes);
  }
  *buffer = const_cast<std::uint8_t*>(block + node.value);
  return TRUE;
}

}  // namespace win
