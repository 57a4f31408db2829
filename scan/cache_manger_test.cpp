// The attribute cache: first values kept, version maps replaced only by non-empty ones, key -1
// never stored, records dropped by RemoveObject and Close, and eight threads sharing it.
#include "scan/cache_manger.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace {

using namespace file_attr_flags;

TEST(AttributeCache, EachKindKeepsItsFirstValueAndAnswersItsFlag) {
  CCacheManger cache;
  std::uint8_t md5a[16] = {1}, md5b[16] = {2}, tags[151] = {7};
  std::u16string catalog = u"Kelmory", embedded = u"Kelmory Software", path = u"C:\\a.exe";
  std::u16string other = u"other";
  std::int32_t kind = 5, other_kind = 9;
  std::uint8_t other_tags[151] = {8};
  struct Case {
    std::uint32_t kind;
    std::uint32_t flag;
    FileAttrRequest first, second;
  };
  auto req = [](std::uint32_t k) {
    FileAttrRequest q;
    q.kind = k;
    return q;
  };
  std::vector<Case> cases;
  {
    Case c{kAttrMd5, kMd5, req(kAttrMd5), req(kAttrMd5)};
    c.first.md5 = md5a;
    c.second.md5 = md5b;
    cases.push_back(c);
  }
  {
    Case c{kAttrCatalogSigner, kCatalogSigner, req(kAttrCatalogSigner), req(kAttrCatalogSigner)};
    c.first.catalog_signer = &catalog;
    c.second.catalog_signer = &other;
    cases.push_back(c);
  }
  {
    Case c{kAttrEngineTags, kEngineTags, req(kAttrEngineTags), req(kAttrEngineTags)};
    c.first.engine_tags = tags;
    c.second.engine_tags = other_tags;
    cases.push_back(c);
  }
  {
    Case c{kAttrObjectPath, kObjectPath, req(kAttrObjectPath), req(kAttrObjectPath)};
    c.first.object_path = &path;
    c.second.object_path = &other;
    cases.push_back(c);
  }
  {
    Case c{kAttrFileKind, kFileKind, req(kAttrFileKind), req(kAttrFileKind)};
    c.first.file_kind = &kind;
    c.second.file_kind = &other_kind;
    cases.push_back(c);
  }
  {
    Case c{kAttrEmbeddedSigner, kEmbeddedSigner, req(kAttrEmbeddedSigner), req(kAttrEmbeddedSigner)};
    c.first.embedded_signer = &embedded;
    c.second.embedded_signer = &other;
    cases.push_back(c);
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    const std::uint32_t key = 100 + c.kind;
    std::uint8_t bytes[151] = {};
    std::u16string text;
    std::int32_t number = 0;
    FileAttrRequest out = req(c.kind);
    out.md5 = out.engine_tags = bytes;
    out.catalog_signer = out.object_path = out.embedded_signer = &text;
    out.file_kind = &number;
    EXPECT_EQ(cache.GetAttribute(key, out), 0u);
    cache.SetAttribute(key, c.first);
    cache.SetAttribute(key, c.second);
    EXPECT_EQ(cache.GetAttribute(key, out), c.flag);
  }
  std::uint8_t got[16] = {};
  EXPECT_EQ(cache.GetMd5(101, got), kMd5);
  EXPECT_EQ(got[0], 1);
  std::u16string s;
  EXPECT_EQ(cache.GetCatalogSigner(102, &s), kCatalogSigner);
  EXPECT_EQ(s, u"Kelmory");
  EXPECT_EQ(cache.GetObjectPath(104, &s), kObjectPath);
  EXPECT_EQ(s, u"C:\\a.exe");
  std::int32_t k = 0;
  EXPECT_EQ(cache.GetFileKind(105, &k), kFileKind);
  EXPECT_EQ(k, 5);
}

TEST(AttributeCache, VersionMapsAndOddKindsAndTheNoKey) {
  CCacheManger cache;
  VersionMap out{{u"stale", u"x"}};
  EXPECT_EQ(cache.GetVersionInfo(7, &out), 0u);
  cache.SetVersionInfo(7, {});
  EXPECT_EQ(cache.GetVersionInfo(7, &out), 0u);
  cache.SetVersionInfo(7, {{u"CompanyName", u"Kelmory"}});
  cache.SetVersionInfo(7, {{u"ProductName", u"Tool"}});
  cache.SetVersionInfo(7, {});
  EXPECT_EQ(cache.GetVersionInfo(7, &out), 1u);
  EXPECT_EQ(out, (VersionMap{{u"ProductName", u"Tool"}}));

  // A kind outside 1 to 7 leaves an empty record: nothing is set, the file kind reads 0.
  FileAttrRequest odd;
  odd.kind = 8;
  cache.SetAttribute(8, odd);
  std::int32_t kind = 42;
  EXPECT_EQ(cache.GetFileKind(8, &kind), 0u);
  EXPECT_EQ(cache.GetAttribute(8, odd), 0u);

  std::uint8_t md5[16] = {9};
  cache.SetMd5(CCacheManger::kNoKey, md5);
  EXPECT_EQ(cache.GetMd5(CCacheManger::kNoKey, md5), 0u);
  cache.RemoveObject(CCacheManger::kNoKey);
}

TEST(AttributeCache, RemoveObjectAndCloseDropRecords) {
  CCacheManger cache;
  std::uint8_t md5[16] = {3};
  cache.SetMd5(1, md5);
  cache.SetMd5(2, md5);
  cache.RemoveObject(1);
  EXPECT_EQ(cache.GetMd5(1, md5), 0u);
  EXPECT_EQ(cache.GetMd5(2, md5), kMd5);
  cache.Close();
  EXPECT_EQ(cache.GetMd5(2, md5), 0u);
  // A removed key starts afresh: the new value is taken.
  std::uint8_t other[16] = {4};
  cache.SetMd5(1, other);
  std::uint8_t got[16] = {};
  cache.GetMd5(1, got);
  EXPECT_EQ(got[0], 4);
}

TEST(AttributeCache, EightThreadsShareItWithoutLosingAValue) {
  CCacheManger cache;
  constexpr int kThreads = 8;
  constexpr std::uint32_t kKeys = 64;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&cache, t] {
      for (int round = 0; round < 200; ++round) {
        for (std::uint32_t key = 0; key < kKeys; ++key) {
          std::uint8_t md5[16] = {static_cast<std::uint8_t>(key)};
          cache.SetMd5(key, md5);
          std::uint8_t got[16] = {};
          ASSERT_EQ(cache.GetMd5(key, got), kMd5);
          ASSERT_EQ(got[0], static_cast<std::uint8_t>(key));
          VersionMap map{{u"n", std::u16string(1, static_cast<char16_t>(u'a' + t))}};
          cache.SetVersionInfo(key, map);
          VersionMap seen;
          ASSERT_EQ(cache.GetVersionInfo(key, &seen), 1u);
          ASSERT_EQ(seen.size(), 1u);
          // Records come and go beside the shared ones (a process exiting).
          const std::uint32_t own = 1000 + static_cast<std::uint32_t>(t);
          cache.SetMd5(own, md5);
          cache.RemoveObject(own);
        }
      }
    });
  }
  for (auto& th : threads) th.join();
}

}  // namespace
