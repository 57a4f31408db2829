// The known-file cache: a thin wrapper over the local antivirus engine's cache library
// "WEXCache.dll" (loaded once at the engine's Init): what the engine knows of a file, its MD5, its
// version as the engine read it, and a touch. Without the library every question answers false.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "foundation/sign/wexcache_module.h"
#include "foundation/sync/singleton.h"
#include "platform/win/types.h"

class CTroJanCache : public KVUtils::CSingleton<CTroJanCache> {
 public:
  // Loads "WEXCache.dll" from the program folder and fetches its interface; idempotent. False
  // (nothing held) when the folder is unknown, or the library, its export or the interface is
  // missing.
  bool Load();
  // The engine's UnInit: releases the interface and frees the library.
  void Unload();
  bool IsLoaded() const { return module_interface_ != nullptr; }

  // `*status` 1 for a file the engine knows to be clean, 3 for its status 2, else 0; the result
  // is whether the cache answered.
  bool QueryFile(const std::u16string& path, int* status, win::ULONG_PTR* word);
  bool Touch(const std::u16string& path);
  // The file's MD5 through the cache, for files up to and beyond the digest helper's threshold.
  // False without the cache interface.
  bool GetSmallFileMd5(const std::u16string& path, std::uint8_t md5[16]);
  bool GetLargeFileMd5(const std::u16string& path, std::uint8_t md5[16]);
  // True only when the cache found the file, with its version word.
  bool GetFileVersion(const std::u16string& path, std::uint32_t* version);

 private:
  bool GetFileMd5(const std::u16string& path, std::uint8_t md5[16], win::DWORD mode);

  IWEXCacheModule* module_interface_ = nullptr;
  win::HMODULE module_ = nullptr;
  // Calls and answers of the MD5, query and version operations; nothing reads them.
  std::atomic<std::uint32_t> md5_calls_{0}, md5_answers_{0};
  std::atomic<std::uint32_t> query_calls_{0}, query_answers_{0};
  std::atomic<std::uint32_t> version_calls_{0}, version_answers_{0};
};
