#include "foundation/sign/trojan_cache.h"

#include "foundation/sign/slow_calls.h"
#include "platform/libs/tessel/path_helper.h"
#include "platform/win/modules.h"

bool CTroJanCache::Load() {
  const char16_t* folder_text = fshelper::PathHelper::GetAppFolder();
  std::u16string path = folder_text != nullptr ? folder_text : u"";
  if (path.empty()) return false;
  if (path.back() != u'\\') path += u'\\';
  path += kWexCacheLibrary;
  if (module_ == nullptr) module_ = win::LoadLibraryW(path.c_str());
  if (module_ != nullptr && module_interface_ == nullptr) {
    auto get_module = reinterpret_cast<WEXCacheGetModuleFn>(win::GetProcAddress(module_, kWexCacheGetModuleExport));
    void* out = nullptr;
    const win::HRESULT hr = get_module != nullptr ? get_module(IID_IWEXCacheModule, &out) : win::E_FAIL;
    module_interface_ = static_cast<IWEXCacheModule*>(out);
    if (get_module == nullptr || win::FAILED(hr)) {
      if (module_interface_ != nullptr) module_interface_->Release();
      module_interface_ = nullptr;
    }
  }
  if (module_ == nullptr || module_interface_ == nullptr) {
    if (module_ != nullptr) win::FreeLibrary(module_);
    module_ = nullptr;
    return false;
  }
  return true;
}

void CTroJanCache::Unload() {
  if (module_interface_ != nullptr) module_interface_->Release();
  module_interface_ = nullptr;
  if (module_ != nullptr) win::FreeLibrary(module_);
  module_ = nullptr;
}

bool CTroJanCache::QueryFile(const std::u16string& path, int* status, win::ULONG_PTR* word) {
  if (status != nullptr) *status = 0;
  if (module_interface_ == nullptr || status == nullptr || word == nullptr) return false;
  win::DWORD cache_status = 0;
  const win::HRESULT hr =
      file_facts::TimedCall([&] { return module_interface_->QueryFile(path.c_str(), 0, word, &cache_status); });
  query_calls_.fetch_add(1);
  if (win::FAILED(hr)) return false;
  query_answers_.fetch_add(1);
  if (*word != 0) {
    if (cache_status == 1) *status = 1;
    if (cache_status == 2) *status = 3;
  }
  return true;
}

bool CTroJanCache::Touch(const std::u16string& path) {
  if (module_interface_ == nullptr) return false;
  return win::SUCCEEDED(file_facts::TimedCall([&] { return module_interface_->TouchFile(path.c_str(), 0, 1); }));
}

bool CTroJanCache::GetFileMd5(const std::u16string& path, std::uint8_t md5[16], win::DWORD mode) {
  // The digest helper checks for the interface first; a caller that does not gets false.
  if (module_interface_ == nullptr || md5 == nullptr) return false;
  const win::HRESULT hr =
      file_facts::TimedCall([&] { return module_interface_->GetFileMd5(path.c_str(), 0, md5, mode, 0, 1, 0); });
  md5_calls_.fetch_add(1);
  if (win::FAILED(hr)) return false;
  md5_answers_.fetch_add(1);
  return true;
}

bool CTroJanCache::GetSmallFileMd5(const std::u16string& path, std::uint8_t md5[16]) { return GetFileMd5(path, md5, 1); }
bool CTroJanCache::GetLargeFileMd5(const std::u16string& path, std::uint8_t md5[16]) { return GetFileMd5(path, md5, 2); }

bool CTroJanCache::GetFileVersion(const std::u16string& path, std::uint32_t* version) {
  if (module_interface_ == nullptr || version == nullptr) return false;
  win::DWORD found = 0;
  win::DWORD word = 0;
  const win::HRESULT hr =
      file_facts::TimedCall([&] { return module_interface_->GetFileVersion(path.c_str(), &found, &word); });
  version_calls_.fetch_add(1);
  if (win::FAILED(hr) || found == 0) return false;
  version_answers_.fetch_add(1);
  *version = word;
  return true;
}
