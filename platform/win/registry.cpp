/*
 * Keeps a Windows registry in memory and answers the Win32 registry calls from it. A Reg* function
 * turns its HKEY into a key object plus granted rights, picks the 32-bit or native view where a
 * path is involved, and hands the work to the current machine's SimRegistry. That class locks its
 * mutex through LockNode, finds the RegistryNode behind the key and reads or changes the tree
 * there. Open keys share ownership of their node, so a deleted node stays in memory with its
 * `deleted` flag set, and later calls on it fail. LoadProfile and SaveProfile convert the whole
 * tree from and to JSON.
 */
#include "platform/win/registry.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "platform/win/handles.h"
#include "platform/win/machine.h"
#include "platform/win/path_text.h"

namespace win {

namespace {

using path_text::EqualFold;
using path_text::ProfileUtf8;

// Windows limits: a key name component, a value name, and the depth of a key below its hive.
constexpr std::size_t kMaxKeyNameLen = 255;
// Counted in UTF-16 units without the terminator. SetValue and LoadProfile both enforce it, so a
// stored name does not exceed it.
constexpr std::size_t kMaxValueNameLen = 16383;
// Hive roots have depth 0, so a key can sit at most 512 components below its hive. The limit also
// bounds the recursion of MarkDeleted and AnyDenied.
constexpr std::size_t kMaxDepth = 512;

// MAXIMUM_ALLOWED: a key opened with it gets every right.
constexpr REGSAM kMaximumAllowed = 0x02000000u;

// Lowest value treated as a predefined key such as HKEY_LOCAL_MACHINE; see IsPredefined for the
// upper end of the range.
constexpr std::uintptr_t kPredefinedFirst = 0x80000000u;

// The position of an entry in kHives is the hive's index elsewhere too: roots_, root_keys_ and
// RegistryNode::hive use the same numbering, so reordering the table affects them together.
struct Hive {
  HKEY handle;
  const char* short_name;
  // HiveByName accepts either spelling when a profile is loaded, while SaveProfile writes the
  // short one.
  const char* long_name;
};

// Index order is the order in which a saved profile lists the hives.
const Hive kHives[] = {
    {HKEY_LOCAL_MACHINE, "HKLM", "HKEY_LOCAL_MACHINE"},
    {HKEY_CURRENT_USER, "HKCU", "HKEY_CURRENT_USER"},
    {HKEY_CLASSES_ROOT, "HKCR", "HKEY_CLASSES_ROOT"},
    {HKEY_USERS, "HKU", "HKEY_USERS"},
    {HKEY_CURRENT_CONFIG, "HKCC", "HKEY_CURRENT_CONFIG"},
};
// Doubles as the "no such hive" result of HiveByName.
constexpr std::size_t kHiveCount = sizeof(kHives) / sizeof(kHives[0]);
// Must stay the index of the HKLM entry in kHives, because Walk compares it with a node's hive to
// decide on the 32-bit redirection.
constexpr std::size_t kHklm = 0;

// One named value with its raw bytes. The type is a label that the registry calls store and return
// without checking that the data fits it; only the profile code interprets the bytes.
struct StoredValue {
  std::u16string name;
  DWORD type = REG_NONE;
  std::vector<BYTE> data;
  // Makes reading, overwriting and deleting this value fail with ERROR_ACCESS_DENIED. It is set
  // from a profile, and QueryInfoKey still counts such a value.
  bool denied = false;
};

}  // namespace

// One key. Children are keyed by their upper-cased names, so iteration gives Windows' enumeration
// order. `parent` is valid while the node is not deleted: deleting a key deletes everything
// below it, and the hive roots live as long as the registry.
struct RegistryNode {
  // The spelling used when the key was made, which EnumKey returns. Its upper-cased form is the
  // key in the parent's map, so changing the name alone would break the later erase.
  std::u16string name;
  // Null for a hive root, and code uses exactly that to recognise one. It does not own the parent;
  // ownership runs downwards through `children`.
  RegistryNode* parent = nullptr;
  // Index into kHives, copied from the parent when a child is added.
  std::size_t hive = 0;
  // Number of components below the hive root, used by Walk to check the depth limit before it
  // creates keys.
  std::size_t depth = 0;
  std::map<std::u16string, std::shared_ptr<RegistryNode>> children;
  // Kept in creation order, which is also the order EnumValue reports. Names are unique without
  // regard to case because SetValue and LoadProfile search before they append.
  std::vector<StoredValue> values;
  // Set once and not cleared by the code here. LockNode tests it before any operation touches the
  // node, since `parent` may dangle afterwards.
  bool deleted = false;
  // Refuses opening the key by path, creating keys directly below it and deleting it. Existing
  // keys below it can still be reached, because Walk looks at the flag of the last existing key on
  // the path.
  bool denied = false;
};

namespace {

// The key object handed out by SimRegistry. It records the registry that made it, so that a key of
// another registry is refused, and shares ownership of its node, so that the node outlives its
// removal from the tree.
class SimKey : public RegistryKey {
 public:
  SimKey(const SimRegistry* owner, std::shared_ptr<RegistryNode> node)
      : owner(owner), node(std::move(node)) {}
  const SimRegistry* owner;
  std::shared_ptr<RegistryNode> node;
};

// The caller must have checked with FindChild that the name is free. `emplace` does not replace an
// entry, so a duplicate would return a child that is not linked into the tree.
std::shared_ptr<RegistryNode> AddChild(RegistryNode* parent, std::u16string_view name) {
  auto child = std::make_shared<RegistryNode>();
  child->name = std::u16string(name);
  child->parent = parent;
  child->hive = parent->hive;
  child->depth = parent->depth + 1;
  // The map key is upper-cased, so "Run" and "RUN" are one key, while child->name keeps the
  // spelling given.
  parent->children.emplace(path_text::Upper(name), child);
  return child;
}

// Returns shared ownership rather than a raw pointer, so a caller can keep the child after erasing
// it from the map.
std::shared_ptr<RegistryNode> FindChild(const RegistryNode* parent, std::u16string_view name) {
  auto it = parent->children.find(path_text::Upper(name));
  return it == parent->children.end() ? nullptr : it->second;
}

// A linear search that ignores case. The pointer refers into the vector, so it is good only until
// a value is added or removed, and only while the registry lock is held.
StoredValue* FindValue(RegistryNode* node, std::u16string_view name) {
  for (auto& v : node->values)
    if (EqualFold(v.name, name)) return &v;
  return nullptr;
}

// Marks `node` and everything below it deleted, so that open handles see ERROR_KEY_DELETED.
void MarkDeleted(RegistryNode* node) {
  node->deleted = true;
  // The children stay linked below the deleted node and are released together with it. No lock is
  // taken here; LoadProfile, DeleteKey's sibling DeleteTree and other callers hold it already.
  for (auto& [_, child] : node->children) MarkDeleted(child.get());
}

// True when `node` or a key below it is access-denied (a tree delete must then leave it all).
bool AnyDenied(const RegistryNode* node) {
  if (node->denied) return true;
  for (const auto& [_, child] : node->children)
    if (AnyDenied(child.get())) return true;
  return false;
}

// Splits a sub-key path into its components. A trailing backslash is allowed, as on Windows;
// any other empty component is a malformed path.
LSTATUS SplitPath(std::u16string_view path, std::vector<std::u16string_view>* parts) {
  // The parts are views into the caller's text, which must outlive them. For example, "A\B\" gives
  // A and B, "A\\B" with two backslashes in the middle is malformed, and an empty path or a single
  // backslash gives no parts.
  parts->clear();
  if (!path.empty() && path.back() == u'\\') path.remove_suffix(1);
  if (path.empty()) return ERROR_SUCCESS;
  std::size_t start = 0;
  while (true) {
    const std::size_t end = path.find(u'\\', start);
    const std::u16string_view part =
        path.substr(start, end == std::u16string_view::npos ? std::u16string_view::npos : end - start);
    if (part.empty()) return static_cast<LSTATUS>(ERROR_BAD_PATHNAME);
    // The length is checked here for each component, so the functions that build nodes from the
    // parts need not check it again.
    if (part.size() > kMaxKeyNameLen) return ERROR_INVALID_PARAMETER;
    parts->push_back(part);
    if (end == std::u16string_view::npos) break;
    start = end + 1;
  }
  return ERROR_SUCCESS;
}

// Walks `parts` from `start`. In the 32-bit view a walk from the HKLM root into SOFTWARE goes on
// in SOFTWARE\Wow6432Node, unless the path names Wow6432Node itself; a handle opened in a view
// stays in it, so walks from any other key are not redirected. With `create`, missing keys are
// made; nothing is made when the walk fails.
LSTATUS Walk(RegistryNode* start, const std::vector<std::u16string_view>& parts, RegistryView view,
             bool create, std::shared_ptr<RegistryNode>* out, bool* created) {
  // Holds the path actually walked. For HKLM in the 32-bit view, SOFTWARE\Foo becomes SOFTWARE,
  // Wow6432Node, Foo, whereas SOFTWARE\Wow6432Node\Foo is left as it is. One extra slot is
  // reserved because the insertion can happen only once, after the first part.
  std::vector<std::u16string_view> path;
  path.reserve(parts.size() + 1);
  for (std::size_t i = 0; i < parts.size(); ++i) {
    path.push_back(parts[i]);
    if (i == 0 && view == RegistryView::kWow32 && start->parent == nullptr &&
        start->hive == kHklm && EqualFold(parts[0], u"SOFTWARE") &&
        !(parts.size() > 1 && EqualFold(parts[1], u"Wow6432Node"))) {
      path.push_back(u"Wow6432Node");
    }
  }
  // First the keys that exist; the first missing one must not be below an access-denied key.
  RegistryNode* node = start;
  // Shares ownership of the last key reached. It stays null if `parts` is empty, so callers handle
  // an empty path themselves instead of calling Walk.
  std::shared_ptr<RegistryNode> current;
  std::size_t i = 0;
  for (; i < path.size(); ++i) {
    auto child = FindChild(node, path[i]);
    if (!child) break;
    current = std::move(child);
    node = current.get();
  }
  // Cleared before any of the error returns below, so a failed walk does not report a new key.
  if (created) *created = false;
  if (i < path.size()) {
    if (!create) return ERROR_FILE_NOT_FOUND;
    // `node` is the deepest key that exists, the one that would receive the first new child. Its
    // ancestors' flags are not considered.
    if (node->denied) return ERROR_ACCESS_DENIED;
    // Checked for the whole missing tail before the first AddChild, so a path that is too deep
    // leaves no partial chain behind. From a node at depth 510, two missing parts reach 512 and
    // pass; three are refused.
    if (node->depth + (path.size() - i) > kMaxDepth) return ERROR_INVALID_PARAMETER;
    for (; i < path.size(); ++i) {
      current = AddChild(node, path[i]);
      node = current.get();
    }
    if (created) *created = true;
  } else if (node->denied) {
    return ERROR_ACCESS_DENIED;
  }
  *out = current;
  return ERROR_SUCCESS;
}

// ---- Profile text ----------------------------------------------------------------------------

std::string ToHex(const std::vector<BYTE>& data) {
  // Writes two lower-case digits for a byte, high half first, so 0x1F becomes "1f". FromHex reads
  // the result back unchanged.
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(data.size() * 2);
  for (BYTE b : data) {
    out += kDigits[b >> 4];
    out += kDigits[b & 0xF];
  }
  return out;
}

// Returns 0 to 15, or -1 for any other character, which lets FromHex reject a bad pair with a sign
// test.
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Hex text as a person writes it: pairs of digits, blanks allowed between the pairs.
bool FromHex(const std::string& text, std::vector<BYTE>* out) {
  // "0a FF" gives the bytes 0x0A and 0xFF. "0 1" fails because a blank inside a pair is not a
  // digit, and an odd digit at the end fails too. After a failure `out` may hold the pairs read so
  // far.
  out->clear();
  for (std::size_t i = 0; i < text.size();) {
    if (text[i] == ' ') { ++i; continue; }
    if (i + 1 >= text.size()) return false;
    const int hi = HexDigit(text[i]), lo = HexDigit(text[i + 1]);
    if (hi < 0 || lo < 0) return false;
    out->push_back(static_cast<BYTE>(hi * 16 + lo));
    i += 2;
  }
  return true;
}

// Reads the bytes as little-endian UTF-16, so 41 00 becomes 'A'. An odd last byte would be
// dropped, which is why ValueToJson checks for an even size first.
std::u16string UnitsOf(const std::vector<BYTE>& data) {
  std::u16string s(data.size() / 2, u'\0');
  for (std::size_t i = 0; i < s.size(); ++i)
    s[i] = static_cast<char16_t>(data[2 * i] | (data[2 * i + 1] << 8));
  return s;
}

// The inverse of UnitsOf, low byte first. It adds no terminator; the caller decides whether one
// belongs there.
std::vector<BYTE> BytesOf(std::u16string_view s) {
  std::vector<BYTE> out(s.size() * 2);
  for (std::size_t i = 0; i < s.size(); ++i) {
    out[2 * i] = static_cast<BYTE>(s[i] & 0xFF);
    out[2 * i + 1] = static_cast<BYTE>(s[i] >> 8);
  }
  return out;
}

// Starts at the last byte, the most significant one: 01 02 00 00 gives 0x0201, which is 513. More
// than 8 bytes would push the high ones out of the result, so callers check the size first.
std::uint64_t LittleEndian(const std::vector<BYTE>& data) {
  std::uint64_t v = 0;
  for (std::size_t i = data.size(); i-- > 0;) v = (v << 8) | data[i];
  return v;
}

// Writes the low `n` bytes of `v`, lowest first; 513 with n = 4 gives 01 02 00 00.
std::vector<BYTE> LittleEndianBytes(std::uint64_t v, std::size_t n) {
  std::vector<BYTE> out(n);
  for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<BYTE>(v >> (8 * i));
  return out;
}

// A multi-string is each text with its terminator, then one more terminator.
std::vector<BYTE> EncodeMultiSz(const std::vector<std::u16string>& list) {
  // For the texts "a" and "b" the units are a, 0, b, 0, 0, which is 10 bytes. An empty list gives
  // a single terminator, 2 bytes.
  std::u16string units;
  for (const auto& s : list) {
    units += s;
    units += u'\0';
  }
  units += u'\0';
  return BytesOf(units);
}

// Chooses a readable form only when loading it again gives the same bytes. Each case that cannot
// promise this leaves `j` empty and falls through to the raw type and hex form after the switch.
nlohmann::json ValueToJson(const StoredValue& v) {
  nlohmann::json j = nlohmann::json::object();
  const bool even = v.data.size() % 2 == 0;
  switch (v.type) {
    case REG_NONE:
      j["none"] = ToHex(v.data);
      break;
    case REG_BINARY:
      j["binary"] = ToHex(v.data);
      break;
    case REG_DWORD:
      // Data of another size, such as a REG_DWORD with 3 bytes, has no number form that would keep
      // its length.
      if (v.data.size() == 4) j["dword"] = static_cast<DWORD>(LittleEndian(v.data));
      break;
    case REG_QWORD:
      if (v.data.size() == 8) j["qword"] = LittleEndian(v.data);
      break;
    case REG_SZ:
    case REG_EXPAND_SZ: {
      if (!even) break;
      std::u16string units = UnitsOf(v.data);
      // Only one terminator is removed, because ValueFromJson adds back one. Data ending in two of
      // them still contains a NUL after this step and is written as hex.
      const bool nul = !units.empty() && units.back() == u'\0';
      if (nul) units.pop_back();
      if (units.find(u'\0') != std::u16string::npos) break;
      const auto text = path_text::ToUtf8(units);
      if (!text) break;  // a lone surrogate: only the raw bytes keep it
      j[v.type == REG_SZ ? "sz" : "expand_sz"] = *text;
      // Records that the stored text had no terminator, so that loading does not append one. Empty
      // data takes this path too, as an empty text with "nul" false.
      if (!nul) j["nul"] = false;
      break;
    }
    case REG_MULTI_SZ: {
      if (!even || v.data.empty()) break;
      const std::u16string units = UnitsOf(v.data);
      std::vector<std::u16string> list;
      std::size_t start = 0;
      // Collects texts up to the first empty one or the first without a terminator. Irregular data
      // is not diagnosed here; it shows up in the comparison below.
      while (start < units.size()) {
        const std::size_t end = units.find(u'\0', start);
        if (end == std::u16string::npos || end == start) break;
        list.emplace_back(units.substr(start, end - start));
        start = end + 1;
      }
      // Encoding the list again and comparing is the test for exactness. Bytes after the closing
      // terminator, or a missing terminator, make the two differ and lead to the hex form.
      bool ok = EncodeMultiSz(list) == v.data;
      nlohmann::json arr = nlohmann::json::array();
      for (const auto& s : list) {
        const auto text = path_text::ToUtf8(s);
        // One text that does not convert to UTF-8 rules out the whole list, since dropping it
        // would change the data.
        ok = ok && text.has_value();
        if (text) arr.push_back(*text);
      }
      if (ok) j["multi_sz"] = arr;
      break;
    }
    default:
      break;
  }
  if (j.empty()) {  // data that the readable forms cannot hold exactly
    j["type"] = v.type;
    j["hex"] = ToHex(v.data);
  }
  // Added after the emptiness test above; set earlier, it would make `j` non-empty and suppress
  // the raw form.
  if (v.denied) j["access"] = "denied";
  return j;
}

// Throws instead of returning a code, which lets LoadProfile abandon its half-built tree from any
// depth of the parsing.
[[noreturn]] void Malformed(const std::string& where, const std::string& what) {
  throw std::runtime_error("registry: " + where + ": " + what);
}

std::string TextOf(const nlohmann::json& j, const std::string& where, const char* member) {
  if (!j.is_string()) Malformed(where, std::string("\"") + member + "\" must be a text");
  return j.get<std::string>();
}

std::uint64_t NumberOf(const nlohmann::json& j, const std::string& where, const char* member,
                       std::uint64_t max) {
  // The library keeps signed and unsigned integers apart, and a document built in code from an int
  // holds the signed kind, so a signed number that is not negative is accepted as well. Fractions
  // such as 1.0 are refused.
  if (!j.is_number_unsigned() && !(j.is_number_integer() && j.get<std::int64_t>() >= 0))
    Malformed(where, std::string("\"") + member + "\" must be a number from 0");
  const std::uint64_t v = j.get<std::uint64_t>();
  if (v > max) Malformed(where, std::string("\"") + member + "\" is too large");
  return v;
}

// Reads the forms that ValueToJson writes. Members are gathered in whatever order they come, and
// the rules about combinations are checked after the loop, when it is known which ones were
// present. The name is left for the caller to fill in.
StoredValue ValueFromJson(const std::string& where, const nlohmann::json& value_json) {
  StoredValue v;
  // Counts the data forms given. Two forms would overwrite each other's type and data, so the
  // total must be exactly 1.
  int forms = 0;
  bool nul = true;
  bool text_form = false;
  bool has_hex = false, has_type = false;
  for (const auto& [member, body] : value_json.items()) {
    if (member == "access") {
      if (TextOf(body, where, "access") != "denied") Malformed(where, "\"access\" can only be \"denied\"");
      v.denied = true;
    } else if (member == "nul") {
      if (!body.is_boolean()) Malformed(where, "\"nul\" must be true or false");
      nul = body.get<bool>();
    } else if (member == "none" || member == "binary") {
      ++forms;
      v.type = member == "none" ? REG_NONE : REG_BINARY;
      if (!FromHex(TextOf(body, where, member.c_str()), &v.data)) Malformed(where, "bad hex text");
    } else if (member == "sz" || member == "expand_sz") {
      ++forms;
      text_form = true;
      v.type = member == "sz" ? REG_SZ : REG_EXPAND_SZ;
      // Stored without a terminator for now, because "nul" may be met before or after this member.
      v.data = BytesOf(path_text::ProfileText(TextOf(body, where, member.c_str()), where.c_str()));
    } else if (member == "dword") {
      ++forms;
      v.type = REG_DWORD;
      v.data = LittleEndianBytes(NumberOf(body, where, "dword", 0xFFFFFFFFu), 4);
    } else if (member == "qword") {
      ++forms;
      v.type = REG_QWORD;
      v.data = LittleEndianBytes(NumberOf(body, where, "qword", UINT64_MAX), 8);
    } else if (member == "multi_sz") {
      ++forms;
      v.type = REG_MULTI_SZ;
      if (!body.is_array()) Malformed(where, "\"multi_sz\" must be a list of texts");
      std::vector<std::u16string> list;
      for (const auto& item : body) {
        std::u16string s = path_text::ProfileText(TextOf(item, where, "multi_sz"), where.c_str());
        // An empty text would end the list early for every reader.
        if (s.empty() || s.find(u'\0') != std::u16string::npos)
          Malformed(where, "\"multi_sz\" texts must be non-empty and hold no NUL");
        list.push_back(std::move(s));
      }
      v.data = EncodeMultiSz(list);
    } else if (member == "type") {
      has_type = true;
      v.type = static_cast<DWORD>(NumberOf(body, where, "type", 0xFFFFFFFFu));
    } else if (member == "hex") {
      has_hex = true;
      if (!FromHex(TextOf(body, where, "hex"), &v.data)) Malformed(where, "bad hex text");
    } else {
      Malformed(where, "unknown member \"" + member + "\"");
    }
  }
  if (has_type != has_hex) Malformed(where, "\"type\" and \"hex\" go together");
  // Type and hex together count as one form, so { "type": 4, "hex": "01" } passes while adding
  // "dword" to it makes two and fails.
  if (has_type) ++forms;
  if (forms != 1)
    Malformed(where, "give exactly one of none, sz, expand_sz, binary, dword, qword, multi_sz, type+hex");
  if (!nul && !text_form) Malformed(where, "\"nul\" belongs to sz and expand_sz");
  // Two zero bytes are one UTF-16 terminator. With "nul" true or absent, "sz": "a" ends up as 61
  // 00 00 00.
  if (text_form && nul) {
    v.data.push_back(0);
    v.data.push_back(0);
  }
  return v;
}

std::size_t HiveByName(std::u16string_view name) {
  for (std::size_t i = 0; i < kHiveCount; ++i) {
    // The table's names are plain ASCII, so copying them char by char gives correct UTF-16 for the
    // comparison.
    const std::string s = kHives[i].short_name, l = kHives[i].long_name;
    if (EqualFold(name, std::u16string(s.begin(), s.end())) ||
        EqualFold(name, std::u16string(l.begin(), l.end())))
      return i;
  }
  return kHiveCount;
}

// Returns one empty root per hive, at the hive's index. A root has no name, no parent and depth 0.
std::vector<std::shared_ptr<RegistryNode>> MakeRoots() {
  std::vector<std::shared_ptr<RegistryNode>> roots;
  for (std::size_t i = 0; i < kHiveCount; ++i) {
    auto root = std::make_shared<RegistryNode>();
    root->hive = i;
    roots.push_back(std::move(root));
  }
  return roots;
}

}  // namespace

// ---- SimRegistry -----------------------------------------------------------------------------

SimRegistry::SimRegistry() : roots_(MakeRoots()) {
  // One lasting key object per hive, which OpenPredefinedKey hands out again and again.
  for (const auto& root : roots_) root_keys_.push_back(std::make_shared<SimKey>(this, root));
}

SimRegistry::~SimRegistry() = default;

// Common entry of the operations on an open key: it checks the key, takes the mutex and yields the
// node. On success the lock is left with the caller, whose unique_lock releases it on return; the
// raw node pointer must not be used after that.
LSTATUS SimRegistry::LockNode(RegistryKey& key, std::unique_lock<std::mutex>* lock,
                              RegistryNode** node) const {
  auto* k = dynamic_cast<SimKey*>(&key);
  // The owner is fixed when the key is made, so it can be compared before locking. Later code may
  // cast the same key with static_cast because this test has passed.
  if (!k || k->owner != this) return ERROR_INVALID_HANDLE;
  *lock = std::unique_lock<std::mutex>(mu_);
  // Read under the mutex, since another thread may be deleting the key. On this path the lock is
  // released, so a failed call leaves nothing held.
  if (k->node->deleted) {
    lock->unlock();
    return ERROR_KEY_DELETED;
  }
  *node = k->node.get();
  return ERROR_SUCCESS;
}

LSTATUS SimRegistry::OpenPredefinedKey(HKEY hive, std::shared_ptr<RegistryKey>* key) {
  // Takes no lock: it reads root_keys_, filled by the constructor, and LoadProfile keeps the root
  // nodes in place.
  for (std::size_t i = 0; i < kHiveCount; ++i) {
    if (kHives[i].handle == hive) {
      *key = root_keys_[i];
      return ERROR_SUCCESS;
    }
  }
  return ERROR_INVALID_HANDLE;
}

LSTATUS SimRegistry::OpenKey(RegistryKey& parent, std::u16string_view sub_key, RegistryView view,
                             std::shared_ptr<RegistryKey>* key) {
  std::vector<std::u16string_view> parts;
  // The path is parsed before locking, so a malformed path is reported even if the parent has been
  // deleted.
  if (LSTATUS r = SplitPath(sub_key, &parts)) return r;
  std::unique_lock<std::mutex> lock;
  RegistryNode* node = nullptr;
  if (LSTATUS r = LockNode(parent, &lock, &node)) return r;
  // An empty path opens the same key again as a separate key object. It must be handled here
  // because Walk yields no node without parts.
  if (parts.empty()) {
    auto* k = static_cast<SimKey*>(&parent);
    *key = std::make_shared<SimKey>(this, k->node);
    return ERROR_SUCCESS;
  }
  std::shared_ptr<RegistryNode> found;
  if (LSTATUS r = Walk(node, parts, view, false, &found, nullptr)) return r;
  *key = std::make_shared<SimKey>(this, std::move(found));
  return ERROR_SUCCESS;
}

LSTATUS SimRegistry::CreateKey(RegistryKey& parent, std::u16string_view sub_key, RegistryView view,
                               std::shared_ptr<RegistryKey>* key, bool* created) {
  std::vector<std::u16string_view> parts;
  if (LSTATUS r = SplitPath(sub_key, &parts)) return r;
  std::unique_lock<std::mutex> lock;
  RegistryNode* node = nullptr;
  if (LSTATUS r = LockNode(parent, &lock, &node)) return r;
  // An empty path names the parent itself, which exists, so nothing is created.
  if (parts.empty()) {
    *created = false;
    *key = std::make_shared<SimKey>(this, static_cast<SimKey*>(&parent)->node);
    return ERROR_SUCCESS;
  }
  std::shared_ptr<RegistryNode> found;
  if (LSTATUS r = Walk(node, parts, view, true, &found, created)) return r;
  *key = std::make_shared<SimKey>(this, std::move(found));
  return ERROR_SUCCESS;
}

LSTATUS SimRegistry::DeleteKey(RegistryKey& parent, std::u16string_view sub_key, RegistryView view) {
  std::vector<std::u16string_view> parts;
  if (LSTATUS r = SplitPath(sub_key, &parts)) return r;
  std::unique_lock<std::mutex> lock;
  RegistryNode* node = nullptr;
  if (LSTATUS r = LockNode(parent, &lock, &node)) return r;
  RegistryNode* target = node;
  std::shared_ptr<RegistryNode> found;
  if (!parts.empty()) {
    if (LSTATUS r = Walk(node, parts, view, false, &found, nullptr)) return r;
    target = found.get();
  }
  // Refuses hive roots, denied keys and keys that still have sub-keys. Walk has already refused a
  // denied key found by path, so the flag matters here when the path is empty and the target is
  // the open key itself.
  if (!target->parent || target->denied || !target->children.empty()) return ERROR_ACCESS_DENIED;
  // The node survives the erase because `found` or the caller's key still owns it, which is what
  // makes setting the flag on the next line possible.
  target->parent->children.erase(path_text::Upper(target->name));
  target->deleted = true;
  return ERROR_SUCCESS;
}

// The absent path and the empty path differ: without a path the key is emptied but stays, and with
// an empty one the key itself is removed along with its contents.
LSTATUS SimRegistry::DeleteTree(RegistryKey& parent, std::optional<std::u16string_view> sub_key,
                                RegistryView view) {
  std::vector<std::u16string_view> parts;
  if (sub_key) {
    if (LSTATUS r = SplitPath(*sub_key, &parts)) return r;
  }
  std::unique_lock<std::mutex> lock;
  RegistryNode* node = nullptr;
  if (LSTATUS r = LockNode(parent, &lock, &node)) return r;
  if (!sub_key) {
    // The sub-trees are all searched for a denied key before any is touched, so a refusal leaves
    // the tree as it was.
    for (const auto& [_, child] : node->children)
      if (AnyDenied(child.get())) return ERROR_ACCESS_DENIED;
    // Marking comes before clear(), which drops the map's ownership; handles that are still open
    // then find the flag set.
    for (auto& [_, child] : node->children) MarkDeleted(child.get());
    node->children.clear();
    node->values.clear();
    return ERROR_SUCCESS;
  }
  RegistryNode* target = node;
  std::shared_ptr<RegistryNode> found;
  if (!parts.empty()) {
    if (LSTATUS r = Walk(node, parts, view, false, &found, nullptr)) return r;
    target = found.get();
  }
  if (!target->parent || AnyDenied(target)) return ERROR_ACCESS_DENIED;
  // `parent` and `name` are used while the target is still live; after MarkDeleted the parent
  // pointer is no longer to be relied on.
  target->parent->children.erase(path_text::Upper(target->name));
  MarkDeleted(target);
  return ERROR_SUCCESS;
}

// Returns a copy of the data, so the result stays usable after the lock is released. A value that
// exists but is denied gives a different error from a missing one.
LSTATUS SimRegistry::QueryValue(RegistryKey& key, std::u16string_view name, RegistryValue* value) {
  std::unique_lock<std::mutex> lock;
  RegistryNode* node = nullptr;
  if (LSTATUS r = LockNode(key, &lock, &node)) return r;
  const StoredValue* v = FindValue(node, name);
  if (!v) return ERROR_FILE_NOT_FOUND;
  if (v->denied) return ERROR_ACCESS_DENIED;
  value->type = v->type;
  value->data = v->data;
  return ERROR_SUCCESS;
}

LSTATUS SimRegistry::SetValue(RegistryKey& key, std::u16string_view name, DWORD type,
                              const BYTE* data, std::size_t size) {
  // A null pointer is accepted with size 0, which stores an empty value.
  if (name.size() > kMaxValueNameLen || (size > 0 && !data)) return ERROR_INVALID_PARAMETER;
  std::unique_lock<std::mutex> lock;
  RegistryNode* node = nullptr;
  if (LSTATUS r = LockNode(key, &lock, &node)) return r;
  // An existing value is overwritten in place and keeps its old spelling and its place in the
  // enumeration. Setting "PATH" over "Path" leaves the name "Path".
  StoredValue* v = FindValue(node, name);
  if (v && v->denied) return ERROR_ACCESS_DENIED;
  if (!v) {
    node->values.emplace_back();
    v = &node->values.back();
    v->name = std::u16string(name);
  }
  v->type = type;
  v->data.assign(data, data + size);
  return ERROR_SUCCESS;
}

LSTATUS SimRegistry::DeleteValue(RegistryKey& key, std::u16string_view name) {
  std::unique_lock<std::mutex> lock;
  RegistryNode* node = nullptr;
  if (LSTATUS r = LockNode(key, &lock, &node)) return r;
  // Uses an iterator rather than FindValue because erase needs one. Later values move down, so
  // their enumeration indexes drop by one.
  auto it = std::find_if(node->values.begin(), node->values.end(),
                         [&](const StoredValue& v) { return EqualFold(v.name, name); });
  if (it == node->values.end()) return ERROR_FILE_NOT_FOUND;
  if (it->denied) return ERROR_ACCESS_DENIED;
  node->values.erase(it);
  return ERROR_SUCCESS;
}

LSTATUS SimRegistry::EnumKey(RegistryKey& key, DWORD index, std::u16string* name) {
  std::unique_lock<std::mutex> lock;
  RegistryNode* node = nullptr;
  if (LSTATUS r = LockNode(key, &lock, &node)) return r;
  // Indexes refer to the present upper-cased order. Each call locks separately, so a key added or
  // deleted between two calls can shift the ones that follow.
  if (index >= node->children.size()) return ERROR_NO_MORE_ITEMS;
  *name = std::next(node->children.begin(), index)->second->name;
  return ERROR_SUCCESS;
}

LSTATUS SimRegistry::EnumValue(RegistryKey& key, DWORD index, std::u16string* name,
                               RegistryValue* value) {
  std::unique_lock<std::mutex> lock;
  RegistryNode* node = nullptr;
  if (LSTATUS r = LockNode(key, &lock, &node)) return r;
  if (index >= node->values.size()) return ERROR_NO_MORE_ITEMS;
  const StoredValue& v = node->values[index];
  // A denied value keeps its index and reports the error there; the next index can still be asked
  // for.
  if (v.denied) return ERROR_ACCESS_DENIED;
  *name = v.name;
  value->type = v.type;
  value->data = v.data;
  return ERROR_SUCCESS;
}

LSTATUS SimRegistry::QueryInfoKey(RegistryKey& key, RegistryKeyInfo* info) {
  std::unique_lock<std::mutex> lock;
  RegistryNode* node = nullptr;
  if (LSTATUS r = LockNode(key, &lock, &node)) return r;
  *info = RegistryKeyInfo{};
  // Name lengths are in UTF-16 units without a terminator, and value lengths are in bytes. A
  // caller sizing a name buffer must add 1, since CopyName also writes the terminator.
  info->sub_keys = static_cast<DWORD>(node->children.size());
  for (const auto& [_, child] : node->children)
    info->max_sub_key_len = std::max(info->max_sub_key_len, static_cast<DWORD>(child->name.size()));
  info->values = static_cast<DWORD>(node->values.size());
  for (const auto& v : node->values) {
    info->max_value_name_len = std::max(info->max_value_name_len, static_cast<DWORD>(v.name.size()));
    info->max_value_len = std::max(info->max_value_len, static_cast<DWORD>(v.data.size()));
  }
  return ERROR_SUCCESS;
}

// There is nothing to write out, so the call just reports whether the key is still usable.
LSTATUS SimRegistry::FlushKey(RegistryKey& key) {
  std::unique_lock<std::mutex> lock;
  RegistryNode* node = nullptr;
  return LockNode(key, &lock, &node);
}

// Replaces the whole registry with the keys of a profile. Paths are taken literally, with no
// 32-bit redirection, so keys of that view must be written with Wow6432Node in the path.
void SimRegistry::LoadProfile(const nlohmann::json& section) {
  if (!section.is_object()) Malformed("section", "must be an object from key paths to keys");
  // Built aside and swapped in whole, so a malformed section changes nothing.
  auto fresh = MakeRoots();
  for (const auto& [path_utf8, body] : section.items()) {
    const std::string where = "\"" + path_utf8 + "\"";
    const std::u16string path = path_text::ProfileText(path_utf8, where.c_str());
    const std::size_t sep = path.find(u'\\');
    // Without a backslash `sep` is npos, and substr then takes the whole path, so a bare "HKCU"
    // addresses the hive root.
    const std::size_t hive = HiveByName(std::u16string_view(path).substr(0, sep));
    if (hive == kHiveCount) Malformed(where, "the path must begin with HKLM, HKCU, HKCR, HKU or HKCC");
    std::vector<std::u16string_view> parts;
    if (sep != std::u16string::npos) {
      const std::u16string_view rest = std::u16string_view(path).substr(sep + 1);
      // SplitPath accepts one trailing backslash, which a profile path may not have, hence the
      // extra test. The empty check comes first because back() needs at least one character.
      if (rest.empty() || SplitPath(rest, &parts) != ERROR_SUCCESS || rest.back() == u'\\')
        Malformed(where, "empty or over-long key name in the path");
    }
    if (parts.size() > kMaxDepth) Malformed(where, "the path is deeper than 512 keys");
    RegistryNode* node = fresh[hive].get();
    std::shared_ptr<RegistryNode> holder;
    for (const auto& part : parts) {
      holder = FindChild(node, part);
      // Missing parents are made on the way, so a profile need not list them. Two paths that
      // differ only in case lead to the same node.
      if (!holder) holder = AddChild(node, part);
      node = holder.get();
    }
    if (!body.is_object()) Malformed(where, "a key must be an object of values");
    for (const auto& [name_text, value_json] : body.items()) {
      if (!value_json.is_object()) {
        // A string member named "access" marks the key itself, while an object under that name is
        // an ordinary value called "access".
        if (name_text != "access" || !value_json.is_string() || value_json.get<std::string>() != "denied")
          Malformed(where, "\"" + name_text + "\" must be a value object, or \"access\": \"denied\"");
        // The swap below carries over just the children and values of a root, and opening a
        // predefined key does not look at the flag.
        if (!node->parent) Malformed(where, "a hive root cannot be access-denied");
        node->denied = true;
        continue;
      }
      const std::string value_where = where + " value \"" + name_text + "\"";
      StoredValue v = ValueFromJson(value_where, value_json);
      v.name = path_text::ProfileText(name_text, value_where.c_str());
      if (v.name.size() > kMaxValueNameLen) Malformed(value_where, "the name is too long");
      // Names that differ only in case are distinct in JSON but the same in the registry, so they
      // are caught here.
      if (FindValue(node, v.name)) Malformed(value_where, "given twice");
      node->values.push_back(std::move(v));
    }
  }
  // Parsing is finished, so no Malformed error can interrupt the exchange, and other threads see
  // either the old registry or the new one.
  std::lock_guard<std::mutex> lock(mu_);
  for (std::size_t i = 0; i < kHiveCount; ++i) {
    RegistryNode* root = roots_[i].get();
    // Handles open on keys of the old tree get ERROR_KEY_DELETED from now on. Handles on the hive
    // roots go on working, because the root nodes are kept and refilled.
    for (auto& [_, child] : root->children) MarkDeleted(child.get());
    root->children = std::move(fresh[i]->children);
    root->values = std::move(fresh[i]->values);
    // The moved children still point to the temporary roots in `fresh`, which are destroyed when
    // the function returns, so they must be linked to the lasting ones. Deeper keys need no
    // change, as their parents were not replaced.
    for (auto& [_, child] : root->children) child->parent = root;
  }
}

void SimRegistry::SaveProfile(nlohmann::json& section) const {
  section = nlohmann::json::object();
  // Held for the whole walk, so the result is one consistent state and the raw node pointers in
  // the stack stay valid.
  std::lock_guard<std::mutex> lock(mu_);
  struct Item {
    const RegistryNode* node;
    std::string path;
  };
  for (std::size_t i = 0; i < kHiveCount; ++i) {
    // An explicit stack instead of recursion; each item carries the full path of its key.
    std::vector<Item> stack{{roots_[i].get(), kHives[i].short_name}};
    while (!stack.empty()) {
      Item item = std::move(stack.back());
      stack.pop_back();
      const RegistryNode* node = item.node;
      const bool is_root = node->parent == nullptr;
      // A key is written if it holds something of its own or is an empty leaf. With HKCU\A\B, both
      // without values, only HKCU\A\B is written, since loading it recreates A. An empty hive root
      // is left out because it always exists.
      if (!node->values.empty() || node->denied || (!is_root && node->children.empty())) {
        nlohmann::json body = nlohmann::json::object();
        for (const auto& v : node->values) body[ProfileUtf8(v.name)] = ValueToJson(v);
        if (node->denied) body["access"] = "denied";
        section[item.path] = std::move(body);
      }
      // Pushed in reverse so that they are popped in enumeration order.
      for (auto it = node->children.rbegin(); it != node->children.rend(); ++it)
        stack.push_back({it->second.get(), item.path + "\\" + ProfileUtf8(it->second->name)});
    }
  }
}

// ---- The Win32 calls -------------------------------------------------------------------------

namespace {

// What a key handle in the machine's handle table holds.
class KeyHandle : public KernelObject {
 public:
  KeyHandle(std::shared_ptr<RegistryKey> key, REGSAM access) : key(std::move(key)), access(access) {}
  // Shared with the calls in progress: Resolve copies the pointer, so closing the handle on
  // another thread does not free the key under them.
  const std::shared_ptr<RegistryKey> key;
  // Fixed when the handle is opened. ResolveFor checks against it, and two handles to one key may
  // carry different rights.
  const REGSAM access;
};

struct OpenKeyRef {
  std::shared_ptr<RegistryKey> key;
  REGSAM access = 0;
};

// Tests the range alone, 0x80000000 to 0xFFFFFFFF. A value in it that names no hive passes here
// and is refused later by OpenPredefinedKey.
bool IsPredefined(HKEY h) {
  const auto v = reinterpret_cast<std::uintptr_t>(h);
  return v >= kPredefinedFirst && v <= 0xFFFFFFFFu;
}

// Turns an HKEY into a key and its rights. Predefined keys come straight from the registry with
// full access and use no table entry; other values are looked up in the machine's handle table,
// where they must belong to a KeyHandle.
LSTATUS Resolve(HKEY h, OpenKeyRef* out) {
  Machine& m = CurrentMachine();
  if (IsPredefined(h)) {
    out->access = KEY_ALL_ACCESS;
    return m.registry().OpenPredefinedKey(h, &out->key);
  }
  if (h == nullptr || reinterpret_cast<std::uintptr_t>(h) > 0xFFFFFFFFu) return ERROR_INVALID_HANDLE;
  auto handle = m.handles().GetAs<KeyHandle>(reinterpret_cast<HANDLE>(h));
  if (!handle) return ERROR_INVALID_HANDLE;
  out->key = handle->key;
  out->access = handle->access;
  return ERROR_SUCCESS;
}

// Resolves `h` and checks that it was opened with every right of `needed`.
LSTATUS ResolveFor(HKEY h, REGSAM needed, OpenKeyRef* out) {
  if (LSTATUS r = Resolve(h, out)) return r;
  // Comparing with `needed`, rather than testing for non-zero, requires each bit when several are
  // asked for.
  return (out->access & needed) == needed ? ERROR_SUCCESS : ERROR_ACCESS_DENIED;
}

// Drops the view flags, which are not rights, and expands generic requests into registry rights.
// GENERIC_READ thus brings in KEY_QUERY_VALUE and KEY_ENUMERATE_SUB_KEYS. The generic bits stay in
// the result, which does not disturb the test in ResolveFor.
REGSAM GrantedAccess(REGSAM sam) {
  REGSAM a = sam & ~KEY_WOW64_RES;
  if (a & GENERIC_READ) a |= KEY_READ;
  if (a & GENERIC_WRITE) a |= KEY_WRITE;
  if (a & GENERIC_EXECUTE) a |= KEY_EXECUTE;
  if (a & (GENERIC_ALL | kMaximumAllowed)) a |= KEY_ALL_ACCESS;
  return a;
}

// The view of a call: the 32-bit engine on 64-bit Windows sees the 32-bit view unless it asks
// for the 64-bit one; 32-bit Windows has one view and ignores the flags.
LSTATUS ViewOf(REGSAM sam, RegistryView* view) {
  *view = RegistryView::kNative;
  if (!CurrentMachine().os().is_64bit) return ERROR_SUCCESS;
  const REGSAM flags = sam & KEY_WOW64_RES;
  // KEY_WOW64_RES covers both view flags, so equality means that the caller asked for the two
  // views at once.
  if (flags == KEY_WOW64_RES) return ERROR_INVALID_PARAMETER;
  if (flags != KEY_WOW64_64KEY) *view = RegistryView::kWow32;
  return ERROR_SUCCESS;
}

// A null name is treated like an empty one: as a value name it means the key's default value, as a
// path it means the key itself.
std::u16string_view TextOrEmpty(LPCWSTR s) { return s ? std::u16string_view(s) : std::u16string_view(); }

// The table entry owns a share of the key until RegCloseKey removes it, so a successful result
// must be closed by whoever receives it.
HKEY NewHandle(std::shared_ptr<RegistryKey> key, REGSAM access) {
  HANDLE h = CurrentMachine().handles().Insert(std::make_shared<KeyHandle>(std::move(key), access));
  return reinterpret_cast<HKEY>(h);
}

// Copies `name` with its terminator into a buffer of `*len` units; ERROR_MORE_DATA when short.
LSTATUS CopyName(const std::u16string& name, LPWSTR out, DWORD* len) {
  // The sum is made in 64 bits so that adding the terminator cannot wrap. "Run" needs a length of
  // at least 4 on entry and gets 3 back, as the terminator is not counted on return. When the
  // buffer is short, `*len` is left unchanged.
  if (static_cast<std::uint64_t>(name.size()) + 1 > *len) return ERROR_MORE_DATA;
  std::copy(name.begin(), name.end(), out);
  out[name.size()] = u'\0';
  *len = static_cast<DWORD>(name.size());
  return ERROR_SUCCESS;
}

}  // namespace

// Opens an existing key. The rights of the parent handle are not examined, and the new handle gets
// what `sam` asks for. `*result` is cleared first, so the caller sees null after a later failure.
LSTATUS RegOpenKeyExW(HKEY key, LPCWSTR sub_key, DWORD, REGSAM sam, HKEY* result) {
  if (!result) return ERROR_INVALID_PARAMETER;
  *result = nullptr;
  OpenKeyRef parent;
  if (LSTATUS r = Resolve(key, &parent)) return r;
  RegistryView view;
  if (LSTATUS r = ViewOf(sam, &view)) return r;
  std::shared_ptr<RegistryKey> opened;
  if (LSTATUS r = CurrentMachine().registry().OpenKey(*parent.key, TextOrEmpty(sub_key), view, &opened))
    return r;
  *result = NewHandle(std::move(opened), GrantedAccess(sam));
  return ERROR_SUCCESS;
}

LSTATUS RegCreateKeyExW(HKEY key, LPCWSTR sub_key, DWORD, LPWSTR, DWORD, REGSAM sam, const void*,
                        HKEY* result, DWORD* disposition) {
  // Unlike RegOpenKeyExW, a null path is an error here, while an empty text reopens the key
  // itself.
  if (!result || !sub_key) return ERROR_INVALID_PARAMETER;
  *result = nullptr;
  OpenKeyRef parent;
  if (LSTATUS r = Resolve(key, &parent)) return r;
  RegistryView view;
  if (LSTATUS r = ViewOf(sam, &view)) return r;
  std::shared_ptr<RegistryKey> opened;
  bool created = false;
  if (LSTATUS r = CurrentMachine().registry().CreateKey(*parent.key, sub_key, view, &opened, &created))
    return r;
  *result = NewHandle(std::move(opened), GrantedAccess(sam));
  if (disposition) *disposition = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
  return ERROR_SUCCESS;
}

LSTATUS RegCloseKey(HKEY key) {
  // Predefined keys have no entry in the handle table, so closing one does nothing and it can
  // still be used afterwards.
  if (IsPredefined(key)) return ERROR_SUCCESS;
  OpenKeyRef ref;
  // Confirms that the handle belongs to a registry key before the shared table closes it, so a
  // handle of another kind is refused.
  if (LSTATUS r = Resolve(key, &ref)) return r;
  return CurrentMachine().handles().Close(reinterpret_cast<HANDLE>(key)) ? ERROR_SUCCESS
                                                                        : ERROR_INVALID_HANDLE;
}

LSTATUS RegFlushKey(HKEY key) {
  OpenKeyRef ref;
  if (LSTATUS r = Resolve(key, &ref)) return r;
  return CurrentMachine().registry().FlushKey(*ref.key);
}

LSTATUS RegQueryValueExW(HKEY key, LPCWSTR value_name, DWORD*, DWORD* type, BYTE* data, DWORD* size) {
  // With a buffer its size must be known. Passing no buffer asks for the size alone, and passing
  // neither just tests that the value exists.
  if (data && !size) return ERROR_INVALID_PARAMETER;
  OpenKeyRef ref;
  if (LSTATUS r = ResolveFor(key, KEY_QUERY_VALUE, &ref)) return r;
  RegistryValue v;
  if (LSTATUS r = CurrentMachine().registry().QueryValue(*ref.key, TextOrEmpty(value_name), &v)) return r;
  // Set before the size check, so the type is reported together with ERROR_MORE_DATA as well.
  if (type) *type = v.type;
  const auto needed = static_cast<DWORD>(v.data.size());
  if (data) {
    // The buffer is left untouched when it is too small. With 4 bytes offered and 10 stored,
    // `*size` becomes 10, so the caller can allocate that much and call again.
    if (*size < needed) {
      *size = needed;
      return ERROR_MORE_DATA;
    }
    if (needed) std::memcpy(data, v.data.data(), needed);
  }
  if (size) *size = needed;
  return ERROR_SUCCESS;
}

LSTATUS RegSetValueExW(HKEY key, LPCWSTR value_name, DWORD, DWORD type, const BYTE* data, DWORD size) {
  if (size > 0 && !data) return ERROR_INVALID_PARAMETER;
  OpenKeyRef ref;
  if (LSTATUS r = ResolveFor(key, KEY_SET_VALUE, &ref)) return r;
  return CurrentMachine().registry().SetValue(*ref.key, TextOrEmpty(value_name), type, data, size);
}

LSTATUS RegDeleteValueW(HKEY key, LPCWSTR value_name) {
  OpenKeyRef ref;
  if (LSTATUS r = ResolveFor(key, KEY_SET_VALUE, &ref)) return r;
  return CurrentMachine().registry().DeleteValue(*ref.key, TextOrEmpty(value_name));
}

// Uses Resolve instead of ResolveFor: the rights of the handle do not decide whether a sub-key may
// be deleted. `sam` serves to choose the view.
LSTATUS RegDeleteKeyExW(HKEY key, LPCWSTR sub_key, REGSAM sam, DWORD) {
  if (!sub_key) return ERROR_INVALID_PARAMETER;
  OpenKeyRef ref;
  if (LSTATUS r = Resolve(key, &ref)) return r;
  RegistryView view;
  if (LSTATUS r = ViewOf(sam, &view)) return r;
  return CurrentMachine().registry().DeleteKey(*ref.key, sub_key, view);
}

// Passing no view flag selects the default view of ViewOf.
LSTATUS RegDeleteKeyW(HKEY key, LPCWSTR sub_key) { return RegDeleteKeyExW(key, sub_key, 0, 0); }

LSTATUS RegDeleteTreeW(HKEY key, LPCWSTR sub_key) {
  OpenKeyRef ref;
  if (LSTATUS r = Resolve(key, &ref)) return r;
  RegistryView view;
  if (LSTATUS r = ViewOf(0, &view)) return r;
  std::optional<std::u16string_view> path;
  // A null path stays an empty optional, so DeleteTree clears the contents of `key` and keeps it;
  // any text, even an empty one, names the key to be removed.
  if (sub_key) path = std::u16string_view(sub_key);
  return CurrentMachine().registry().DeleteTree(*ref.key, path, view);
}

LSTATUS RegEnumKeyExW(HKEY key, DWORD index, LPWSTR name, DWORD* name_len, DWORD*, LPWSTR class_name,
                      DWORD* class_len, FILETIME* last_write) {
  if (!name || !name_len) return ERROR_INVALID_PARAMETER;
  OpenKeyRef ref;
  if (LSTATUS r = ResolveFor(key, KEY_ENUMERATE_SUB_KEYS, &ref)) return r;
  std::u16string found;
  if (LSTATUS r = CurrentMachine().registry().EnumKey(*ref.key, index, &found)) return r;
  // The class and time outputs are filled in after this, so a short name buffer leaves them
  // unchanged.
  if (LSTATUS r = CopyName(found, name, name_len)) return r;
  // Keys here carry no class and no write time, so callers receive an empty text and zeros.
  if (class_name && class_len && *class_len > 0) class_name[0] = u'\0';
  if (class_len) *class_len = 0;
  if (last_write) *last_write = FILETIME{0, 0};
  return ERROR_SUCCESS;
}

LSTATUS RegEnumValueW(HKEY key, DWORD index, LPWSTR name, DWORD* name_len, DWORD*, DWORD* type,
                      BYTE* data, DWORD* data_size) {
  if (!name || !name_len || (data && !data_size)) return ERROR_INVALID_PARAMETER;
  OpenKeyRef ref;
  if (LSTATUS r = ResolveFor(key, KEY_QUERY_VALUE, &ref)) return r;
  std::u16string found;
  RegistryValue v;
  if (LSTATUS r = CurrentMachine().registry().EnumValue(*ref.key, index, &found, &v)) return r;
  const auto needed = static_cast<DWORD>(v.data.size());
  // The data size is checked before the name is copied, so when the data buffer is too small
  // neither the name nor its length changes. If `data` is null, `*data_size` just receives the
  // size needed.
  if (data && *data_size < needed) {
    *data_size = needed;
    return ERROR_MORE_DATA;
  }
  if (LSTATUS r = CopyName(found, name, name_len)) return r;
  if (type) *type = v.type;
  if (data && needed) std::memcpy(data, v.data.data(), needed);
  if (data_size) *data_size = needed;
  return ERROR_SUCCESS;
}

// Each output pointer is optional. Those for things not kept here, such as the class, security
// descriptor and write time, are filled with zero or an empty text.
LSTATUS RegQueryInfoKeyW(HKEY key, LPWSTR class_name, DWORD* class_len, DWORD*, DWORD* sub_keys,
                         DWORD* max_sub_key_len, DWORD* max_class_len, DWORD* values,
                         DWORD* max_value_name_len, DWORD* max_value_len,
                         DWORD* security_descriptor_size, FILETIME* last_write) {
  OpenKeyRef ref;
  if (LSTATUS r = ResolveFor(key, KEY_QUERY_VALUE, &ref)) return r;
  RegistryKeyInfo info;
  if (LSTATUS r = CurrentMachine().registry().QueryInfoKey(*ref.key, &info)) return r;
  if (class_name && class_len && *class_len > 0) class_name[0] = u'\0';
  if (class_len) *class_len = 0;
  if (sub_keys) *sub_keys = info.sub_keys;
  if (max_sub_key_len) *max_sub_key_len = info.max_sub_key_len;
  if (max_class_len) *max_class_len = 0;
  if (values) *values = info.values;
  if (max_value_name_len) *max_value_name_len = info.max_value_name_len;
  if (max_value_len) *max_value_len = info.max_value_len;
  if (security_descriptor_size) *security_descriptor_size = 0;
  if (last_write) *last_write = FILETIME{0, 0};
  return ERROR_SUCCESS;
}

LSTATUS SHSetValueW(HKEY key, LPCWSTR sub_key, LPCWSTR value_name, DWORD type, const void* data,
                    DWORD size) {
  HKEY opened = nullptr;
  // A null path is turned into an empty one because RegCreateKeyExW refuses null. Missing keys on
  // the path are created, and they remain even if setting the value then fails.
  LSTATUS r = RegCreateKeyExW(key, sub_key ? sub_key : u"", 0, nullptr, REG_OPTION_NON_VOLATILE,
                              KEY_SET_VALUE, nullptr, &opened, nullptr);
  if (r != ERROR_SUCCESS) return r;
  r = RegSetValueExW(opened, value_name, 0, type, static_cast<const BYTE*>(data), size);
  // Closed whether or not the value could be set; `r` keeps the result of the set call, not of the
  // close.
  RegCloseKey(opened);
  return r;
}

LSTATUS SHDeleteValueW(HKEY key, LPCWSTR sub_key, LPCWSTR value_name) {
  HKEY opened = nullptr;
  // Opens rather than creates, so a missing key is reported as an error and deleting a value does
  // not add keys.
  LSTATUS r = RegOpenKeyExW(key, sub_key, 0, KEY_SET_VALUE, &opened);
  if (r != ERROR_SUCCESS) return r;
  r = RegDeleteValueW(opened, value_name);
  RegCloseKey(opened);
  return r;
}

}  // namespace win
