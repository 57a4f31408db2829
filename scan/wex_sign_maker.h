// CWexSignMaker: the local engine's tag maker, which describes a file to the cloud as up to 30
// {tag, value} entries (the engine-tag blob of 151 bytes: a count byte, then 5-byte entries of
// u8 tag and u32 value big-endian). It asks one of two engine interfaces for the tags; which
// library provides them is not this system's concern: the caller hands the interfaces over.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "foundation/sync/singleton.h"
#include "platform/win/com.h"

// One entry of an engine's answer.
struct WexTagEntry {
  std::uint32_t tag = 0;
  std::uint32_t present = 0;
  std::uint32_t value = 0;
};

// The older engine interface: slot 2 releases it, slot 3 answers the tags below `max_tag` + 1
// into `count` entries indexed by tag.
class IWexEngineOld : public win::IUnknown {
 public:
  virtual win::HRESULT QueryTags(const char16_t* path, std::uint32_t reserved, std::uint32_t max_tag,
                                 WexTagEntry* entries, std::uint32_t count) = 0;  // 3
 protected:
  ~IWexEngineOld() = default;
};

// The newer engine interface: slot 2 releases it, slot 3 is not used, slot 4 answers the number
// of tags (no array) or the tags themselves (an array of `*count` entries).
class IWexEngineNew : public win::IUnknown {
 public:
  virtual win::HRESULT Unused3() = 0;                                                           // 3
  virtual win::HRESULT QueryTags(const char16_t* path, WexTagEntry* entries, std::uint32_t* count) = 0;  // 4
 protected:
  ~IWexEngineNew() = default;
};

class CWexSignMaker : public KVUtils::CSingleton<CWexSignMaker> {
 public:
  static constexpr std::uint32_t kNoEngine = 0xE0000000;
  static constexpr std::uint32_t kCountFailed = 0xE0000001;
  static constexpr std::uint32_t kEntriesFailed = 0xE0000002;
  static constexpr std::uint32_t kMaxTags = 30;
  static constexpr std::size_t kBlobSize = 151;

  CWexSignMaker() = default;
  ~CWexSignMaker() override { Detach(); }

  // Takes a reference of each interface (either may be null) and marks the maker loaded.
  void Attach(IWexEngineOld* older, IWexEngineNew* newer);
  // Loaded := 0, the path emptied, both interfaces released and forgotten.
  void Detach();

  // The number of entries written into `blob` (its first byte takes it), or kNoEngine,
  // kCountFailed (the count query failed or gave a count outside 1 to 30) or kEntriesFailed; an
  // error leaves the blob untouched. The newer interface is asked when there is one.
  std::uint32_t PackEngineTags(const char16_t* path, std::uint8_t blob[kBlobSize]);

 private:
  std::uint32_t loaded_ = 0;
  void* library_ = nullptr;  // nothing loads a library yet
  IWexEngineOld* older_ = nullptr;
  IWexEngineNew* newer_ = nullptr;
  std::u16string library_path_;
};
