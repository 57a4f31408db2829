#include "platform/libs/wexcache/wexcache.h"

#include <openssl/evp.h>

#include <atomic>
#include <cstring>
#include <map>
#include <mutex>

#include <nlohmann/json.hpp>

#include "foundation/sign/wexcache_module.h"
#include "platform/win/files.h"
#include "platform/win/last_error.h"
#include "platform/win/machine.h"
#include "platform/win/modules.h"
#include "platform/win/version_info.h"

namespace wexcache {
namespace {

std::mutex g_mu;
std::vector<Call> g_calls;
std::atomic<bool> g_fail_calls{false};
std::atomic<bool> g_fail_get_module{false};
std::atomic<int> g_live{0};

void Record(const char* operation, const char16_t* path, std::uint32_t mode = 0) {
  std::lock_guard<std::mutex> lock(g_mu);
  g_calls.push_back({operation, path != nullptr ? path : u"", mode});
}

// What the cache knows on one machine, by lower-case MD5 text.
class KnownFiles final : public win::MachinePart {
 public:
  explicit KnownFiles(win::Machine& machine) {
    const nlohmann::json* section = machine.ProfileSection("wexcache");
    if (section == nullptr || !section->is_object()) return;
    auto it = section->find("known");
    if (it == section->end() || !it->is_object()) return;
    for (const auto& [md5, status] : it->items()) {
      if (status.is_number_unsigned()) known_[Lower(md5)] = status.get<std::uint32_t>();
    }
  }
  void SaveProfile(nlohmann::json& section) const override {
    std::lock_guard<std::mutex> lock(mu_);
    section = {{"known", known_}};
  }
  std::uint32_t Status(const std::string& md5) const {
    std::lock_guard<std::mutex> lock(mu_);
    auto it = known_.find(md5);
    return it == known_.end() ? 0 : it->second;
  }
  void Set(const std::string& md5, std::uint32_t status) {
    std::lock_guard<std::mutex> lock(mu_);
    if (status == 0) {
      known_.erase(Lower(md5));
    } else {
      known_[Lower(md5)] = status;
    }
  }

 private:
  static std::string Lower(std::string s) {
    for (char& c : s) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    }
    return s;
  }
  mutable std::mutex mu_;
  std::map<std::string, std::uint32_t> known_;
};

KnownFiles& Known() { return win::CurrentMachine().Part<KnownFiles>("wexcache"); }

// The file's MD5, read through the machine's file calls.
bool HashFile(const char16_t* path, std::uint8_t md5[16]) {
  if (path == nullptr) return false;
  win::HANDLE file =
      win::CreateFileW(path, win::GENERIC_READ, win::FILE_SHARE_READ, nullptr, win::OPEN_EXISTING, 0, nullptr);
  if (file == win::INVALID_HANDLE_VALUE) return false;
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  bool ok = ctx != nullptr && EVP_DigestInit_ex(ctx, EVP_md5(), nullptr) == 1;
  std::uint8_t chunk[65536];
  for (;;) {
    win::DWORD read = 0;
    if (!ok || !win::ReadFile(file, chunk, sizeof(chunk), &read, nullptr)) {
      ok = false;
      break;
    }
    if (read == 0) break;
    EVP_DigestUpdate(ctx, chunk, read);
  }
  unsigned int n = 0;
  if (ok) ok = EVP_DigestFinal_ex(ctx, md5, &n) == 1 && n == 16;
  EVP_MD_CTX_free(ctx);
  win::CloseHandle(file);
  return ok;
}

std::string Hex(const std::uint8_t md5[16]) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  for (int i = 0; i < 16; ++i) {
    out.push_back(kDigits[md5[i] >> 4]);
    out.push_back(kDigits[md5[i] & 0xF]);
  }
  return out;
}

class Module final : public IWEXCacheModule {
 public:
  Module() { g_live.fetch_add(1); }

  win::HRESULT QueryInterface(win::REFIID iid, void** out) override {
    if (out == nullptr) return win::E_POINTER;
    *out = nullptr;
    if (std::memcmp(&iid, &IID_IWEXCacheModule, sizeof(iid)) != 0 &&
        std::memcmp(&iid, &win::IID_IUnknown, sizeof(iid)) != 0) {
      return win::E_NOINTERFACE;
    }
    AddRef();
    *out = this;
    return win::S_OK;
  }
  win::ULONG AddRef() override { return ++count_; }
  win::ULONG Release() override {
    const win::ULONG left = --count_;
    if (left == 0) {
      g_live.fetch_sub(1);
      delete this;
    }
    return left;
  }

  win::HRESULT QueryFile(const char16_t* path, win::DWORD, win::ULONG_PTR* word, win::DWORD* status) override {
    Record("QueryFile", path);
    if (g_fail_calls || word == nullptr || status == nullptr) return win::E_FAIL;
    std::uint8_t md5[16];
    if (!HashFile(path, md5)) return win::E_FAIL;
    const std::uint32_t known = Known().Status(Hex(md5));
    *word = known != 0 ? 1 : 0;
    *status = known;
    return win::S_OK;
  }
  win::HRESULT TouchFile(const char16_t* path, win::DWORD, win::DWORD) override {
    Record("TouchFile", path);
    return g_fail_calls ? win::E_FAIL : win::S_OK;
  }
  win::HRESULT GetFileMd5(const char16_t* path, win::DWORD, std::uint8_t md5[16], win::DWORD mode, win::DWORD,
                          win::DWORD, win::DWORD) override {
    Record("GetFileMd5", path, mode);
    if (g_fail_calls || md5 == nullptr || (mode != 1 && mode != 2)) return win::E_FAIL;
    return HashFile(path, md5) ? win::S_OK : win::E_FAIL;
  }
  win::HRESULT Reserved6() override { return win::E_NOTIMPL; }
  win::HRESULT Reserved7() override { return win::E_NOTIMPL; }
  win::HRESULT Reserved8() override { return win::E_NOTIMPL; }
  win::HRESULT Reserved9() override { return win::E_NOTIMPL; }
  win::HRESULT Reserved10() override { return win::E_NOTIMPL; }
  win::HRESULT Reserved11() override { return win::E_NOTIMPL; }
  win::HRESULT Reserved12() override { return win::E_NOTIMPL; }
  win::HRESULT Reserved13() override { return win::E_NOTIMPL; }
  win::HRESULT Reserved14() override { return win::E_NOTIMPL; }
  win::HRESULT Reserved15() override { return win::E_NOTIMPL; }
  win::HRESULT Reserved16() override { return win::E_NOTIMPL; }

  win::HRESULT GetFileVersion(const char16_t* path, win::DWORD* found, win::DWORD* version) override {
    Record("GetFileVersion", path);
    if (g_fail_calls || found == nullptr || version == nullptr || path == nullptr) return win::E_FAIL;
    *found = 0;
    *version = 0;
    win::DWORD handle = 0;
    const win::DWORD size = win::GetFileVersionInfoSizeW(path, &handle);
    if (size == 0) return win::S_OK;
    std::vector<std::uint8_t> block(size);
    void* fixed = nullptr;
    win::UINT length = 0;
    if (!win::GetFileVersionInfoW(path, handle, size, block.data()) ||
        !win::VerQueryValueW(block.data(), u"\\", &fixed, &length) || length < 16) {
      return win::S_OK;
    }
    std::uint32_t ms = 0, ls = 0;
    std::memcpy(&ms, static_cast<const std::uint8_t*>(fixed) + 8, 4);
    std::memcpy(&ls, static_cast<const std::uint8_t*>(fixed) + 12, 4);
    // major << 16 | minor << 8 | build: the minor number keeps its low 8 bits.
    *version = ((ms >> 16) << 16) | ((ms & 0xFFu) << 8) | ((ls >> 16) & 0xFFu);
    *found = 1;
    return win::S_OK;
  }

 private:
  ~Module() = default;
  std::atomic<win::ULONG> count_{1};
};

win::HRESULT WEXCacheGetModule(win::REFIID iid, void** out) {
  Record("WEXCacheGetModule", nullptr);
  if (out == nullptr) return win::E_POINTER;
  *out = nullptr;
  if (g_fail_get_module) return win::E_FAIL;
  if (std::memcmp(&iid, &IID_IWEXCacheModule, sizeof(iid)) != 0) return win::E_NOINTERFACE;
  *out = static_cast<IWEXCacheModule*>(new Module());
  return win::S_OK;
}

}  // namespace

void Register(win::Machine& machine) {
  machine.modules().Register(kWexCacheLibrary, {{kWexCacheGetModuleExport, win::ExportOf(&WEXCacheGetModule)}});
}

std::vector<Call> Calls() {
  std::lock_guard<std::mutex> lock(g_mu);
  return g_calls;
}

void Reset() {
  std::lock_guard<std::mutex> lock(g_mu);
  g_calls.clear();
  g_fail_calls = false;
  g_fail_get_module = false;
}

void SetFailing(bool calls, bool get_module) {
  g_fail_calls = calls;
  g_fail_get_module = get_module;
}

int LiveInterfaces() { return g_live.load(); }

void SetKnownFile(win::Machine& machine, const std::string& md5_hex, std::uint32_t status) {
  machine.Part<KnownFiles>("wexcache").Set(md5_hex, status);
}

}  // namespace wexcache
