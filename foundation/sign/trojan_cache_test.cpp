// The known-file cache over the WEXCache stand-in: loading (missing, refusing, idempotent), the
// statuses of what the engine knows, the version word, and every answer false once unloaded.
#include "foundation/sign/trojan_cache.h"

#include <gtest/gtest.h>

#include "foundation/sign/md5_hlp.h"
#include "foundation/sign/sign_test_support.h"
#include "platform/win/modules.h"

namespace {

using sign_testing::SignTest;

TEST_F(SignTest, LoadIsIdempotentAndAMissingOrRefusingLibraryLeavesNothingHeld) {
  CTroJanCache* cache = CTroJanCache::Instance();
  wexcache::SetFailing(false, true);
  EXPECT_FALSE(cache->Load());
  EXPECT_FALSE(cache->IsLoaded());
  EXPECT_EQ(wexcache::LiveInterfaces(), 0);
  wexcache::SetFailing(false, false);
  EXPECT_TRUE(cache->Load());
  EXPECT_TRUE(cache->Load());
  EXPECT_EQ(wexcache::LiveInterfaces(), 1);
  cache->Unload();
  EXPECT_EQ(wexcache::LiveInterfaces(), 0);
  machine_->modules().Unregister(u"WEXCache.dll");
  EXPECT_FALSE(cache->Load());
  int status = 7;
  win::ULONG_PTR word = 0;
  EXPECT_FALSE(cache->QueryFile(u"C:\\Fixtures\\signed32.exe", &status, &word));
  EXPECT_EQ(status, 0);
  EXPECT_FALSE(cache->Touch(u"C:\\Fixtures\\signed32.exe"));
  std::uint32_t version = 0;
  EXPECT_FALSE(cache->GetFileVersion(u"C:\\Fixtures\\signed32.exe", &version));
}

TEST_F(SignTest, QueryFileTellsKnownFilesByContent) {
  CTroJanCache* cache = CTroJanCache::Instance();
  ASSERT_TRUE(cache->Load());
  char16_t hex[33] = {};
  ASSERT_NE(GetFileMD5HexLower(u"C:\\Fixtures\\signed32.exe", hex), 0);
  const std::string md5(hex, hex + 32);
  struct Case {
    std::uint32_t known;
    int status;
    win::ULONG_PTR word;
  } cases[] = {{1, 1, 1}, {2, 3, 1}, {0, 0, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.known);
    wexcache::SetKnownFile(*machine_, md5, c.known);
    int status = 9;
    win::ULONG_PTR word = 9;
    // A cache that answers but holds nothing: true with status 0.
    EXPECT_TRUE(cache->QueryFile(u"C:\\Fixtures\\signed32.exe", &status, &word));
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(word, c.word);
  }
  wexcache::SetFailing(true, false);
  int status = 9;
  win::ULONG_PTR word = 0;
  EXPECT_FALSE(cache->QueryFile(u"C:\\Fixtures\\signed32.exe", &status, &word));
  EXPECT_EQ(status, 0);
  EXPECT_FALSE(cache->Touch(u"C:\\Fixtures\\signed32.exe"));
}

TEST_F(SignTest, GetFileVersionPacksMajorMinorAndBuild) {
  CTroJanCache* cache = CTroJanCache::Instance();
  ASSERT_TRUE(cache->Load());
  std::uint32_t version = 0;
  EXPECT_TRUE(cache->GetFileVersion(u"C:\\Fixtures\\signed32.exe", &version));
  EXPECT_EQ(version, (2u << 16) | (5u << 8) | 7u);
  EXPECT_TRUE(cache->Touch(u"C:\\Fixtures\\signed32.exe"));
  // A file without version information is not found.
  tessel_testing::WriteBytes(u"C:\\plain.txt", {'x'});
  EXPECT_FALSE(cache->GetFileVersion(u"C:\\plain.txt", &version));
}

}  // namespace
