#include "scan/wex_sign_maker.h"

#include "foundation/codec/data_pack.h"

namespace {

// The older interface answers 15 entries indexed by tag; they are written in this order.
constexpr int kOlderVisitOrder[15] = {0, 1, 3, 7, 4, 14, 5, 6, 9, 2, 8, 10, 11, 12, 13};

bool Failed(win::HRESULT hr) { return hr < 0; }

void PutEntry(std::uint8_t* blob, std::uint32_t written, std::uint32_t tag, std::uint32_t value) {
  std::uint8_t* at = blob + 1 + 5 * written;
  at[0] = static_cast<std::uint8_t>(tag);
  PutBigEndian32(at + 1, value);
}

}  // namespace

void CWexSignMaker::Attach(IWexEngineOld* older, IWexEngineNew* newer) {
  Detach();
  if (older != nullptr) older->AddRef();
  if (newer != nullptr) newer->AddRef();
  older_ = older;
  newer_ = newer;
  loaded_ = 1;
}

void CWexSignMaker::Detach() {
  loaded_ = 0;
  library_path_.clear();
  if (older_ != nullptr) older_->Release();
  if (newer_ != nullptr) newer_->Release();
  older_ = nullptr;
  newer_ = nullptr;
  library_ = nullptr;
}

std::uint32_t CWexSignMaker::PackEngineTags(const char16_t* path, std::uint8_t blob[kBlobSize]) {
  if (loaded_ == 0) return kNoEngine;
  std::uint32_t written = 0;
  if (newer_ != nullptr) {
    std::uint32_t count = 0;
    if (Failed(newer_->QueryTags(path, nullptr, &count)) || count < 1 || count > kMaxTags) return kCountFailed;
    std::array<WexTagEntry, kMaxTags> entries{};
    std::uint32_t asked = kMaxTags;
    if (Failed(newer_->QueryTags(path, entries.data(), &asked))) return kEntriesFailed;
    for (std::uint32_t i = 0; i < count; ++i) {
      if (entries[i].present != 0) PutEntry(blob, written++, entries[i].tag, entries[i].value);
    }
  } else if (older_ != nullptr) {
    std::array<WexTagEntry, 15> entries{};
    if (Failed(older_->QueryTags(path, 0, 14, entries.data(), 15))) return kEntriesFailed;
    for (int index : kOlderVisitOrder) {
      const WexTagEntry& e = entries[static_cast<std::size_t>(index)];
      if (e.present != 0 && e.tag < 15) PutEntry(blob, written++, e.tag, e.value);
    }
  }
  blob[0] = static_cast<std::uint8_t>(written);
  return written;
}
