// The interface of the local antivirus engine's cache library "WEXCache.dll", in its slot order:
// what the known-file cache calls and what the library's stand-in implements.
#pragma once

#include <cstdint>

#include "platform/win/com.h"
#include "platform/win/types.h"

// {3A30601B-36E6-44EF-8BA9-0779E94C1DB3}
inline constexpr win::IID IID_IWEXCacheModule = {
    0x3A30601B, 0x36E6, 0x44EF, {0x8B, 0xA9, 0x07, 0x79, 0xE9, 0x4C, 0x1D, 0xB3}};

// The library's file name and its one export, `WEXCacheGetModule`.
inline constexpr char16_t kWexCacheLibrary[] = u"WEXCache.dll";
inline constexpr char kWexCacheGetModuleExport[] = "WEXCacheGetModule";
using WEXCacheGetModuleFn = win::HRESULT (*)(win::REFIID iid, void** out);

// Every operation answers an HRESULT; success is not negative.
class IWEXCacheModule : public win::IUnknown {
 public:
  // What the cache knows of the file: `*word` non-zero when it holds the file, `*status` then 1
  // (a known clean file) or 2.
  virtual win::HRESULT QueryFile(const char16_t* path, win::DWORD reserved, win::ULONG_PTR* word,
                                 win::DWORD* status) = 0;                                         // 3
  virtual win::HRESULT TouchFile(const char16_t* path, win::DWORD reserved, win::DWORD flags) = 0;  // 4
  // The file's MD5; mode 1 for files up to 3 MiB, 2 for larger ones.
  virtual win::HRESULT GetFileMd5(const char16_t* path, win::DWORD reserved, std::uint8_t md5[16], win::DWORD mode,
                                  win::DWORD reserved2, win::DWORD flags, win::DWORD reserved3) = 0;  // 5
  virtual win::HRESULT Reserved6() = 0;   // 6
  virtual win::HRESULT Reserved7() = 0;   // 7
  virtual win::HRESULT Reserved8() = 0;   // 8
  virtual win::HRESULT Reserved9() = 0;   // 9
  virtual win::HRESULT Reserved10() = 0;  // 10
  virtual win::HRESULT Reserved11() = 0;  // 11
  virtual win::HRESULT Reserved12() = 0;  // 12
  virtual win::HRESULT Reserved13() = 0;  // 13
  virtual win::HRESULT Reserved14() = 0;  // 14
  virtual win::HRESULT Reserved15() = 0;  // 15
  virtual win::HRESULT Reserved16() = 0;  // 16
  // The file's version as the engine read it: `*found` non-zero with `*version` packed as
  // major << 16 | minor << 8 | build.
  virtual win::HRESULT GetFileVersion(const char16_t* path, win::DWORD* found, win::DWORD* version) = 0;  // 17

 protected:
  ~IWEXCacheModule() = default;
};
