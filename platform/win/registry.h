// The registry of the simulated machine: hives, keys, typed values and the 32/64-bit views, behind
// an abstract Registry that tests can wrap, and the Win32-named calls that reach it by HKEY.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "platform/win/types.h"

namespace win {

using REGSAM = DWORD;

// The predefined hive handles, with the values Windows gives them. They are never in the handle
// table (whose values stay far below 0x80000000) and closing them is a harmless success.
inline const HKEY HKEY_CLASSES_ROOT = reinterpret_cast<HKEY>(std::uintptr_t{0x80000000u});
inline const HKEY HKEY_CURRENT_USER = reinterpret_cast<HKEY>(std::uintptr_t{0x80000001u});
inline const HKEY HKEY_LOCAL_MACHINE = reinterpret_cast<HKEY>(std::uintptr_t{0x80000002u});
inline const HKEY HKEY_USERS = reinterpret_cast<HKEY>(std::uintptr_t{0x80000003u});
inline const HKEY HKEY_CURRENT_CONFIG = reinterpret_cast<HKEY>(std::uintptr_t{0x80000005u});

// Access rights of a key handle.
constexpr REGSAM KEY_QUERY_VALUE = 0x0001;
constexpr REGSAM KEY_SET_VALUE = 0x0002;
constexpr REGSAM KEY_CREATE_SUB_KEY = 0x0004;
constexpr REGSAM KEY_ENUMERATE_SUB_KEYS = 0x0008;
constexpr REGSAM KEY_NOTIFY = 0x0010;
constexpr REGSAM KEY_CREATE_LINK = 0x0020;
constexpr REGSAM KEY_WOW64_64KEY = 0x0100;
constexpr REGSAM KEY_WOW64_32KEY = 0x0200;
constexpr REGSAM KEY_WOW64_RES = 0x0300;
constexpr REGSAM KEY_READ = 0x20019;
constexpr REGSAM KEY_EXECUTE = KEY_READ;
constexpr REGSAM KEY_WRITE = 0x20006;
constexpr REGSAM KEY_ALL_ACCESS = 0xF003F;

// Value types.
constexpr DWORD REG_NONE = 0;
constexpr DWORD REG_SZ = 1;
constexpr DWORD REG_EXPAND_SZ = 2;
constexpr DWORD REG_BINARY = 3;
constexpr DWORD REG_DWORD = 4;
constexpr DWORD REG_MULTI_SZ = 7;
constexpr DWORD REG_QWORD = 11;

// RegCreateKeyExW options and dispositions.
constexpr DWORD REG_OPTION_NON_VOLATILE = 0;
constexpr DWORD REG_OPTION_VOLATILE = 1;
constexpr DWORD REG_CREATED_NEW_KEY = 1;
constexpr DWORD REG_OPENED_EXISTING_KEY = 2;

// Which view of HKLM\SOFTWARE a path is walked in. The Win32-named calls pick it: on 64-bit
// Windows the 32-bit engine sees the 32-bit view unless it asks for KEY_WOW64_64KEY; on 32-bit
// Windows there is only the native one.
enum class RegistryView {
  kNative,  // no redirection
  kWow32,   // HKLM\SOFTWARE\X is HKLM\SOFTWARE\Wow6432Node\X
};

// An open key as a Registry implementation hands it out. Each implementation derives its own; the
// Win32-named calls keep it behind an HKEY in the machine's handle table.
class RegistryKey {
 public:
  RegistryKey() = default;
  RegistryKey(const RegistryKey&) = delete;
  RegistryKey& operator=(const RegistryKey&) = delete;
  virtual ~RegistryKey() = default;
};

struct RegistryValue {
  DWORD type = REG_NONE;
  std::vector<BYTE> data;
};

// What RegQueryInfoKeyW reports. Name lengths are in UTF-16 units without the terminator.
struct RegistryKeyInfo {
  DWORD sub_keys = 0;
  DWORD max_sub_key_len = 0;
  DWORD values = 0;
  DWORD max_value_name_len = 0;
  DWORD max_value_len = 0;  // bytes
};

// The registry concern of the machine. Every operation is safe to call from several threads at
// once. Names compare without regard to ASCII case and keep the case they were created with. A
// key handed out by another Registry object is ERROR_INVALID_HANDLE; a key deleted since it was
// opened is ERROR_KEY_DELETED. Sub-key paths are backslash-separated: a trailing backslash is
// allowed, an empty component elsewhere is ERROR_BAD_PATHNAME (161); a key name longer than 255
// units, or a key more than 512 levels below its hive, is ERROR_INVALID_PARAMETER.
class Registry {
 public:
  Registry() = default;
  Registry(const Registry&) = delete;
  Registry& operator=(const Registry&) = delete;
  virtual ~Registry() = default;

  // The root key of a predefined hive. ERROR_INVALID_HANDLE for any other value.
  virtual LSTATUS OpenPredefinedKey(HKEY hive, std::shared_ptr<RegistryKey>* key) = 0;
  // Opens `sub_key` below `parent` (an empty path: the parent itself). ERROR_FILE_NOT_FOUND when
  // a component is missing, ERROR_ACCESS_DENIED when the key is marked access-denied.
  virtual LSTATUS OpenKey(RegistryKey& parent, std::u16string_view sub_key, RegistryView view,
                          std::shared_ptr<RegistryKey>* key) = 0;
  // Opens `sub_key`, creating it and every missing key on the way; `*created` tells whether the
  // last key is new. ERROR_ACCESS_DENIED when the key is access-denied, or when a key must be
  // created below an access-denied one.
  virtual LSTATUS CreateKey(RegistryKey& parent, std::u16string_view sub_key, RegistryView view,
                            std::shared_ptr<RegistryKey>* key, bool* created) = 0;
  // Deletes `sub_key` of `parent` (an empty path: the parent itself) with its values.
  // ERROR_FILE_NOT_FOUND when missing; ERROR_ACCESS_DENIED when it has subkeys, is a hive root
  // or is access-denied.
  virtual LSTATUS DeleteKey(RegistryKey& parent, std::u16string_view sub_key, RegistryView view) = 0;
  // Deletes `sub_key` with everything below it; without a sub-key, deletes the values and
  // subkeys of `parent` and keeps `parent`. ERROR_ACCESS_DENIED, with nothing deleted, when any
  // key that would go is access-denied (or is a hive root); ERROR_FILE_NOT_FOUND when missing.
  virtual LSTATUS DeleteTree(RegistryKey& parent, std::optional<std::u16string_view> sub_key,
                             RegistryView view) = 0;

  // The value `name` ("" is the default value). ERROR_FILE_NOT_FOUND when absent,
  // ERROR_ACCESS_DENIED when the value is marked access-denied.
  virtual LSTATUS QueryValue(RegistryKey& key, std::u16string_view name, RegistryValue* value) = 0;
  // Creates or replaces the value; the bytes are stored exactly as given (no terminator is added
  // to text types). A replaced value keeps its place in the enumeration order.
  // ERROR_ACCESS_DENIED when the value is access-denied; ERROR_INVALID_PARAMETER for a name
  // longer than 16383 units.
  virtual LSTATUS SetValue(RegistryKey& key, std::u16string_view name, DWORD type,
                           const BYTE* data, std::size_t size) = 0;
  // ERROR_FILE_NOT_FOUND when absent, ERROR_ACCESS_DENIED when access-denied.
  virtual LSTATUS DeleteValue(RegistryKey& key, std::u16string_view name) = 0;

  // The `index`th subkey name, subkeys ordered by their upper-cased names as Windows keeps them.
  // ERROR_NO_MORE_ITEMS past the last.
  virtual LSTATUS EnumKey(RegistryKey& key, DWORD index, std::u16string* name) = 0;
  // The `index`th value in creation order (a loaded profile creates values in its JSON order).
  // ERROR_NO_MORE_ITEMS past the last; ERROR_ACCESS_DENIED for an access-denied value.
  virtual LSTATUS EnumValue(RegistryKey& key, DWORD index, std::u16string* name,
                            RegistryValue* value) = 0;
  // Counts and maximum lengths of the key's subkeys and values.
  virtual LSTATUS QueryInfoKey(RegistryKey& key, RegistryKeyInfo* info) = 0;
  // Nothing is buffered: success for a live key.
  virtual LSTATUS FlushKey(RegistryKey& key) = 0;
};

// Forwards every call to another Registry, so that a test overrides only the call it wants to
// fail. The target must outlive the wrapper.
class RegistryWrapper : public Registry {
 public:
  explicit RegistryWrapper(Registry* target) : target_(target) {}
  Registry* target() const { return target_; }

  LSTATUS OpenPredefinedKey(HKEY hive, std::shared_ptr<RegistryKey>* key) override {
    return target_->OpenPredefinedKey(hive, key);
  }
  LSTATUS OpenKey(RegistryKey& parent, std::u16string_view sub_key, RegistryView view,
                  std::shared_ptr<RegistryKey>* key) override {
    return target_->OpenKey(parent, sub_key, view, key);
  }
  LSTATUS CreateKey(RegistryKey& parent, std::u16string_view sub_key, RegistryView view,
                    std::shared_ptr<RegistryKey>* key, bool* created) override {
    return target_->CreateKey(parent, sub_key, view, key, created);
  }
  LSTATUS DeleteKey(RegistryKey& parent, std::u16string_view sub_key, RegistryView view) override {
    return target_->DeleteKey(parent, sub_key, view);
  }
  LSTATUS DeleteTree(RegistryKey& parent, std::optional<std::u16string_view> sub_key,
                     RegistryView view) override {
    return target_->DeleteTree(parent, sub_key, view);
  }
  LSTATUS QueryValue(RegistryKey& key, std::u16string_view name, RegistryValue* value) override {
    return target_->QueryValue(key, name, value);
  }
  LSTATUS SetValue(RegistryKey& key, std::u16string_view name, DWORD type, const BYTE* data,
                   std::size_t size) override {
    return target_->SetValue(key, name, type, data, size);
  }
  LSTATUS DeleteValue(RegistryKey& key, std::u16string_view name) override {
    return target_->DeleteValue(key, name);
  }
  LSTATUS EnumKey(RegistryKey& key, DWORD index, std::u16string* name) override {
    return target_->EnumKey(key, index, name);
  }
  LSTATUS EnumValue(RegistryKey& key, DWORD index, std::u16string* name,
                    RegistryValue* value) override {
    return target_->EnumValue(key, index, name, value);
  }
  LSTATUS QueryInfoKey(RegistryKey& key, RegistryKeyInfo* info) override {
    return target_->QueryInfoKey(key, info);
  }
  LSTATUS FlushKey(RegistryKey& key) override { return target_->FlushKey(key); }

 private:
  Registry* target_;
};

struct RegistryNode;

// The simulation: five hives (HKCR, HKCU, HKLM, HKU, HKCC) kept as separate trees; HKCR is not
// merged from the Classes keys and HKCU is not a key of HKU. Only HKLM\SOFTWARE has a 32-bit
// view; SYSTEM and the other hives are shared by both views. In the 32-bit view HKLM\SOFTWARE
// itself is the key SOFTWARE\Wow6432Node, so a 64-bit profile carries that key.
//
// Profile section "registry": an object from key paths to keys, written the way a person would:
//   {"HKLM\\Software\\Kelmory\\Varnholt": {"EnableLogToFile": {"dword": 1},
//                                          "": {"sz": "default value"}},
//    "HKLM\\SYSTEM\\Locked": {"access": "denied"}}
// The hive is HKLM, HKCU, HKCR, HKU or HKCC (or its long HKEY_ name); paths are the stored keys,
// so 32-bit keys of a 64-bit machine are written under SOFTWARE\Wow6432Node. A member whose JSON
// value is an object is a value: {"none"|"binary": hex text}, {"sz"|"expand_sz": text, and
// "nul": false when stored without its terminator}, {"dword"|"qword": number},
// {"multi_sz": [texts]}, or {"type": number, "hex": hex text} for any other data; each may add
// "access": "denied". The member "access": "denied" (a text) marks the key itself. Saving writes
// each key that has values, is marked or has no subkeys, so loading what was saved rebuilds the
// same registry.
class SimRegistry : public Registry {
 public:
  SimRegistry();
  ~SimRegistry() override;

  // Replaces the whole registry with the section's keys; keys open before are deleted for their
  // handles. Throws std::runtime_error naming the key or value when the section is malformed,
  // and then changes nothing.
  void LoadProfile(const nlohmann::json& section);
  void SaveProfile(nlohmann::json& section) const;

  LSTATUS OpenPredefinedKey(HKEY hive, std::shared_ptr<RegistryKey>* key) override;
  LSTATUS OpenKey(RegistryKey& parent, std::u16string_view sub_key, RegistryView view,
                  std::shared_ptr<RegistryKey>* key) override;
  LSTATUS CreateKey(RegistryKey& parent, std::u16string_view sub_key, RegistryView view,
                    std::shared_ptr<RegistryKey>* key, bool* created) override;
  LSTATUS DeleteKey(RegistryKey& parent, std::u16string_view sub_key, RegistryView view) override;
  LSTATUS DeleteTree(RegistryKey& parent, std::optional<std::u16string_view> sub_key,
                     RegistryView view) override;
  LSTATUS QueryValue(RegistryKey& key, std::u16string_view name, RegistryValue* value) override;
  LSTATUS SetValue(RegistryKey& key, std::u16string_view name, DWORD type, const BYTE* data,
                   std::size_t size) override;
  LSTATUS DeleteValue(RegistryKey& key, std::u16string_view name) override;
  LSTATUS EnumKey(RegistryKey& key, DWORD index, std::u16string* name) override;
  LSTATUS EnumValue(RegistryKey& key, DWORD index, std::u16string* name,
                    RegistryValue* value) override;
  LSTATUS QueryInfoKey(RegistryKey& key, RegistryKeyInfo* info) override;
  LSTATUS FlushKey(RegistryKey& key) override;


 private:
  // Takes the lock and finds the node of `key`: ERROR_INVALID_HANDLE for a key of another
  // registry, ERROR_KEY_DELETED for a deleted one (the lock is then released).
  LSTATUS LockNode(RegistryKey& key, std::unique_lock<std::mutex>* lock, RegistryNode** node) const;

  mutable std::mutex mu_;
  std::vector<std::shared_ptr<RegistryNode>> roots_;  // one per hive, for the registry's life
  std::vector<std::shared_ptr<RegistryKey>> root_keys_;
};

// The Win32 registry calls on the current machine's registry. Results are LSTATUS codes; like
// Windows they leave the thread's last error alone. Key handles live in the machine's handle
// table, so CloseHandle closes them too. A handle keeps the access it was opened with: reading
// values needs KEY_QUERY_VALUE, writing or deleting them KEY_SET_VALUE and listing subkeys
// KEY_ENUMERATE_SUB_KEYS (else ERROR_ACCESS_DENIED); the predefined keys have all access.
// Creating and deleting keys obey only the access-denied marks of the profile.
LSTATUS RegOpenKeyExW(HKEY key, LPCWSTR sub_key, DWORD options, REGSAM sam, HKEY* result);
LSTATUS RegCreateKeyExW(HKEY key, LPCWSTR sub_key, DWORD reserved, LPWSTR class_name,
                        DWORD options, REGSAM sam, const void* security, HKEY* result,
                        DWORD* disposition);
LSTATUS RegCloseKey(HKEY key);
LSTATUS RegFlushKey(HKEY key);
// `size` in/out in bytes. Null `data` with a size asks for the size; a short buffer gives
// ERROR_MORE_DATA with the needed size and leaves the buffer alone.
LSTATUS RegQueryValueExW(HKEY key, LPCWSTR value_name, DWORD* reserved, DWORD* type, BYTE* data,
                         DWORD* size);
LSTATUS RegSetValueExW(HKEY key, LPCWSTR value_name, DWORD reserved, DWORD type, const BYTE* data,
                       DWORD size);
LSTATUS RegDeleteValueW(HKEY key, LPCWSTR value_name);
// Fails with ERROR_ACCESS_DENIED on a key that has subkeys, as Windows does.
LSTATUS RegDeleteKeyW(HKEY key, LPCWSTR sub_key);
// `sam` picks the view (KEY_WOW64_32KEY or KEY_WOW64_64KEY).
LSTATUS RegDeleteKeyExW(HKEY key, LPCWSTR sub_key, REGSAM sam, DWORD reserved);
// Null `sub_key`: empties `key` and keeps it.
LSTATUS RegDeleteTreeW(HKEY key, LPCWSTR sub_key);
// `name_len` in/out in UTF-16 units: the buffer size with the terminator in, the name length
// without it out. No key has a class; the last-write time reads as zero.
LSTATUS RegEnumKeyExW(HKEY key, DWORD index, LPWSTR name, DWORD* name_len, DWORD* reserved,
                      LPWSTR class_name, DWORD* class_len, FILETIME* last_write);
LSTATUS RegEnumValueW(HKEY key, DWORD index, LPWSTR name, DWORD* name_len, DWORD* reserved,
                      DWORD* type, BYTE* data, DWORD* data_size);
LSTATUS RegQueryInfoKeyW(HKEY key, LPWSTR class_name, DWORD* class_len, DWORD* reserved,
                         DWORD* sub_keys, DWORD* max_sub_key_len, DWORD* max_class_len,
                         DWORD* values, DWORD* max_value_name_len, DWORD* max_value_len,
                         DWORD* security_descriptor_size, FILETIME* last_write);

// The shell's one-call helpers: SHSetValueW creates `sub_key` when needed and sets the value;
// SHDeleteValueW removes it. Both walk the view that a plain RegOpenKeyExW would.
LSTATUS SHSetValueW(HKEY key, LPCWSTR sub_key, LPCWSTR value_name, DWORD type, const void* data,
                    DWORD size);
LSTATUS SHDeleteValueW(HKEY key, LPCWSTR sub_key, LPCWSTR value_name);

}  // namespace win
