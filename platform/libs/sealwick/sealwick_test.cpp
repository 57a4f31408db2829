/*
 * Exercises the crypto library from the caller's side: texts are sealed into containers, written
 * as files of a simulated machine and opened through Decrypt, and damaged containers must all fail
 * with the same error. Digests, checksums and compression are checked against known values,
 * against a second way of computing them or against the output's capacity. The file helpers act on
 * the current machine, so a ScopedMachine or SetCurrentMachine must be in place before they run.
 */
#include "platform/libs/sealwick/sealwick.h"

#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/libs/sealwick/sealed_container.h"
#include "platform/libs/sealwick/sealwick_settings.h"
#include "platform/win/files.h"
#include "platform/win/files_test_support.h"
#include "platform/win/handles.h"
#include "platform/win/last_error.h"
#include "platform/win/machine.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes BytesOf(const std::string& s) { return Bytes(s.begin(), s.end()); }

void WriteFile(const char16_t* path, const Bytes& bytes) { win_testing::WriteMachineFile(path, bytes); }

// The nonce is random, so two containers of the same text differ; tests compare the opened text,
// not container bytes.
Bytes Sealed(const std::string& text, const sealwick::Key& key = sealwick::DefaultKey()) {
  Bytes container;
  EXPECT_TRUE(sealwick::SealWithRandomNonce(BytesOf(text), key, &container));
  return container;
}

struct Decrypted {
  int result = 0;
  win::DWORD error = 0;
  std::string text;
};

// Clears the last error first, so `error` belongs to this call and not to an earlier one. The
// buffer is copied by its size, as nothing promises a terminator, and is freed only on success,
// when the caller owns it.
Decrypted DecryptFile(const char16_t* path) {
  Decrypted d;
  std::uint8_t* buffer = nullptr;
  std::uint32_t size = 0;
  win::SetLastError(0);
  d.result = Sealwick::Decrypt(path, &buffer, &size, 0);
  d.error = win::GetLastError();
  if (d.result) {
    d.text.assign(reinterpret_cast<const char*>(buffer), size);
    delete[] buffer;
  }
  return d;
}

class SealwickTest : public testing::Test {
 protected:
  win::ScopedMachine machine_;
};

TEST_F(SealwickTest, DecryptsWhatWasSealed) {
  WriteFile(u"C:\\policy.dat", Sealed("<hips-config/>"));
  const Decrypted d = DecryptFile(u"C:\\policy.dat");
  ASSERT_EQ(d.result, 1);
  EXPECT_EQ(d.text, "<hips-config/>");
}

// With n = 0 the container is 24 + 0 + 16 = 40 bytes: the tag still has to be present and correct.
TEST_F(SealwickTest, EmptyPlainTextIsAValidContainer) {
  WriteFile(u"C:\\empty.dat", Sealed(""));
  const Decrypted d = DecryptFile(u"C:\\empty.dat");
  EXPECT_EQ(d.result, 1);
  EXPECT_TRUE(d.text.empty());
}

TEST_F(SealwickTest, RefusesDamagedContainers) {
  const Bytes good = Sealed("<hips-config><system-monitor-items/></hips-config>");
  struct Case {
    const char* name;
    Bytes bytes;
  };
  std::vector<Case> cases;
  // One offset per region: 0 magic, 4 version, 10 nonce, 21 length, 30 ciphertext, the last byte
  // the tag. The text is 50 bytes, so the container is 24 + 50 + 16 = 90; flipping bit 0 of byte
  // 21 turns the length into 50 + 256 = 306, more than the file holds.
  for (std::size_t at : {std::size_t{0}, std::size_t{4}, std::size_t{10}, std::size_t{21}, std::size_t{30},
                         good.size() - 1}) {
    Bytes b = good;
    b[at] ^= 0x01;
    cases.push_back({"flipped byte", b});
  }
  cases.push_back({"truncated tag", Bytes(good.begin(), good.end() - 1)});
  cases.push_back({"header only", Bytes(good.begin(), good.begin() + 24)});
  cases.push_back({"too short for a header", Bytes(good.begin(), good.begin() + 6)});
  cases.push_back({"empty file", {}});
  Bytes trailing = good;
  // 91 bytes where the header's length accounts for 90: extra data after the tag must be refused
  // too, not ignored.
  trailing.push_back(0);
  cases.push_back({"trailing byte", trailing});
  cases.push_back({"plain XML", BytesOf("<hips-config><system-monitor-items/></hips-config>")});
  Bytes huge_length = good;
  // Byte 23 is the top byte of the little-endian length, so 50 becomes 0xFF000032, nearly 4 GiB.
  // That is past both the file's end and kMaxPlainSize, and either reason must end in the same
  // error.
  huge_length[23] = 0xFF;  // a length far past the file's end
  cases.push_back({"length past the end", huge_length});
  for (const Case& c : cases) {
    WriteFile(u"C:\\bad.dat", c.bytes);
    const Decrypted d = DecryptFile(u"C:\\bad.dat");
    EXPECT_EQ(d.result, 0) << c.name;
    EXPECT_EQ(d.error, win::ERROR_INVALID_DATA) << c.name;
  }
}

TEST_F(SealwickTest, MissingFileReportsNotFound) {
  const Decrypted d = DecryptFile(u"C:\\nothing\\here.dat");
  EXPECT_EQ(d.result, 0);
  // The folder is missing as well as the file, so either error is accepted.
  EXPECT_TRUE(d.error == win::ERROR_FILE_NOT_FOUND || d.error == win::ERROR_PATH_NOT_FOUND) << d.error;
}

TEST_F(SealwickTest, RejectsBadArguments) {
  std::uint8_t* buffer = nullptr;
  std::uint32_t size = 0;
  EXPECT_EQ(Sealwick::Decrypt(nullptr, &buffer, &size, 0), 0);
  EXPECT_EQ(Sealwick::Decrypt(u"C:\\x", nullptr, &size, 0), 0);
  WriteFile(u"C:\\ok.dat", Sealed("x"));
  // The container is a good one, so only the non-zero flags can cause the refusal.
  EXPECT_EQ(Sealwick::Decrypt(u"C:\\ok.dat", &buffer, &size, 1), 0);
  EXPECT_EQ(win::GetLastError(), win::ERROR_INVALID_PARAMETER);
}

// The profile's "settings" section names the key; a malformed one opens nothing.
TEST(SealwickProfile, ReadsTheKeySetting) {
  // The random suffix keeps test runs on the same host out of each other's folder.
  const auto dir = std::filesystem::temp_directory_path() / ("sealwick_profile_" + std::to_string(std::random_device{}()));
  std::filesystem::create_directories(dir / "c");
  sealwick::Key key{};
  key[31] = 7;
  for (const auto& [setting, opens_with_key] : {std::pair{sealwick::KeyToHex(key), true},
                                                std::pair{std::string("not-hex"), false}}) {
    {
      // The temporary stream is closed at the end of this statement, so the profile is completely
      // written before Load reads it.
      std::ofstream(dir / "machine.json") << nlohmann::json{{"settings", {{"sealwick_key", setting}}}}.dump();
    }
    std::string error;
    auto m = win::Machine::Load(dir, &error);
    ASSERT_TRUE(m) << error;
    win::Machine* prev = win::SetCurrentMachine(m.get());
    WriteFile(u"C:\\k.dat", Sealed("k", key));
    // Sealed with the default key, which must fail in both passes: a valid setting replaces that
    // key, and a malformed one must not fall back to it.
    WriteFile(u"C:\\d.dat", Sealed("d"));
    EXPECT_EQ(DecryptFile(u"C:\\k.dat").result, opens_with_key ? 1 : 0) << setting;
    EXPECT_EQ(DecryptFile(u"C:\\d.dat").result, 0) << setting;  // the default key no longer opens
    // Restored before `m` is destroyed at the end of the pass, so the current machine never points
    // at a dead object.
    win::SetCurrentMachine(prev);
  }
  std::filesystem::remove_all(dir);
}

TEST_F(SealwickTest, RecordsFileCalls) {
  WriteFile(u"C:\\r.dat", Sealed("r"));
  // The record is process-wide and may hold calls of earlier tests; without this the count of 2
  // below would depend on test order.
  sealwick::ClearRecordedCalls();
  DecryptFile(u"C:\\r.dat");
  std::uint8_t digest[16];
  Sealwick::KVGetFileMD5W(u"C:\\missing.bin", digest);
  const auto calls = sealwick::RecordedCalls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].operation, "Decrypt");
  EXPECT_EQ(calls[0].path, u"C:\\r.dat");
  EXPECT_EQ(calls[0].result, 1);
  EXPECT_EQ(calls[1].operation, "KVGetFileMD5W");
  // A failed call is recorded as well, with its result 0.
  EXPECT_EQ(calls[1].result, 0);
}

// High nibble first, the usual digest notation: the byte 0x90 gives "90".
std::string Hex(const std::uint8_t* d, std::size_t n) {
  static const char k[] = "0123456789abcdef";
  std::string s;
  for (std::size_t i = 0; i < n; ++i) {
    s.push_back(k[d[i] >> 4]);
    s.push_back(k[d[i] & 15]);
  }
  return s;
}

TEST_F(SealwickTest, Md5OfBuffersAndFiles) {
  std::uint8_t digest[16];
  ASSERT_EQ(Sealwick::KVGetBufferMD5("abc", 3, digest), 1);
  EXPECT_EQ(Hex(digest, 16), "900150983cd24fb0d6963f7d28e17f72");
  // Null data is accepted only with size 0, which gives the well-known digest of empty input; the
  // same null with size 1 is refused below.
  ASSERT_EQ(Sealwick::KVGetBufferMD5(nullptr, 0, digest), 1);
  EXPECT_EQ(Hex(digest, 16), "d41d8cd98f00b204e9800998ecf8427e");
  EXPECT_EQ(Sealwick::KVGetBufferMD5(nullptr, 1, digest), 0);

  // Larger than one read chunk, so the file is hashed in pieces.
  Bytes big(200000);
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<std::uint8_t>(i * 7);
  WriteFile(u"C:\\big.bin", big);
  std::uint8_t from_buffer[16];
  ASSERT_EQ(Sealwick::KVGetBufferMD5(big.data(), static_cast<std::uint32_t>(big.size()), from_buffer), 1);
  ASSERT_EQ(Sealwick::KVGetFileMD5W(u"C:\\big.bin", digest), 1);
  EXPECT_EQ(std::memcmp(digest, from_buffer, 16), 0);

  // The non-zero first byte is a marker: a failed call that cleared or filled the digest would
  // most likely change it.
  std::uint8_t untouched[16] = {9};
  EXPECT_EQ(Sealwick::KVGetFileMD5W(u"C:\\missing.bin", untouched), 0);
  EXPECT_EQ(untouched[0], 9);
}

TEST(SealwickBuffers, Crc32FollowsZlib) {
  // 0xCBF43926 is the standard check value of CRC-32 for these nine digits.
  EXPECT_EQ(Sealwick::KVCRC32("123456789", 9, 0), 0xCBF43926u);
  // Continuing from a seed equals one pass over the whole.
  EXPECT_EQ(Sealwick::KVCRC32("6789", 4, Sealwick::KVCRC32("12345", 5, 0)), 0xCBF43926u);
  EXPECT_EQ(Sealwick::KVCRC32(nullptr, 0, 0), 0u);
}

TEST(SealwickBuffers, CompressFitsTheOutputOrFails) {
  const std::string text(1000, 'a');
  std::vector<std::uint8_t> out(text.size());
  std::uint32_t size = static_cast<std::uint32_t>(out.size());
  ASSERT_EQ(Sealwick::Compress(text.data(), static_cast<std::uint32_t>(text.size()), out.data(), &size), 1);
  EXPECT_LT(size, text.size());
  // The size is capacity on entry and length on return, so this call gets its own variable. Four
  // bytes cannot hold any zlib stream, whose header and checksum alone take 2 + 4 = 6.
  std::uint32_t tiny = 4;
  EXPECT_EQ(Sealwick::Compress(text.data(), static_cast<std::uint32_t>(text.size()), out.data(), &tiny), 0);
}

TEST(SealedContainer, KeyHexRoundTrip) {
  sealwick::Key key;
  ASSERT_TRUE(sealwick::KeyFromHex(sealwick::KeyToHex(sealwick::DefaultKey()), &key));
  EXPECT_EQ(key, sealwick::DefaultKey());
  // The first text has valid digits but the wrong length, the second the right length but no valid
  // digit, so each check is tested alone.
  EXPECT_FALSE(sealwick::KeyFromHex("00", &key));
  EXPECT_FALSE(sealwick::KeyFromHex(std::string(64, 'g'), &key));
}

}  // namespace
