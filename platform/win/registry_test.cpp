/*
 * Exercises the simulated registry through the Win32-named calls and checks the outcome in two
 * ways: by reading back through handles and by saving the registry as JSON. The fixture holds a
 * machine whose registry the calls reach, plus helpers that create, open, set, query and list
 * keys. The saved profile shows keys at their stored paths, so the view tests can tell where a
 * redirected key really landed. Other tests cover value types, buffer sizes, access rights,
 * deletion, profile loading, a call-failing wrapper and concurrent use. Tests that depend on a
 * 64-bit machine set that flag before creating their first key.
 */
#include "platform/win/registry.h"

#include <cstring>
#include <fstream>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/win/handles.h"
#include "platform/win/machine.h"

namespace win {
namespace {

// The error for an empty path component, such as a leading or doubled backslash; a trailing
// backslash does not count as one.
constexpr LSTATUS kBadPathname = 161;

// Takes ints so that literals such as 0xDE need no cast; narrowing a list element to BYTE would
// not compile.
std::vector<BYTE> Bytes(std::initializer_list<int> v) {
  std::vector<BYTE> out;
  for (int b : v) out.push_back(static_cast<BYTE>(b));
  return out;
}

// UTF-16LE bytes of `s`, with its terminator when `nul`.
std::vector<BYTE> TextBytes(std::u16string_view s, bool nul = true) {
  // The low byte goes first: u'h' (0x0068) becomes 68 00, so "hello" with its terminator takes 5 *
  // 2 + 2 = 12 bytes.
  std::vector<BYTE> out;
  for (char16_t c : s) {
    out.push_back(static_cast<BYTE>(c & 0xFF));
    out.push_back(static_cast<BYTE>(c >> 8));
  }
  if (nul) out.insert(out.end(), {0, 0});
  return out;
}

// gtest builds a new fixture object for each test, so keys made by one test are not seen by the
// next. The helpers go through the public calls except Saved and Load, which talk to the
// simulation directly.
class RegistryTest : public ::testing::Test {
 protected:
  // Call this before creating or opening keys: the view is chosen when a path is walked, and keys
  // already stored do not move when the flag changes.
  void Use64Bit(bool is64) { machine_->os().is_64bit = is64; }

  // Uses EXPECT because gtest's ASSERT macros work only in functions returning void; a failed
  // create is therefore reported while the test goes on with whatever handle came back. The caller
  // closes the returned handle.
  HKEY Create(HKEY root, const char16_t* path, REGSAM sam = KEY_ALL_ACCESS) {
    HKEY key = nullptr;
    DWORD disposition = 0;
    EXPECT_EQ(RegCreateKeyExW(root, path, 0, nullptr, 0, sam, nullptr, &key, &disposition),
              ERROR_SUCCESS);
    return key;
  }
  // Returns the status unchecked, since many tests expect the open to fail. On success the caller
  // owns the handle.
  LSTATUS Open(HKEY root, const char16_t* path, REGSAM sam, HKEY* key) {
    return RegOpenKeyExW(root, path, 0, sam, key);
  }
  // An ASSERT here leaves just this helper, not the calling test, so the test continues after a
  // failed write.
  void SetDword(HKEY key, const char16_t* name, DWORD v) {
    ASSERT_EQ(RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&v), 4),
              ERROR_SUCCESS);
  }
  // The value as stored, or the error.
  LSTATUS Query(HKEY key, const char16_t* name, RegistryValue* out) {
    // The first call passes null data to learn the size and type, and the second fetches the bytes
    // into a buffer of exactly that size. For an empty value data() may be null, which makes the
    // second call another size request that still succeeds.
    DWORD size = 0;
    LSTATUS r = RegQueryValueExW(key, name, nullptr, &out->type, nullptr, &size);
    if (r != ERROR_SUCCESS) return r;
    out->data.assign(size, 0);
    return RegQueryValueExW(key, name, nullptr, &out->type, out->data.data(), &size);
  }
  // Opens `path` below `root`, reads and closes again. An empty path reopens `root` itself, which
  // lets tests read through a handle they already hold. Any failure, or data that is not 4 bytes,
  // gives 0xDEAD, so tests must not store that number; the value's type is not checked.
  DWORD ReadDword(HKEY root, const char16_t* path, const char16_t* name, REGSAM sam = KEY_READ) {
    HKEY key = nullptr;
    if (Open(root, path, sam, &key) != ERROR_SUCCESS) return 0xDEAD;
    RegistryValue v;
    const LSTATUS r = Query(key, name, &v);
    RegCloseKey(key);
    if (r != ERROR_SUCCESS || v.data.size() != 4) return 0xDEAD;
    DWORD out;
    // Copying avoids reading a DWORD through a byte pointer, which would break the aliasing rules.
    std::memcpy(&out, v.data.data(), 4);
    return out;
  }
  std::vector<std::u16string> SubKeys(HKEY key) {
    std::vector<std::u16string> out;
    // Room for the longest allowed key name, 255 units, and its terminator.
    char16_t name[256];
    for (DWORD i = 0;; ++i) {
      // Reset on each pass because the call replaces the buffer size with the length of the name
      // it returned; a short name would otherwise shrink the next buffer.
      DWORD len = 256;
      const LSTATUS r = RegEnumKeyExW(key, i, name, &len, nullptr, nullptr, nullptr, nullptr);
      if (r == ERROR_NO_MORE_ITEMS) break;
      EXPECT_EQ(r, ERROR_SUCCESS);
      // Without this break an error that persists at each index would keep the loop running
      // forever.
      if (r != ERROR_SUCCESS) break;
      out.emplace_back(name, len);
    }
    return out;
  }
  // Asks the simulation itself, so a registry override set on the machine has no effect on the
  // snapshot.
  nlohmann::json Saved() {
    nlohmann::json j;
    machine_->sim_registry().SaveProfile(j);
    return j;
  }
  // Text that is not valid JSON throws nlohmann's parse error here, before the registry's own
  // checks run.
  void Load(const char* text) { machine_->sim_registry().LoadProfile(nlohmann::json::parse(text)); }

  ScopedMachine machine_;
};

// ---- Views -----------------------------------------------------------------------------------

struct ViewCase {
  // Becomes the test's name suffix, where gtest accepts only letters, digits and underscores.
  const char* label;
  bool is64;
  REGSAM view;              // added to the write's access
  const char* stored_path;  // where the key lands in the saved profile
};

class RegistryViewTest : public RegistryTest, public ::testing::WithParamInterface<ViewCase> {};

// Creates a key under one combination of machine and flag, then checks its stored path and reads
// it back with other letter case. The trailing backslash in the created path must be accepted and
// must not add a level.
TEST_P(RegistryViewTest, SoftwareKeysLandInTheViewOfTheMachineAndFlags) {
  const ViewCase& c = GetParam();
  Use64Bit(c.is64);
  HKEY key = Create(HKEY_LOCAL_MACHINE, u"Software\\Kelmory\\Varnholt\\", KEY_ALL_ACCESS | c.view);
  SetDword(key, u"EnableLogToFile", 1);
  RegCloseKey(key);
  const nlohmann::json saved = Saved();
  // One entry is expected because the keys on the way have subkeys but no values, and such keys
  // are left out of a saved profile. Untouched hive roots do not appear either.
  ASSERT_EQ(saved.size(), 1u) << saved.dump();
  EXPECT_TRUE(saved.contains(c.stored_path)) << saved.dump();
  // Reading back in the same view finds it.
  EXPECT_EQ(ReadDword(HKEY_LOCAL_MACHINE, u"SOFTWARE\\KELMORY\\VARNHOLT", u"EnableLogToFile",
                      KEY_READ | c.view),
            1u);
}

// The two flags matter on the 64-bit machine alone, where the default and KEY_WOW64_32KEY give the
// same stored path. The stored paths keep "Software" as the test spelled it when creating the key.
INSTANTIATE_TEST_SUITE_P(
    Views, RegistryViewTest,
    ::testing::Values(
        // One view on 32-bit Windows: both flags are ignored.
        ViewCase{"w32_default", false, 0, "HKLM\\Software\\Kelmory\\Varnholt"},
        ViewCase{"w32_32key", false, KEY_WOW64_32KEY, "HKLM\\Software\\Kelmory\\Varnholt"},
        ViewCase{"w32_64key", false, KEY_WOW64_64KEY, "HKLM\\Software\\Kelmory\\Varnholt"},
        // The 32-bit engine on 64-bit Windows sees Wow6432Node unless it asks for the 64-bit view.
        ViewCase{"w64_default", true, 0, "HKLM\\Software\\Wow6432Node\\Kelmory\\Varnholt"},
        ViewCase{"w64_32key", true, KEY_WOW64_32KEY, "HKLM\\Software\\Wow6432Node\\Kelmory\\Varnholt"},
        ViewCase{"w64_64key", true, KEY_WOW64_64KEY, "HKLM\\Software\\Kelmory\\Varnholt"}),
    [](const auto& info) { return std::string(info.param.label); });

// Neither create names a view, so on this machine both are walked in the 32-bit one; the paths
// must still be stored without Wow6432Node.
TEST_F(RegistryTest, OnlyHklmSoftwareIsRedirected) {
  Use64Bit(true);
  RegCloseKey(Create(HKEY_LOCAL_MACHINE, u"SYSTEM\\CurrentControlSet\\Services\\ORVRTP"));
  RegCloseKey(Create(HKEY_CURRENT_USER, u"Software\\Microsoft\\Windows\\CurrentVersion\\Run"));
  const nlohmann::json saved = Saved();
  EXPECT_TRUE(saved.contains("HKLM\\SYSTEM\\CurrentControlSet\\Services\\ORVRTP")) << saved.dump();
  EXPECT_TRUE(saved.contains("HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Run"));
}

TEST_F(RegistryTest, WowNodeIsReachedOnceFromEitherView) {
  Use64Bit(true);
  // With no view flag this lands in SOFTWARE\Wow6432Node, which the rest of the test relies on.
  HKEY key = Create(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run");
  SetDword(key, u"x", 7);
  RegCloseKey(key);
  // The autorun walk names the 32-bit Run key explicitly and asks for the 64-bit view.
  const char16_t* wow_run = u"SOFTWARE\\Wow6432Node\\Microsoft\\Windows\\CurrentVersion\\Run";
  // In the 64-bit view the path is taken literally, so it leads to the key that was created
  // through redirection.
  EXPECT_EQ(ReadDword(HKEY_LOCAL_MACHINE, wow_run, u"x", KEY_READ | KEY_WOW64_64KEY), 7u);
  // Naming Wow6432Node in the 32-bit view does not redirect a second time.
  EXPECT_EQ(ReadDword(HKEY_LOCAL_MACHINE, wow_run, u"x", KEY_READ), 7u);
  // A handle stays in the view it was opened in.
  HKEY software64 = nullptr;
  // The view flag belongs to this open; the next opens below the handle test what it left behind.
  ASSERT_EQ(Open(HKEY_LOCAL_MACHINE, u"SOFTWARE", KEY_READ | KEY_WOW64_64KEY, &software64),
            ERROR_SUCCESS);
  // The redirected create made Wow6432Node the sole child of the 64-bit SOFTWARE key.
  EXPECT_EQ(SubKeys(software64), (std::vector<std::u16string>{u"Wow6432Node"}));
  HKEY run = nullptr;
  // KEY_READ alone would mean the 32-bit view from the hive root. Below this handle the walk
  // starts at the 64-bit SOFTWARE key, which has no Microsoft child, so the open fails.
  EXPECT_EQ(Open(software64, u"Microsoft\\Windows\\CurrentVersion\\Run", KEY_READ, &run),
            ERROR_FILE_NOT_FOUND);
  RegCloseKey(software64);
  // Deleting follows the same views.
  EXPECT_EQ(RegDeleteKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run",
                            KEY_WOW64_64KEY, 0),
            ERROR_FILE_NOT_FOUND);
  // The delete in the 64-bit view found nothing and this one succeeds, which shows that the key
  // exists in one view only. It has no subkeys, so a plain delete is allowed.
  EXPECT_EQ(RegDeleteKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run",
                            KEY_WOW64_32KEY, 0),
            ERROR_SUCCESS);
  HKEY both = nullptr;
  // KEY_WOW64_RES is both view flags together (0x0100 | 0x0200 = 0x0300); asking for two views at
  // once is an error rather than a choice of one.
  EXPECT_EQ(Open(HKEY_LOCAL_MACHINE, u"SOFTWARE", KEY_READ | KEY_WOW64_RES, &both),
            ERROR_INVALID_PARAMETER);
}

// ---- Values ----------------------------------------------------------------------------------

struct TypeCase {
  // Serves as the value's name in the registry and as the label in failure messages, so labels
  // must be unique.
  const char* label;
  DWORD type;
  std::vector<BYTE> data;
};

// Writes the values through the calls, sends them through two save and load rounds, then reads
// them back and compares type and bytes. The last block checks which JSON form each kind of data
// was given.
TEST_F(RegistryTest, EveryTypeRoundTripsThroughSetQueryAndProfile) {
  // The odd rows hold data that does not fit its type: text without a terminator, a 3-byte dword,
  // a lone surrogate. In multi_sz the units are a, 0, b, é, 0 and the terminator TextBytes adds,
  // so the list ends in two zeros. The row multi_sz_unterminated stops after a single one. Type 5
  // has no named JSON form.
  const std::vector<TypeCase> cases = {
      {"none", REG_NONE, {}},
      {"sz", REG_SZ, TextBytes(u"C:\\Program Files\\Varnholt")},
      {"sz_unterminated", REG_SZ, TextBytes(u"C:\\Varnholt", false)},
      {"sz_empty", REG_SZ, {}},
      {"sz_lone_surrogate", REG_SZ, TextBytes(std::u16string(1, char16_t(0xD800)))},
      {"expand_sz", REG_EXPAND_SZ, TextBytes(u"%SystemRoot%\\system32\\x.dll")},
      {"binary", REG_BINARY, Bytes({0x00, 0xDE, 0xAD, 0xBE, 0xEF})},
      {"dword", REG_DWORD, Bytes({0x78, 0x56, 0x34, 0x12})},
      {"dword_short", REG_DWORD, Bytes({1, 2, 3})},
      {"multi_sz", REG_MULTI_SZ, TextBytes(std::u16string(u"a\0b\u00e9\0", 5))},
      {"multi_sz_empty", REG_MULTI_SZ, TextBytes(u"", true)},
      {"multi_sz_unterminated", REG_MULTI_SZ, TextBytes(u"a", true)},
      {"qword", REG_QWORD, Bytes({1, 2, 3, 4, 5, 6, 7, 0x80})},
      {"big_endian", 5, Bytes({0x12, 0x34, 0x56, 0x78})},
  };
  HKEY key = Create(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Types");
  for (const auto& c : cases) {
    // Widens the label unit by unit, which is correct because the labels are plain ASCII.
    const std::u16string name(c.label, c.label + std::strlen(c.label));
    ASSERT_EQ(RegSetValueExW(key, name.c_str(), 0, c.type, c.data.data(),
                             static_cast<DWORD>(c.data.size())),
              ERROR_SUCCESS)
        << c.label;
  }
  RegCloseKey(key);
  // Saved, loaded into a fresh registry and saved again: the same profile and the same bytes.
  const nlohmann::json saved = Saved();
  // A separate registry that shares nothing with the machine, so equality below depends on the
  // profile alone carrying the data.
  SimRegistry other;
  other.LoadProfile(saved);
  nlohmann::json again;
  other.SaveProfile(again);
  EXPECT_EQ(again, saved);
  // Replaces the machine's registry, which would invalidate handles opened earlier; the key was
  // closed above and is opened again below.
  machine_->sim_registry().LoadProfile(saved);
  key = nullptr;
  ASSERT_EQ(Open(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Types", KEY_READ, &key), ERROR_SUCCESS);
  for (const auto& c : cases) {
    const std::u16string name(c.label, c.label + std::strlen(c.label));
    RegistryValue v;
    ASSERT_EQ(Query(key, name.c_str(), &v), ERROR_SUCCESS) << c.label;
    EXPECT_EQ(v.type, c.type) << c.label;
    EXPECT_EQ(v.data, c.data) << c.label;
  }
  RegCloseKey(key);
  // The readable forms where the bytes allow them, raw bytes where they do not.
  const auto& types = saved.at("HKLM\\SOFTWARE\\Types");
  EXPECT_EQ(types.at("sz"), nlohmann::json({{"sz", "C:\\Program Files\\Varnholt"}}));
  // The missing terminator has to be recorded, or loading would add one and the stored size would
  // change from 22 to 24 bytes.
  EXPECT_EQ(types.at("sz_unterminated"), nlohmann::json({{"sz", "C:\\Varnholt"}, {"nul", false}}));
  EXPECT_EQ(types.at("dword"), nlohmann::json({{"dword", 0x12345678}}));
  EXPECT_EQ(types.at("binary"), nlohmann::json({{"binary", "00deadbeef"}}));
  EXPECT_EQ(types.at("multi_sz"), nlohmann::json::parse(R"({"multi_sz": ["a", "b\u00e9"]})"));
  // The bytes 01 to 07 and 80 are read low byte first. The set top bit checks that the number is
  // saved as unsigned.
  EXPECT_EQ(types.at("qword"), nlohmann::json({{"qword", 0x8007060504030201ull}}));
  // Three bytes cannot make a dword, so the value falls back to its type number and raw hex.
  EXPECT_EQ(types.at("dword_short"), nlohmann::json({{"type", 4}, {"hex", "010203"}}));
  // A surrogate without its partner has no valid UTF-8 form and so cannot be written as JSON text.
  EXPECT_EQ(types.at("sz_lone_surrogate").at("type"), 1);
}

// Covers the in/out size rules of the query and enumeration calls, with buffers one unit or byte
// too short and just long enough.
TEST_F(RegistryTest, QueryReportsSizesAndMoreData) {
  HKEY key = Create(HKEY_CURRENT_USER, u"Software\\Sizes");
  const std::vector<BYTE> text = TextBytes(u"hello");  // 12 bytes
  ASSERT_EQ(RegSetValueExW(key, u"", 0, REG_SZ, text.data(), 12), ERROR_SUCCESS);
  // The type starts at a value no case uses, so a call that failed to write it would be noticed.
  DWORD type = 99, size = 0;
  // Null data asks for the size; the default value answers to null and "" alike.
  EXPECT_EQ(RegQueryValueExW(key, nullptr, nullptr, &type, nullptr, &size), ERROR_SUCCESS);
  EXPECT_EQ(type, REG_SZ);
  EXPECT_EQ(size, 12u);
  BYTE buf[16];
  // A known fill pattern makes any write into the buffer visible after the failing call.
  std::memset(buf, 0xCC, sizeof buf);
  // One byte less than the 12 needed.
  size = 11;
  EXPECT_EQ(RegQueryValueExW(key, u"", nullptr, &type, buf, &size), ERROR_MORE_DATA);
  EXPECT_EQ(size, 12u);
  EXPECT_EQ(buf[0], 0xCC);  // a short buffer is left alone
  // The size goes in as 16 and must come back as 12, the bytes actually stored.
  size = sizeof buf;
  EXPECT_EQ(RegQueryValueExW(key, u"", nullptr, &type, buf, &size), ERROR_SUCCESS);
  EXPECT_EQ(size, 12u);
  EXPECT_EQ(std::vector<BYTE>(buf, buf + 12), text);
  // A buffer without a size gives the call no way to know how much it may write, so it is refused.
  EXPECT_EQ(RegQueryValueExW(key, u"", nullptr, &type, buf, nullptr), ERROR_INVALID_PARAMETER);

  // Enumeration has the same rules for names (in units, with the terminator) and data.
  char16_t name[8];
  DWORD name_len = 8;
  // The empty name fits in 8 units, so the 4-byte data buffer is what makes this enumeration fail.
  size = 4;
  EXPECT_EQ(RegEnumValueW(key, 0, name, &name_len, nullptr, &type, buf, &size), ERROR_MORE_DATA);
  EXPECT_EQ(size, 12u);
  RegCloseKey(Create(key, u"Child"));
  name_len = 5;  // "Child" needs 6 units with its terminator
  EXPECT_EQ(RegEnumKeyExW(key, 0, name, &name_len, nullptr, nullptr, nullptr, nullptr), ERROR_MORE_DATA);
  name_len = 6;
  EXPECT_EQ(RegEnumKeyExW(key, 0, name, &name_len, nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);
  // 6 went in, counting the terminator, and 5 comes out without it.
  EXPECT_EQ(name_len, 5u);
  EXPECT_EQ(std::u16string(name), u"Child");
  RegCloseKey(key);
}

// Subkeys are listed in sorted order and values in the order they were created, so the two lists
// are checked separately.
TEST_F(RegistryTest, EnumerationOrderCountsAndEnd) {
  HKEY key = Create(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Order");
  // Created out of order on purpose. '_' is 0x5F, after 'Z' (0x5A) but before 'a' (0x61), so
  // sorting by lower-cased names would put it first instead of last.
  for (const char16_t* sub : {u"beta", u"_under", u"Alpha", u"gamma"}) RegCloseKey(Create(key, sub));
  // Subkeys sort by their upper-cased names: '_' comes after the letters.
  EXPECT_EQ(SubKeys(key), (std::vector<std::u16string>{u"Alpha", u"beta", u"gamma", u"_under"}));
  SetDword(key, u"second", 2);
  SetDword(key, u"first", 1);
  SetDword(key, u"SECOND", 3);  // replaces "second" in place, keeping its name
  std::vector<std::u16string> names;
  char16_t name[64];
  for (DWORD i = 0;; ++i) {
    DWORD len = 64;
    // Null type and data are accepted when just the names are wanted.
    const LSTATUS r = RegEnumValueW(key, i, name, &len, nullptr, nullptr, nullptr, nullptr);
    if (r != ERROR_SUCCESS) {
      EXPECT_EQ(r, ERROR_NO_MORE_ITEMS);
      break;
    }
    names.emplace_back(name, len);
  }
  EXPECT_EQ(names, (std::vector<std::u16string>{u"second", u"first"}));
  // A third spelling finds the same value, now holding the 3 written last.
  EXPECT_EQ(ReadDword(key, u"", u"Second"), 3u);
  DWORD sub_keys = 0, max_sub = 0, values = 0, max_name = 0, max_data = 0;
  EXPECT_EQ(RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, &sub_keys, &max_sub, nullptr, &values,
                             &max_name, &max_data, nullptr, nullptr),
            ERROR_SUCCESS);
  // Counts direct subkeys; the maximum lengths that follow leave out terminators, and the data
  // maximum is in bytes.
  EXPECT_EQ(sub_keys, 4u);
  EXPECT_EQ(max_sub, 6u);  // "_under"
  EXPECT_EQ(values, 2u);
  EXPECT_EQ(max_name, 6u);  // "second"
  EXPECT_EQ(max_data, 4u);
  RegCloseKey(key);
}

TEST_F(RegistryTest, NamesFoldOnlyAsciiAndKeepTheirCase) {
  RegCloseKey(Create(HKEY_LOCAL_MACHINE, u"Software\\Kelmory"));
  HKEY key = nullptr;
  DWORD disposition = 0;
  // Differs from the stored path in case only, so it must open the existing key and not add a
  // second one.
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\KELMORY", 0, nullptr, 0, KEY_ALL_ACCESS,
                            nullptr, &key, &disposition),
            ERROR_SUCCESS);
  EXPECT_EQ(disposition, REG_OPENED_EXISTING_KEY);
  RegCloseKey(Create(key, u"\u00c9t\u00e9"));
  RegCloseKey(Create(key, u"\u00e9t\u00e9"));  // non-ASCII letters do not fold: a second key
  // É and é stay distinct, so the two names that differ in that letter are two keys.
  EXPECT_EQ(SubKeys(key).size(), 2u);
  HKEY created = nullptr;
  ASSERT_EQ(RegCreateKeyExW(key, u"New", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &created, &disposition),
            ERROR_SUCCESS);
  EXPECT_EQ(disposition, REG_CREATED_NEW_KEY);
  RegCloseKey(created);
  RegCloseKey(key);
  // The path keeps the spelling of the first create, even though the new key was made through a
  // handle opened in capitals.
  EXPECT_TRUE(Saved().contains("HKLM\\Software\\Kelmory\\New"));
}

TEST_F(RegistryTest, MissingKeysValuesAndBadHandlesAreErrors) {
  // A stale non-null value, so the check after the failed open proves that the call sets the
  // result to null.
  HKEY key = reinterpret_cast<HKEY>(std::uintptr_t{0x1234});
  EXPECT_EQ(Open(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Missing", KEY_READ, &key), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(key, nullptr);
  key = Create(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Present");
  DWORD size = 0;
  EXPECT_EQ(RegQueryValueExW(key, u"nope", nullptr, nullptr, nullptr, &size), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(RegDeleteValueW(key, u"nope"), ERROR_FILE_NOT_FOUND);
  // Deleting a value must not create the missing key, unlike setting one through SHSetValueW.
  EXPECT_EQ(SHDeleteValueW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Missing", u"v"), ERROR_FILE_NOT_FOUND);
  HKEY out = nullptr;
  // A leading backslash makes the first component empty.
  EXPECT_EQ(Open(key, u"\\Lead", KEY_READ, &out), kBadPathname);
  EXPECT_EQ(Open(key, u"a\\\\b", KEY_READ, &out), kBadPathname);
  // 256 units is one more than a key name may have.
  EXPECT_EQ(Open(key, std::u16string(256, u'k').c_str(), KEY_READ, &out), ERROR_INVALID_PARAMETER);
  // A key handle lives in the machine's handle table: CloseHandle closes it too.
  const std::size_t open_before = machine_->handles().OpenCount();
  // An empty path opens the same key again under a second handle, which accounts for the extra
  // entry in the table.
  ASSERT_EQ(Open(key, u"", KEY_READ, &out), ERROR_SUCCESS);
  EXPECT_EQ(machine_->handles().OpenCount(), open_before + 1);
  EXPECT_EQ(CloseHandle(out), TRUE);
  // The handle was already closed through CloseHandle, so closing it again must fail.
  EXPECT_EQ(RegCloseKey(out), ERROR_INVALID_HANDLE);
  EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
  // The bad handles are a closed one, null, a number in the hive range that names none of the
  // supported hives, and one with all bits set.
  for (HKEY bad : {key, static_cast<HKEY>(nullptr), reinterpret_cast<HKEY>(std::uintptr_t{0x80000004u}),
                   reinterpret_cast<HKEY>(~std::uintptr_t{0})}) {
    EXPECT_EQ(RegQueryValueExW(bad, u"v", nullptr, nullptr, nullptr, &size), ERROR_INVALID_HANDLE);
    EXPECT_EQ(Open(bad, u"x", KEY_READ, &out), ERROR_INVALID_HANDLE);
  }
  EXPECT_EQ(RegCloseKey(HKEY_LOCAL_MACHINE), ERROR_SUCCESS);
}

// Opens the same key once per row and tries to set, query and enumerate. The key has no subkeys,
// and its value appears only once a row that may write has run.
TEST_F(RegistryTest, HandlesKeepTheAccessTheyWereOpenedWith) {
  RegCloseKey(Create(HKEY_LOCAL_MACHINE, u"SYSTEM\\CurrentControlSet\\services\\DERUR"));
  struct Case {
    REGSAM sam;
    bool can_query, can_set, can_enumerate;
  };
  // KEY_READ (0x20019) includes the query and enumerate bits, and KEY_WRITE (0x20006) the set and
  // create bits. The generic read right must act like KEY_READ although it contains none of those
  // bits itself.
  for (const Case& c : {Case{KEY_QUERY_VALUE, true, false, false}, Case{KEY_READ, true, false, true},
                        Case{KEY_WRITE, false, true, false}, Case{KEY_QUERY_VALUE | KEY_SET_VALUE, true, true, false},
                        Case{0x80000000u /* GENERIC_READ */, true, false, true}, Case{KEY_ALL_ACCESS, true, true, true}}) {
    HKEY key = nullptr;
    ASSERT_EQ(Open(HKEY_LOCAL_MACHINE, u"SYSTEM\\CurrentControlSet\\services\\DERUR", c.sam, &key),
              ERROR_SUCCESS);
    const DWORD v = 1;
    EXPECT_EQ(RegSetValueExW(key, u"HungTimes_1", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&v), 4),
              c.can_set ? ERROR_SUCCESS : ERROR_ACCESS_DENIED)
        << c.sam;
    DWORD size = 0;
    const LSTATUS q = RegQueryValueExW(key, u"HungTimes_1", nullptr, nullptr, nullptr, &size);
    // Compares with access denied alone, because the first two rows may query but cannot set, so
    // they get ERROR_FILE_NOT_FOUND for a value that is not there yet.
    EXPECT_EQ(q == ERROR_ACCESS_DENIED, !c.can_query) << c.sam;
    char16_t name[8];
    DWORD len = 8;
    // With no subkeys, the end of the list at index 0 is what a permitted enumeration returns.
    EXPECT_EQ(RegEnumKeyExW(key, 0, name, &len, nullptr, nullptr, nullptr, nullptr),
              c.can_enumerate ? ERROR_NO_MORE_ITEMS : ERROR_ACCESS_DENIED)
        << c.sam;
    RegCloseKey(key);
  }
}

// ---- Deleting --------------------------------------------------------------------------------

TEST_F(RegistryTest, DeleteKeyRefusesSubkeysAndTreeDeleteTakesAll) {
  // The path below creates Mid as well as Leaf, giving a key with a subkey for the plain delete to
  // refuse.
  HKEY top = Create(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Tree");
  HKEY leaf = Create(top, u"Mid\\Leaf");
  SetDword(leaf, u"v", 1);
  EXPECT_EQ(RegDeleteKeyW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Tree\\Mid"), ERROR_ACCESS_DENIED);
  EXPECT_EQ(ReadDword(top, u"Mid\\Leaf", u"v"), 1u);
  EXPECT_EQ(RegDeleteKeyW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Tree\\Missing"), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(RegDeleteKeyW(HKEY_LOCAL_MACHINE, u""), ERROR_ACCESS_DENIED);  // a hive stays

  // A handle to a key deleted under it reports the deletion.
  EXPECT_EQ(RegDeleteKeyW(top, u"Mid\\Leaf"), ERROR_SUCCESS);
  DWORD size = 0;
  EXPECT_EQ(RegQueryValueExW(leaf, u"v", nullptr, nullptr, nullptr, &size), ERROR_KEY_DELETED);
  // An empty REG_NONE value is valid to write, so the error comes from the deleted key and not
  // from the arguments.
  EXPECT_EQ(RegSetValueExW(leaf, u"v", 0, REG_NONE, nullptr, 0), ERROR_KEY_DELETED);
  HKEY out = nullptr;
  EXPECT_EQ(Open(leaf, u"x", KEY_READ, &out), ERROR_KEY_DELETED);
  // Deleting a key does not close its handles; the owner still has to, and that succeeds.
  EXPECT_EQ(RegCloseKey(leaf), ERROR_SUCCESS);

  // Tree delete with a sub-key removes it whole; without one it empties the key and keeps it.
  HKEY deep = Create(top, u"A\\B\\C");
  // Despite its name this value goes too, when the tree delete without a sub-key empties the key.
  SetDword(top, u"kept?", 1);
  EXPECT_EQ(RegDeleteTreeW(top, u"A"), ERROR_SUCCESS);
  // The handle is two levels below the key that was named, which shows that deletion reaches
  // handles on descendants.
  EXPECT_EQ(RegQueryInfoKeyW(deep, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                             nullptr, nullptr, nullptr, nullptr),
            ERROR_KEY_DELETED);
  RegCloseKey(deep);
  // Mid is left because only its Leaf was deleted earlier.
  EXPECT_EQ(SubKeys(top), (std::vector<std::u16string>{u"Mid"}));
  RegCloseKey(Create(top, u"X\\Y"));
  EXPECT_EQ(RegDeleteTreeW(top, nullptr), ERROR_SUCCESS);
  // Starting at 9 shows that the zeros below were written by the call.
  DWORD sub_keys = 9, values = 9;
  EXPECT_EQ(RegQueryInfoKeyW(top, nullptr, nullptr, nullptr, &sub_keys, nullptr, nullptr, &values,
                             nullptr, nullptr, nullptr, nullptr),
            ERROR_SUCCESS);
  EXPECT_EQ(sub_keys, 0u);
  EXPECT_EQ(values, 0u);
  EXPECT_EQ(RegDeleteTreeW(top, u"Gone"), ERROR_FILE_NOT_FOUND);
  RegCloseKey(top);
  // The key has been emptied, so the plain delete that refuses subkeys now succeeds.
  EXPECT_EQ(RegDeleteKeyW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Tree"), ERROR_SUCCESS);
}

TEST_F(RegistryTest, AccessDeniedMarksOfTheProfile) {
  // Marks one key and one value. The marked key has an unmarked child, and the marked value has an
  // unmarked neighbour, to show how far each mark reaches.
  Load(R"({
    "HKLM\\SYSTEM\\CurrentControlSet\\Services\\ORVSysMon": {"access": "denied"},
    "HKLM\\SYSTEM\\CurrentControlSet\\Services\\ORVSysMon\\Open": {"v": {"dword": 5}},
    "HKLM\\SOFTWARE\\Kelmory\\Varnholt": {"TestMode": {"dword": 1, "access": "denied"},
                                          "Other": {"dword": 2}}
  })");
  const char16_t* denied = u"SYSTEM\\CurrentControlSet\\Services\\ORVSysMon";
  HKEY key = nullptr;
  EXPECT_EQ(Open(HKEY_LOCAL_MACHINE, denied, KEY_ALL_ACCESS, &key), ERROR_ACCESS_DENIED);
  // Creating a key that exists amounts to opening it, so the mark applies here as well. The null
  // disposition shows that this output is optional.
  EXPECT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, denied, 0, nullptr, 0, KEY_READ, nullptr, &key, nullptr),
            ERROR_ACCESS_DENIED);
  // Keys below stay reachable; a new one cannot be made there.
  EXPECT_EQ(ReadDword(HKEY_LOCAL_MACHINE, u"SYSTEM\\CurrentControlSet\\Services\\ORVSysMon\\Open", u"v"), 5u);
  EXPECT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SYSTEM\\CurrentControlSet\\Services\\ORVSysMon\\New", 0,
                            nullptr, 0, KEY_READ, nullptr, &key, nullptr),
            ERROR_ACCESS_DENIED);
  // A tree delete that would take a marked key deletes nothing.
  EXPECT_EQ(RegDeleteTreeW(HKEY_LOCAL_MACHINE, u"SYSTEM\\CurrentControlSet"), ERROR_ACCESS_DENIED);
  // The child is unmarked and could have gone, so finding it intact shows that the marks are
  // checked before anything is removed.
  EXPECT_EQ(ReadDword(HKEY_LOCAL_MACHINE, u"SYSTEM\\CurrentControlSet\\Services\\ORVSysMon\\Open", u"v"), 5u);
  // A marked value refuses every value call; its neighbours do not.
  ASSERT_EQ(Open(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Kelmory\\Varnholt", KEY_ALL_ACCESS, &key), ERROR_SUCCESS);
  DWORD size = 0;
  // The lower-case spelling must meet the same mark.
  EXPECT_EQ(RegQueryValueExW(key, u"testmode", nullptr, nullptr, nullptr, &size), ERROR_ACCESS_DENIED);
  EXPECT_EQ(RegSetValueExW(key, u"TestMode", 0, REG_NONE, nullptr, 0), ERROR_ACCESS_DENIED);
  EXPECT_EQ(RegDeleteValueW(key, u"TestMode"), ERROR_ACCESS_DENIED);
  EXPECT_EQ(ReadDword(key, u"", u"Other"), 2u);
  RegCloseKey(key);
  const nlohmann::json saved = Saved();
  // The key has no values of its own, so the mark is its whole entry.
  EXPECT_EQ(saved.at("HKLM\\SYSTEM\\CurrentControlSet\\Services\\ORVSysMon"),
            nlohmann::json({{"access", "denied"}}));
  EXPECT_EQ(saved.at("HKLM\\SOFTWARE\\Kelmory\\Varnholt").at("TestMode"),
            nlohmann::json({{"dword", 1}, {"access", "denied"}}));
}

// ---- Profile ---------------------------------------------------------------------------------

TEST_F(RegistryTest, HandWrittenProfileLoadsAndSavesTheSame) {
  // The keys either hold values or have no subkeys, which is what makes saving give back the same
  // set. The empty ones are kept for the second reason. In this raw string a doubled backslash is
  // JSON's escape for a single one.
  const nlohmann::json profile = nlohmann::json::parse(R"({
    "HKLM\\Software\\Kelmory\\Varnholt": {
      "EnableLogToFile": {"dword": 1},
      "": {"sz": "default"},
      "InstallDir": {"sz": "C:\\Program Files\\Varnholt", "nul": false},
      "Blob": {"binary": "0102ff"},
      "Paths": {"multi_sz": ["C:\\a", "C:\\b"]},
      "Big": {"qword": 18446744073709551615},
      "Expand": {"expand_sz": "%SystemRoot%\\x"},
      "Odd": {"type": 5, "hex": "12345678"}
    },
    "HKLM\\Software\\Wow6432Node": {},
    "HKCR\\CLSID\\{00000000-0000-0000-0000-000000000001}\\InprocServer32": {"": {"expand_sz": "%SystemRoot%\\s.dll"}},
    "HKU\\.DEFAULT\\Software\\Microsoft\\Windows\\CurrentVersion\\Run": {"r": {"sz": "x.exe"}},
    "HKCC\\Software": {},
    "HKCU": {"rootvalue": {"none": ""}}
  })");
  machine_->sim_registry().LoadProfile(profile);
  // JSON objects compare by content, so the order of members plays no part here.
  EXPECT_EQ(Saved(), profile);
  // No view is named and the key is stored outside Wow6432Node, so this read depends on the
  // fixture starting as a 32-bit machine.
  EXPECT_EQ(ReadDword(HKEY_LOCAL_MACHINE, u"Software\\Kelmory\\Varnholt\\", u"EnableLogToFile"), 1u);
  HKEY key = nullptr;
  ASSERT_EQ(Open(HKEY_CLASSES_ROOT, u"CLSID\\{00000000-0000-0000-0000-000000000001}\\InprocServer32",
                 KEY_READ, &key),
            ERROR_SUCCESS);
  RegistryValue v;
  // A null name means the default value, written as "" in the profile.
  ASSERT_EQ(Query(key, nullptr, &v), ERROR_SUCCESS);
  EXPECT_EQ(v.type, REG_EXPAND_SZ);
  EXPECT_EQ(v.data, TextBytes(u"%SystemRoot%\\s.dll"));
  RegCloseKey(key);
  // Long hive names are accepted too and are saved short.
  Load(R"({"HKEY_LOCAL_MACHINE\\SYSTEM": {"x": {"dword": 3}}})");
  EXPECT_EQ(Saved(), nlohmann::json::parse(R"({"HKLM\\SYSTEM": {"x": {"dword": 3}}})"));
}

TEST_F(RegistryTest, MachineProfileCarriesTheRegistry) {
  // Makes the test cover the machine's bitness too: the key is stored under Wow6432Node, and the
  // read after loading finds it only if the loaded machine is 64-bit as well.
  Use64Bit(true);
  HKEY key = Create(HKEY_LOCAL_MACHINE, u"Software\\Kelmory\\Varnholt");
  SetDword(key, u"TestMode", 1);
  RegCloseKey(key);
  std::string err;
  ASSERT_TRUE(machine_->Save(&err)) << err;
  auto loaded = Machine::Load(machine_->root(), &err);
  ASSERT_TRUE(loaded) << err;
  // The calls act on the current machine, so the loaded one takes its place for the read. The
  // previous one must be restored before `loaded` is destroyed, or the calls would be left with a
  // dangling pointer.
  Machine* prev = SetCurrentMachine(loaded.get());
  EXPECT_EQ(ReadDword(HKEY_LOCAL_MACHINE, u"Software\\Kelmory\\Varnholt", u"TestMode"), 1u);
  SetCurrentMachine(prev);
  EXPECT_EQ(nlohmann::json::parse(loaded->ProfileText()).at("registry"),
            nlohmann::json::parse(machine_->ProfileText()).at("registry"));
}

// Tries one malformed section after another and checks, after each, that the error names the
// problem and that the registry is as it was.
TEST_F(RegistryTest, MalformedProfilesAreClearErrorsAndChangeNothing) {
  Load(R"({"HKLM\\SOFTWARE\\Keep": {"v": {"dword": 1}}})");
  HKEY open_before = nullptr;
  ASSERT_EQ(Open(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Keep", KEY_READ, &open_before), ERROR_SUCCESS);
  const nlohmann::json before = Saved();
  struct Case {
    const char* text;
    const char* message;
  };
  // `message` is a fragment that the error text must contain. 4294967296 is 2^32, one above the
  // largest dword, and "v" with "V" counts as twice because names ignore ASCII case. Unlike paths
  // given to the calls, a profile path may not end in a backslash.
  const Case cases[] = {
      {R"([1])", "object"},
      {R"({"HKXX\\A": {}})", "HKLM"},
      {R"({"HKLM\\A\\\\B": {}})", "key name"},
      {R"({"HKLM\\A\\": {}})", "key name"},
      {R"({"HKLM\\A": []})", "object of values"},
      {R"({"HKLM\\A": {"v": 1}})", "value object"},
      {R"({"HKLM\\A": {"access": "maybe"}})", "access"},
      {R"({"HKLM": {"access": "denied"}})", "hive root"},
      {R"({"HKLM\\A": {"v": {"dword": 4294967296}}})", "too large"},
      {R"({"HKLM\\A": {"v": {"dword": -1}}})", "number"},
      {R"({"HKLM\\A": {"v": {"dword": 1, "sz": "x"}}})", "exactly one"},
      {R"({"HKLM\\A": {"v": {}}})", "exactly one"},
      {R"({"HKLM\\A": {"v": {"binary": "abc"}}})", "hex"},
      {R"({"HKLM\\A": {"v": {"binary": "zz"}}})", "hex"},
      {R"({"HKLM\\A": {"v": {"type": 3}}})", "together"},
      {R"({"HKLM\\A": {"v": {"dword": 1, "nul": false}}})", "nul"},
      {R"({"HKLM\\A": {"v": {"multi_sz": ["a", ""]}}})", "non-empty"},
      {R"({"HKLM\\A": {"v": {"multi_sz": "a"}}})", "list"},
      {R"({"HKLM\\A": {"v": {"dwrod": 1}}})", "unknown member"},
      {R"({"HKLM\\A": {"v": {"dword": 1}, "V": {"dword": 2}}})", "twice"},
  };
  for (const Case& c : cases) {
    // Only std::runtime_error is caught, and nlohmann's parse errors are not of that type, so each
    // text must be valid JSON with a faulty meaning.
    try {
      Load(c.text);
      ADD_FAILURE() << "accepted: " << c.text;
    } catch (const std::runtime_error& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << c.text << " -> " << e.what();
    }
    EXPECT_EQ(Saved(), before) << c.text;
  }
  // Builds a path of 600 levels, past the limit of 512. Each step appends two backslashes, which
  // JSON reads as one.
  std::string deep = R"({"HKLM)";
  for (int i = 0; i < 600; ++i) deep += "\\\\k";
  EXPECT_THROW(Load((deep + R"(": {}})").c_str()), std::runtime_error);
  // The key opened before every failed load is still there.
  EXPECT_EQ(ReadDword(open_before, u"", u"v"), 1u);
  // A good load replaces everything; handles from before see their keys deleted.
  Load(R"({"HKLM\\SOFTWARE\\Keep": {"v": {"dword": 2}}})");
  DWORD size = 0;
  // The new profile has a key at the same path, yet the old handle must not be carried over to it.
  EXPECT_EQ(RegQueryValueExW(open_before, u"v", nullptr, nullptr, nullptr, &size), ERROR_KEY_DELETED);
  RegCloseKey(open_before);
  EXPECT_EQ(ReadDword(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Keep", u"v"), 2u);
}

TEST_F(RegistryTest, KeysDeeperThanWindowsAllowsAreRefused) {
  std::u16string path = u"SOFTWARE";
  // SOFTWARE is the first level and the loop adds 511 more, which reaches the limit of 512
  // exactly.
  for (int i = 1; i < 512; ++i) path += u"\\k";
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_READ, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  HKEY deeper = nullptr;
  // The depth counts from the hive and not from the handle, so one short name below the deepest
  // key makes level 513.
  EXPECT_EQ(RegCreateKeyExW(key, u"one-too-many", 0, nullptr, 0, KEY_READ, nullptr, &deeper, nullptr),
            ERROR_INVALID_PARAMETER);
  RegCloseKey(key);
}

// ---- Shell helpers, wrapper, threads ---------------------------------------------------------

TEST_F(RegistryTest, ShellHelpersCreateSetAndDelete) {
  // Left unterminated to check that the helper stores the bytes as given and adds nothing.
  const std::vector<BYTE> folder = TextBytes(u"C:\\Varnholt", false);
  EXPECT_EQ(SHSetValueW(HKEY_LOCAL_MACHINE, u"SYSTEM\\CurrentControlSet\\Services\\Dravik", u"InstallDir",
                        REG_SZ, folder.data(), static_cast<DWORD>(folder.size())),
            ERROR_SUCCESS);
  HKEY key = nullptr;
  ASSERT_EQ(Open(HKEY_LOCAL_MACHINE, u"SYSTEM\\CurrentControlSet\\Services\\Dravik", KEY_READ, &key),
            ERROR_SUCCESS);
  RegistryValue v;
  ASSERT_EQ(Query(key, u"InstallDir", &v), ERROR_SUCCESS);
  EXPECT_EQ(v.data, folder);
  EXPECT_EQ(SHDeleteValueW(HKEY_LOCAL_MACHINE, u"SYSTEM\\CurrentControlSet\\Services\\Dravik", u"InstallDir"),
            ERROR_SUCCESS);
  // The handle was opened before the helper ran, so it must see the deletion made through a
  // different path.
  EXPECT_EQ(Query(key, u"InstallDir", &v), ERROR_FILE_NOT_FOUND);
  RegCloseKey(key);
}

// Fails reads of one value name and forwards everything else.
class FailOneValue : public RegistryWrapper {
 public:
  using RegistryWrapper::RegistryWrapper;
  // Matches the exact spelling, whereas the registry ignores ASCII case, so a test has to use this
  // very name to get the failure.
  LSTATUS QueryValue(RegistryKey& key, std::u16string_view name, RegistryValue* value) override {
    if (name == u"EnableLogToFile") return ERROR_ACCESS_DENIED;
    return RegistryWrapper::QueryValue(key, name, value);
  }
};

TEST_F(RegistryTest, WrapperFailsJustTheCallItOverrides) {
  FailOneValue wrapper(&machine_->sim_registry());
  // From here the calls go through the wrapper, which passes on to the simulation whatever it does
  // not refuse.
  machine_->set_registry_override(&wrapper);
  HKEY key = Create(HKEY_LOCAL_MACHINE, u"Software\\Kelmory\\Varnholt");
  // Writing succeeds although reading this name fails, because the wrapper overrides just
  // QueryValue.
  SetDword(key, u"EnableLogToFile", 1);
  SetDword(key, u"EnableLogToView", 1);
  DWORD size = 0;
  EXPECT_EQ(RegQueryValueExW(key, u"EnableLogToFile", nullptr, nullptr, nullptr, &size), ERROR_ACCESS_DENIED);
  EXPECT_EQ(ReadDword(key, u"", u"EnableLogToView"), 1u);
  // The wrapper is a local and is destroyed before the fixture's machine, so the override has to
  // be cleared first.
  machine_->set_registry_override(nullptr);
  // The handle was opened through the wrapper but its key comes from the simulation, so it keeps
  // working, and it shows that the write did arrive.
  EXPECT_EQ(ReadDword(key, u"", u"EnableLogToFile"), 1u);
  RegCloseKey(key);
}

// The threads share the parent keys and the lock but each has its own leaf, so the values they
// read back are predictable while keys are created, deleted and saved around them.
TEST_F(RegistryTest, ManyThreadsAtOnce) {
  Use64Bit(true);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([this, t] {
      // Gives T0 to T7, one key per thread.
      const std::u16string path = u"SOFTWARE\\Threads\\T" + std::u16string(1, char16_t(u'0' + t));
      for (int i = 0; i < 200; ++i) {
        HKEY key = Create(HKEY_LOCAL_MACHINE, path.c_str());
        SetDword(key, u"i", static_cast<DWORD>(i));
        // No other thread writes or deletes this key, so the value just set must be the one read.
        EXPECT_EQ(ReadDword(key, u"", u"i"), static_cast<DWORD>(i));
        SubKeys(key);
        RegCloseKey(key);
        // The last deletion is at i = 198 and the pass for i = 199 creates the key again, so each
        // thread leaves its key behind for the final count.
        if (i % 3 == 0) RegDeleteTreeW(HKEY_LOCAL_MACHINE, path.c_str());
        nlohmann::json j;
        // Takes a snapshot at passes 0, 50, 100 and 150 while other threads are changing the tree.
        if (i % 50 == 0) machine_->sim_registry().SaveProfile(j);
      }
    });
  }
  // The threads use the fixture through `this`, and destroying a thread that was not joined ends
  // the process.
  for (auto& th : threads) th.join();
  HKEY key = nullptr;
  // Uses the default view, as the creates did, so on this 64-bit machine both lead to the same
  // redirected key.
  ASSERT_EQ(Open(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Threads", KEY_READ, &key), ERROR_SUCCESS);
  EXPECT_EQ(SubKeys(key).size(), 8u);
  RegCloseKey(key);
}

}  // namespace
}  // namespace win
