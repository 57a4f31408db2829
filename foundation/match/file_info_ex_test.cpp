/*
 * Checks attribute lookup and matching against an in-memory object, so the outcome depends on the
 * values a test sets and not on real files. The lookup tests call GetAttribute directly and look
 * at the appended bytes, the return value and which producer was asked. The match tests go through
 * MatchAttribute, which fetches the same bytes and then compares them as a size range or a
 * wildcard pattern. A new object is built for each test or table row, so query counts start at
 * zero and changed values do not leak into the next one.
 */
#include "foundation/match/file_info_ex.h"

#include <cstring>
#include <map>
#include <string>

#include <gtest/gtest.h>

#include "foundation/match/file_attribute_source.h"

namespace {

// An object whose attributes are set by the test; it counts the digest, signer and engine
// queries so that the tests see which producer a name selected.
class FakeObject final : public IFileAttributeSource {
 public:
  bool digest_valid = true;
  std::uint8_t digest[16] = {0x41, 0x00, 0x42, 0x00, 0x43, 0x00, 0x44, 0x00,
                             0x45, 0x00, 0x46, 0x00, 0x47, 0x00, 0x48, 0x00};
  std::u16string signer = u"Kelmory Software";
  std::u16string engine_version = u"5.1.2";
  // Keys are looked up exactly as written, unlike the case-insensitive special names, so a test
  // that asks for another spelling has to add that spelling.
  std::map<std::u16string, std::u16string> attributes{{u"FileSize", u"150"}, {u"FilePath", u"C:\\a\\b.exe"}};
  int digest_queries = 0;
  int signer_queries = 0;
  int engine_queries = 0;
  // Keeps the name as it reached the general lookup, which shows whether GetAttribute passed it on
  // unchanged.
  std::u16string last_name;

  // The count rises before the validity check, so a failed digest request is still seen as a
  // query.
  bool GetDigest(std::uint8_t out[16]) override {
    ++digest_queries;
    if (!digest_valid) return false;
    std::memcpy(out, digest, 16);
    return true;
  }
  std::u16string GetSignerText() override {
    ++signer_queries;
    return signer;
  }
  std::u16string GetEngineVersionText() override {
    ++engine_queries;
    return engine_version;
  }
  std::u16string GetAttributeText(const std::u16string& name) override {
    last_name = name;
    auto it = attributes.find(name);
    return it == attributes.end() ? std::u16string() : it->second;
  }
};

// Expected form of an appended text: low byte first, with the added NUL giving two closing zero
// bytes, so "ab" becomes 61 00 62 00 00 00.
std::string Utf16Bytes(const std::u16string& text) {
  std::string out;
  for (char16_t c : text + u'\0') {
    out.push_back(static_cast<char>(c & 0xFF));
    out.push_back(static_cast<char>(c >> 8));
  }
  return out;
}

// Selection compares over the requested name's length, so "FileM" and "fileext" are enough to pick
// a special value. "FileMD5X" is longer than "FileMD5" and falls through to the general lookup, as
// does "FileSize", which differs from "FileSign" at the seventh character.
TEST(FileInfoExGetAttribute, SpecialNamesSelectTheirProducers) {
  struct Case {
    const char16_t* name;
    int digest, signer, engine;
  } cases[] = {
      {u"filemd5", 1, 0, 0},         {u"FileM", 1, 0, 0},          {u"FILESIGN", 0, 1, 0},
      {u"FileExtProperty", 0, 0, 1}, {u"fileext", 0, 0, 1},        {u"FileSize", 0, 0, 0},
      {u"FileMD5X", 0, 0, 0},        {u"FilePath", 0, 0, 0},
  };
  for (const Case& c : cases) {
    FakeObject object;
    CFileInfoEx info;
    std::string bytes;
    // The result is not checked, because "FileMD5X" has no value here and gives 0; the counters
    // alone tell which producer was chosen.
    info.GetAttribute(&bytes, &object, nullptr, c.name);
    // The message narrows the name unit by unit, which is enough for the ASCII names in the table.
    EXPECT_EQ(object.digest_queries, c.digest) << std::string(c.name, c.name + std::char_traits<char16_t>::length(c.name));
    EXPECT_EQ(object.signer_queries, c.signer);
    EXPECT_EQ(object.engine_queries, c.engine);
  }
}

TEST(FileInfoExGetAttribute, ProducesDigestBytesAndTerminatedTexts) {
  FakeObject object;
  CFileInfoEx info;
  std::string bytes;
  ASSERT_EQ(info.GetAttribute(&bytes, &object, nullptr, u"FileMD5"), 1);
  // The digest is compared at exactly 16 bytes: unlike the texts, it gets no terminator.
  EXPECT_EQ(bytes, std::string(reinterpret_cast<const char*>(object.digest), 16));

  bytes.clear();
  ASSERT_EQ(info.GetAttribute(&bytes, &object, nullptr, u"FileSign"), 1);
  EXPECT_EQ(bytes, Utf16Bytes(u"Kelmory Software"));

  bytes = "x";  // appended, never replaced
  ASSERT_EQ(info.GetAttribute(&bytes, &object, nullptr, u"FilePath"), 1);
  EXPECT_EQ(bytes, "x" + Utf16Bytes(u"C:\\a\\b.exe"));
  EXPECT_EQ(object.last_name, u"FilePath");
}

// Both the general and the signer path shorten their text: 259 characters and the terminator are
// 260 units, or 520 bytes, whether the source held 400 or 300.
TEST(FileInfoExGetAttribute, GeneralTextsAreCutTo259Characters) {
  FakeObject object;
  object.attributes[u"FileDescription"] = std::u16string(400, u'd');
  object.signer = std::u16string(300, u's');
  CFileInfoEx info;
  std::string bytes;
  ASSERT_EQ(info.GetAttribute(&bytes, &object, nullptr, u"FileDescription"), 1);
  EXPECT_EQ(bytes.size(), (259u + 1u) * 2u);
  bytes.clear();
  ASSERT_EQ(info.GetAttribute(&bytes, &object, nullptr, u"FileSign"), 1);
  EXPECT_EQ(bytes.size(), (259u + 1u) * 2u);
}

TEST(FileInfoExGetAttribute, NothingForMissingNameObjectOrValue) {
  FakeObject object;
  CFileInfoEx info;
  std::string bytes;
  EXPECT_EQ(info.GetAttribute(&bytes, &object, nullptr, nullptr), 0);
  EXPECT_EQ(info.GetAttribute(&bytes, &object, nullptr, u""), 0);  // not taken for "FileMD5"
  // An empty name would equal the zero-length beginning of "FileMD5", so it must be turned away
  // before the special names are compared; the zero count shows that no digest was requested.
  EXPECT_EQ(object.digest_queries, 0);
  EXPECT_EQ(info.GetAttribute(&bytes, nullptr, nullptr, u"FilePath"), 0);
  EXPECT_EQ(info.GetAttribute(&bytes, &object, nullptr, u"CompanyName"), 0);  // empty value
  object.digest_valid = false;
  EXPECT_EQ(info.GetAttribute(&bytes, &object, nullptr, u"FileMD5"), 0);
  object.signer.clear();
  EXPECT_EQ(info.GetAttribute(&bytes, &object, nullptr, u"FileSign"), 0);
  // The same string went through all the failing calls, so this shows that a result of 0 leaves
  // nothing behind, not even a lone terminator.
  EXPECT_TRUE(bytes.empty());
}

// One row of the size table: the policy's range, the size as the decimal text an object would
// report, and the expected result.
struct SizeCase {
  const char16_t* rule;
  const char16_t* size;
  int expected;
};

class FileSizeMatch : public testing::TestWithParam<SizeCase> {};

TEST_P(FileSizeMatch, ComparesTheSizeWithTheRange) {
  FakeObject object;
  object.attributes[u"FileSize"] = GetParam().size;
  CFileInfoEx info;
  EXPECT_EQ(info.MatchAttribute(u"FileSize", &object, nullptr, GetParam().rule), GetParam().expected);
}

// Bounds are inclusive, and a missing upper bound is 4294967295. For "4000000000-" the size
// 5368709120 is clamped to that value and still fits. For "-" both bounds and the clamped size
// would be equal, so only the leading-dash check makes it fail. The bound 99999999999 would wrap
// to 1215752191 in 32 bits and lose the size 4000000000; saturation keeps it in range.
INSTANTIATE_TEST_SUITE_P(
    Cases, FileSizeMatch,
    testing::Values(SizeCase{u"100-200", u"100", 1}, SizeCase{u"100-200", u"200", 1},
                    SizeCase{u"100-200", u"99", 0}, SizeCase{u"100-200", u"201", 0},
                    SizeCase{u"4096", u"0", 1}, SizeCase{u"4096", u"4096", 1}, SizeCase{u"4096", u"4097", 0},
                    SizeCase{u"1000-", u"1000", 1}, SizeCase{u"1000-", u"4294967295", 1},
                    SizeCase{u"1000-", u"999", 0}, SizeCase{u" 1 0 - 2 0 ", u"15", 1},
                    // A value beginning with a dash never matches, not even the largest size.
                    SizeCase{u"-500", u"100", 0}, SizeCase{u"-", u"4294967295", 0},
                    SizeCase{u"-", u"9999999999", 0},
                    // Sizes past 2 GiB are read in 64 bits and clamped, not saturated at 2^31-1.
                    SizeCase{u"3000000000-3300000000", u"3221225472", 1},
                    SizeCase{u"4000000000-", u"5368709120", 1},
                    SizeCase{u"0-2147483647", u"3221225472", 0},
                    // Oversized bounds saturate instead of wrapping to a small number.
                    SizeCase{u"0-99999999999", u"4000000000", 1}));

TEST(FileInfoExMatch, SizeNameComparesWithoutCase) {
  FakeObject object;
  // The name is forwarded in the caller's spelling, so the value must be stored under the
  // lower-case key. Otherwise the fetch would fail and the 0 expected for "200-300" would prove
  // nothing about the range.
  object.attributes[u"filesize"] = u"150";
  CFileInfoEx info;
  EXPECT_EQ(info.MatchAttribute(u"filesize", &object, nullptr, u"100-200"), 1);
  EXPECT_EQ(info.MatchAttribute(u"filesize", &object, nullptr, u"200-300"), 0);
}

TEST(FileInfoExMatch, OtherNamesMatchTheRuleValueAsWildcardPattern) {
  FakeObject object;
  object.attributes[u"CompanyName"] = u"Kelmory Software Ltd";
  CFileInfoEx info;
  EXPECT_EQ(info.MatchAttribute(u"CompanyName", &object, nullptr, u"kelmory*"), 1);
  EXPECT_EQ(info.MatchAttribute(u"CompanyName", &object, nullptr, u"Other*"), 0);
  EXPECT_EQ(info.MatchAttribute(u"FileSign", &object, nullptr, u"*SOFTWARE"), 1);
  EXPECT_EQ(info.MatchAttribute(u"FileExtProperty", &object, nullptr, u"5.?.2"), 1);
  // The fetch fails before the pattern is tried, so even a pattern that accepts any text gives 0.
  EXPECT_EQ(info.MatchAttribute(u"ProductName", &object, nullptr, u"*"), 0);  // no such attribute
}

// The digest bytes are paired low byte first into eight units. None of these is zero, which
// matters because a zero unit would end the text early. The hexadecimal pattern has 32 literal
// characters and so cannot equal an eight-unit text.
TEST(FileInfoExMatch, DigestIsMatchedAsEightUnitsNotAsHex) {
  FakeObject object;  // bytes 41 00 42 00 ... read as the units "ABCDEFGH"
  CFileInfoEx info;
  EXPECT_EQ(info.MatchAttribute(u"FileMD5", &object, nullptr, u"abcdefgh"), 1);
  EXPECT_EQ(info.MatchAttribute(u"FileMD5", &object, nullptr, u"41004200430044004500460047004800"), 0);
}

}  // namespace
