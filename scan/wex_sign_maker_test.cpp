#include "scan/wex_sign_maker.h"

#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/sync/com_unknown.h"

namespace {

template <class I>
class FakeEngine : public TCOMIUnknown<I> {
 public:
  win::HRESULT QueryInterface(const win::IID&, void** out) override {
    *out = nullptr;
    return win::E_NOINTERFACE;
  }
  long Refs() const { return this->RefCount(); }
};

class OlderEngine : public FakeEngine<IWexEngineOld> {
 public:
  win::HRESULT QueryTags(const char16_t*, std::uint32_t reserved, std::uint32_t max_tag, WexTagEntry* entries,
                         std::uint32_t count) override {
    if (fail || reserved != 0 || max_tag != 14 || count != 15) return win::E_FAIL;
    for (std::uint32_t i = 0; i < count; ++i) entries[i] = {i, 1, 0x01020300u + i};
    entries[2].present = 0;
    return win::S_OK;
  }
  bool fail = false;
};

class NewerEngine : public FakeEngine<IWexEngineNew> {
 public:
  win::HRESULT Unused3() override { return win::E_NOTIMPL; }
  win::HRESULT QueryTags(const char16_t*, WexTagEntry* entries, std::uint32_t* count) override {
    if (entries == nullptr) {
      *count = reported;
      return count_fails ? win::E_FAIL : win::S_OK;
    }
    if (entries_fail || *count != 30) return win::E_FAIL;
    for (std::uint32_t i = 0; i < 30; ++i) entries[i] = {200 + i, i != 1, 10 * i};
    return win::S_OK;
  }
  std::uint32_t reported = 3;
  bool count_fails = false;
  bool entries_fail = false;
};

struct Blob {
  std::uint8_t bytes[151];
  Blob() { std::memset(bytes, 0xEE, sizeof bytes); }
};

TEST(WexSignMaker, OlderInterfaceVisitsItsFixedOrder) {
  auto* older = new OlderEngine;
  CWexSignMaker maker;
  maker.Attach(older, nullptr);
  Blob blob;
  ASSERT_EQ(maker.PackEngineTags(u"C:\\a.exe", blob.bytes), 14u);  // index 2 is absent
  EXPECT_EQ(blob.bytes[0], 14);
  const int order[] = {0, 1, 3, 7, 4, 14, 5, 6, 9, 8, 10, 11, 12, 13};
  for (int n = 0; n < 14; ++n) {
    const std::uint8_t* entry = blob.bytes + 1 + 5 * n;
    EXPECT_EQ(entry[0], order[n]) << n;
    EXPECT_EQ(entry[4], 0x00 + order[n]) << n;
    EXPECT_EQ(entry[1], 0x01) << n;  // big-endian value
  }
  EXPECT_EQ(blob.bytes[1 + 5 * 14], 0xEE);  // bytes after the last entry are left alone

  older->fail = true;
  Blob untouched;
  EXPECT_EQ(maker.PackEngineTags(u"C:\\a.exe", untouched.bytes), CWexSignMaker::kEntriesFailed);
  EXPECT_EQ(untouched.bytes[0], 0xEE);
  EXPECT_EQ(older->Refs(), 2);
  maker.Detach();
  EXPECT_EQ(older->Refs(), 1);
  older->Release();
}

TEST(WexSignMaker, NewerInterfaceIsPreferredAndItsCountIsChecked) {
  struct Case {
    const char* what;
    std::uint32_t reported;
    bool count_fails, entries_fail;
    std::uint32_t result;
  } cases[] = {
      {"three reported, the second absent", 3, false, false, 2},
      {"thirty", 30, false, false, 29},
      {"thirty-one", 31, false, false, CWexSignMaker::kCountFailed},
      {"none", 0, false, false, CWexSignMaker::kCountFailed},
      {"count query fails", 3, true, false, CWexSignMaker::kCountFailed},
      {"entry query fails", 3, false, true, CWexSignMaker::kEntriesFailed},
  };
  for (const Case& c : cases) {
    auto* older = new OlderEngine;
    auto* newer = new NewerEngine;
    newer->reported = c.reported;
    newer->count_fails = c.count_fails;
    newer->entries_fail = c.entries_fail;
    CWexSignMaker maker;
    maker.Attach(older, newer);
    Blob blob;
    EXPECT_EQ(maker.PackEngineTags(u"C:\\b.dll", blob.bytes), c.result) << c.what;
    if (c.result >= 0xE0000000u) {
      EXPECT_EQ(blob.bytes[0], 0xEE) << c.what;
    } else {
      EXPECT_EQ(blob.bytes[0], c.result) << c.what;
      EXPECT_EQ(blob.bytes[1], 200) << c.what;
      EXPECT_EQ(blob.bytes[6], 202) << c.what;
      EXPECT_EQ(blob.bytes[10], 20) << c.what;
    }
    maker.Detach();
    older->Release();
    newer->Release();
  }

  CWexSignMaker unloaded;
  Blob blob;
  EXPECT_EQ(unloaded.PackEngineTags(u"C:\\b.dll", blob.bytes), CWexSignMaker::kNoEngine);
  unloaded.Attach(nullptr, nullptr);
  EXPECT_EQ(unloaded.PackEngineTags(u"C:\\b.dll", blob.bytes), 0u);
  EXPECT_EQ(blob.bytes[0], 0);
}

}  // namespace
