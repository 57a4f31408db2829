#include "scan/file_info_db.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "engine/feature_switches.h"
#include "platform/libs/tessel/path_helper.h"
#include "platform/win/files.h"
#include "platform/win/machine.h"

namespace {

using namespace file_info;
using Bytes = std::vector<std::uint8_t>;

// A machine with the application-data folder's "Varnholt\" and switch 8886 on (or off).
class FileInfoDbTest : public testing::Test {
 protected:
  void SetUp() override {
    folder_ = std::u16string(fshelper::PathHelper::GetAppDataFolder()) + u"Varnholt";
    for (std::size_t cut = folder_.find(u'\\', 3); cut != std::u16string::npos; cut = folder_.find(u'\\', cut + 1)) {
      win::CreateDirectoryW(folder_.substr(0, cut).c_str(), nullptr);
    }
    win::CreateDirectoryW(folder_.c_str(), nullptr);
    SetSwitch(true);
  }
  void TearDown() override { g_feature_switch_words[0].store(0); }

  static void SetSwitch(bool on) { g_feature_switch_words[0].store(on ? kFileInfoCacheSwitchBit : 0); }
  std::u16string DbPath() const { return folder_ + u"\\FileInfo.db"; }
  std::filesystem::path HostPath() const { return win::HostPathOf(DbPath()).value(); }

  // The file's bytes as the host sees them (the index is mapped shared, so this is live).
  Bytes Raw() const {
    std::ifstream in(HostPath(), std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
  }
  void WriteRaw(const Bytes& bytes) const {
    std::ofstream out(HostPath(), std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
  FileInfoDbEntry EntryOf(std::uint32_t i) const { return DecodeEntry(Raw().data() + i * kEntryBytes); }
  // `units` UTF-16 units of entry i's slot from `offset`.
  std::u16string SlotText(std::uint32_t i, std::uint32_t offset, std::uint32_t units) const {
    const Bytes raw = Raw();
    std::u16string text;
    for (std::uint32_t u = 0; u < units; ++u) {
      const std::size_t at = SlotOffset(i) + 2 * (offset + u);
      text += static_cast<char16_t>(raw[at] | raw[at + 1] << 8);
    }
    return text;
  }
  // A blank file with `entries` at their indexes and, for each, `text` at the start of its slot.
  static Bytes Fixture(const std::vector<std::pair<std::uint32_t, FileInfoDbEntry>>& entries,
                       const std::u16string& text = u"") {
    Bytes bytes(kFileBytes, 0);
    for (const auto& [i, e] : entries) {
      EncodeEntry(e, bytes.data() + i * kEntryBytes);
      for (std::size_t u = 0; u < text.size(); ++u) {
        bytes[SlotOffset(i) + 2 * u] = static_cast<std::uint8_t>(text[u]);
        bytes[SlotOffset(i) + 2 * u + 1] = static_cast<std::uint8_t>(text[u] >> 8);
      }
    }
    return bytes;
  }

  win::ScopedMachine machine_;
  std::u16string folder_;
};

FileInfoDbEntry Entry(std::uint32_t key, std::uint8_t age, std::uint16_t hits, std::uint8_t flags = kSignerPresent,
                      std::uint8_t signer_length = 4) {
  FileInfoDbEntry e;
  e.key = key;
  e.age = age;
  e.hits = hits;
  e.flags = flags;
  e.signer_length = signer_length;
  return e;
}

const std::u16string kApp = u"C:\\Tools\\App.exe";

TEST_F(FileInfoDbTest, EntryCodecIsTwelveLittleEndianBytes) {
  FileInfoDbEntry e;
  e.key = 0x11223344;
  e.hits = 0xA0B0;
  e.age = 7;
  e.flags = 3;
  e.signer_offset = 0;
  e.signer_length = 9;
  e.version_offset = 9;
  e.version_length = 30;
  std::uint8_t bytes[kEntryBytes] = {};
  EncodeEntry(e, bytes);
  const std::uint8_t expected[kEntryBytes] = {0x44, 0x33, 0x22, 0x11, 0xB0, 0xA0, 7, 3, 0, 9, 9, 30};
  EXPECT_EQ(std::memcmp(bytes, expected, kEntryBytes), 0);
  const FileInfoDbEntry back = DecodeEntry(bytes);
  EXPECT_EQ(back.key, e.key);
  EXPECT_EQ(back.hits, e.hits);
  EXPECT_EQ(back.version_length, 30);
  EXPECT_EQ(SlotOffset(0), kFileBytes - 512);
  EXPECT_EQ(SlotOffset(8191), kIndexBytes);
  // The key folds A to Z only, then takes the CRC-32 of the UTF-16LE bytes.
  EXPECT_EQ(KeyOf(u"C:\\A.EXE"), KeyOf(u"c:\\a.exe"));
  EXPECT_NE(KeyOf(u"\u00C4"), KeyOf(u"\u00E4"));
  EXPECT_EQ(KeyOf(u"A"), 0x3D3F4819u);  // CRC-32 of 61 00
  // The counters stop at their largest value.
  EXPECT_EQ(AddHit(0xFFFE), 0xFFFF);
  EXPECT_EQ(AddHit(0xFFFF), 0xFFFF);
  EXPECT_EQ(AddAge(254), 255);
  EXPECT_EQ(AddAge(255), 255);
}

TEST_F(FileInfoDbTest, OpenMakesTheFileItsExactSizeKeepingItsFirstBytes) {
  const struct {
    const char* name;
    std::size_t size;  // SIZE_MAX: no file
  } cases[] = {{"missing", SIZE_MAX}, {"short", 10}, {"long", kFileBytes + 100}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    win::DeleteFileW(DbPath().c_str());
    if (c.size != SIZE_MAX) {
      Bytes start(c.size, 0);
      start[4] = 0xAB;  // the hits of a free first entry
      WriteRaw(start);
    }
    FileInfoDb db;
    ASSERT_EQ(db.Open(), 1);
    EXPECT_EQ(db.path(), DbPath());
    const Bytes raw = Raw();
    EXPECT_EQ(raw.size(), 4292608u);
    EXPECT_EQ(raw[4], c.size == SIZE_MAX ? 0 : 0xAB);
    EXPECT_EQ(std::count(raw.begin() + 5, raw.end(), 0), static_cast<std::ptrdiff_t>(raw.size() - 5));
    db.Close();
    EXPECT_FALSE(db.is_open());
  }
}

TEST_F(FileInfoDbTest, BothStoreOrdersShareOneSlot) {
  const std::u16string signer = u"Kelmory Ltd";
  const VersionMap versions = {{u"CompanyName", u"Kel"}, {u"FileVersion", u"1.2"}, {u"Other", u"x"}};
  const std::u16string version_text = std::u16string(u"\0\0Kel\0\0" u"1.2\0\0", 12);
  for (const bool signer_first : {true, false}) {
    SCOPED_TRACE(signer_first ? "signer first" : "version first");
    win::DeleteFileW(DbPath().c_str());
    FileInfoDb db;
    ASSERT_EQ(db.Open(), 1);
    if (signer_first) {
      ASSERT_TRUE(db.WriteSignerName(kApp, signer.c_str()));
      ASSERT_TRUE(db.WriteVersionInfo(kApp, versions, 0));
    } else {
      ASSERT_TRUE(db.WriteVersionInfo(kApp, versions, 0));
      ASSERT_TRUE(db.WriteSignerName(kApp, signer.c_str()));
    }
    const FileInfoDbEntry e = EntryOf(0);
    EXPECT_EQ(e.key, KeyOf(kApp));
    EXPECT_EQ(e.hits, 2);
    EXPECT_EQ(e.age, 0);
    EXPECT_EQ(e.flags, kSignerPresent | kVersionPresent);
    EXPECT_EQ(e.signer_length, signer.size());
    EXPECT_EQ(e.version_length, version_text.size());
    EXPECT_EQ(e.signer_offset, signer_first ? 0 : version_text.size());
    EXPECT_EQ(e.version_offset, signer_first ? signer.size() : 0);
    EXPECT_EQ(SlotText(0, e.signer_offset, e.signer_length), signer);
    EXPECT_EQ(SlotText(0, e.version_offset, e.version_length), version_text);

    // A second signer is refused and the first stays; the path's case does not matter.
    EXPECT_FALSE(db.WriteSignerName(u"c:\\tools\\app.EXE", u"Other"));
    char16_t buffer[259] = {};
    ASSERT_TRUE(db.ReadSignerName(u"c:\\TOOLS\\app.exe", buffer, 259));
    EXPECT_EQ(std::u16string(buffer), signer);
    EXPECT_FALSE(db.ReadSignerName(kApp, buffer, static_cast<std::uint32_t>(signer.size())));  // no room for the end
    VersionMap read = {{u"Kept", u"k"}, {u"ProductName", u"old"}};
    int no_version = 7;
    ASSERT_TRUE(db.ReadVersionInfo(kApp, &read, &no_version));
    EXPECT_EQ(no_version, 0);
    EXPECT_EQ(read, (VersionMap{{u"Kept", u"k"}, {u"ProductName", u"old"}, {u"CompanyName", u"Kel"},
                                {u"FileVersion", u"1.2"}}));
    EXPECT_EQ(EntryOf(0).hits, 5);  // two stores, three reads
  }
}

TEST_F(FileInfoDbTest, EmptyAndAbsentValues) {
  FileInfoDb db;
  ASSERT_EQ(db.Open(), 1);
  const std::u16string all_absent = u"C:\\a.exe";
  const std::u16string no_info = u"C:\\b.exe";
  const std::u16string unsigned_file = u"C:\\c.exe";
  ASSERT_TRUE(db.WriteVersionInfo(all_absent, {{u"Comments", u"ignored"}}, 0));
  ASSERT_TRUE(db.WriteVersionInfo(no_info, {{u"ProductName", u"ignored"}}, 1));
  ASSERT_TRUE(db.WriteSignerName(unsigned_file, u""));
  EXPECT_EQ(EntryOf(0).version_length, 6);
  EXPECT_EQ(SlotText(0, 0, 6), std::u16string(6, u'\0'));
  EXPECT_EQ(EntryOf(1).version_length, 0);
  EXPECT_EQ(EntryOf(1).flags, kVersionPresent);
  EXPECT_EQ(EntryOf(2).signer_length, 0);
  EXPECT_EQ(EntryOf(2).flags, kSignerPresent);

  VersionMap map = {{u"Kept", u"k"}};
  int no_version = 5;
  ASSERT_TRUE(db.ReadVersionInfo(all_absent, &map, &no_version));
  EXPECT_EQ(map, (VersionMap{{u"Kept", u"k"}}));
  EXPECT_EQ(no_version, 0);
  ASSERT_TRUE(db.ReadVersionInfo(no_info, &map, &no_version));
  EXPECT_TRUE(map.empty());
  EXPECT_EQ(no_version, 1);
  char16_t buffer[8] = u"same";
  ASSERT_TRUE(db.ReadSignerName(unsigned_file, buffer, 8));
  EXPECT_EQ(std::u16string(buffer), u"same");  // unchanged
  EXPECT_FALSE(db.ReadSignerName(u"C:\\unknown.exe", buffer, 8));
}

TEST_F(FileInfoDbTest, TooLongTextsAndStringsThatLeaveTheSlotAreRefused) {
  FileInfoDb db;
  ASSERT_EQ(db.Open(), 1);
  EXPECT_FALSE(db.WriteSignerName(u"C:\\a.exe", std::u16string(256, u's').c_str()));
  EXPECT_FALSE(db.WriteVersionInfo(u"C:\\a.exe", {{u"ProductName", std::u16string(250, u'p')}}, 0));  // 256 units
  EXPECT_EQ(EntryOf(0).key, 0u);
  EXPECT_TRUE(db.WriteSignerName(u"C:\\a.exe", std::u16string(255, u's').c_str()));
  EXPECT_FALSE(db.WriteVersionInfo(u"C:\\a.exe", {}, 0));  // 255 + 6 > 256
  EXPECT_TRUE(db.WriteVersionInfo(u"C:\\a.exe", {}, 1));   // an empty version text still fits
  EXPECT_TRUE(db.WriteSignerName(u"C:\\b.exe", std::u16string(200, u's').c_str()));
  EXPECT_TRUE(db.WriteVersionInfo(u"C:\\b.exe", {{u"ProductName", std::u16string(50, u'p')}}, 0));  // 56: ends at 256
  EXPECT_EQ(EntryOf(1).version_offset + EntryOf(1).version_length, 256);
  EXPECT_FALSE(db.WriteSignerName(u"C:\\c.exe", nullptr));
}

TEST_F(FileInfoDbTest, OpenFreesCorruptEntriesAndEarlierDuplicatesAndAgesTheRest) {
  const std::uint32_t k = KeyOf(kApp);
  FileInfoDbEntry corrupt = Entry(77, 1, 1);
  corrupt.version_offset = 200;
  corrupt.version_length = 100;  // 300 > 256, though its flag is clear
  WriteRaw(Fixture({{2, Entry(k, 3, 10)}, {7, Entry(k, 4, 20)}, {9, corrupt}, {11, Entry(88, 255, 0xFFFF)}},
                   u"Good"));
  FileInfoDb db;
  ASSERT_EQ(db.Open(), 1);
  EXPECT_EQ(EntryOf(2).key, 0u);
  EXPECT_EQ(EntryOf(7).key, k);
  EXPECT_EQ(EntryOf(7).age, 5);
  EXPECT_EQ(EntryOf(9).key, 0u);
  EXPECT_EQ(EntryOf(11).age, 255);  // saturates
  char16_t buffer[259] = {};
  ASSERT_TRUE(db.ReadSignerName(kApp, buffer, 259));
  EXPECT_EQ(std::u16string(buffer), u"Good");
  EXPECT_EQ(EntryOf(7).hits, 21);

  // A read resets the age also when the asked-for string is absent.
  VersionMap map;
  int no_version = 0;
  EXPECT_FALSE(db.ReadVersionInfo(kApp, &map, &no_version));
  EXPECT_EQ(EntryOf(7).age, 0);
  EXPECT_EQ(EntryOf(7).hits, 22);
  // A new store takes the lowest free entry: the freed duplicate.
  ASSERT_TRUE(db.WriteSignerName(u"C:\\new.exe", u"N"));
  EXPECT_EQ(EntryOf(0).key, KeyOf(u"C:\\new.exe"));
}

TEST_F(FileInfoDbTest, AFullIndexEvictsTheOldestAndLeastUsed) {
  std::vector<std::pair<std::uint32_t, FileInfoDbEntry>> entries;
  for (std::uint32_t i = 0; i < kEntryCount; ++i) {
    std::uint8_t age = 1;
    std::uint16_t hits = 5;
    if (i >= 5000 && i < 5800) age = 9;                    // 800 oldest
    if (i >= 3000 && i < 3040) age = 8, hits = i < 3020 ? 1 : 2;  // 20 of the next age, fewest hits
    entries.push_back({i, Entry(0x10000 + i, age, hits)});
  }
  WriteRaw(Fixture(entries));
  FileInfoDb db;
  ASSERT_EQ(db.Open(), 1);
  const std::u16string fresh = u"C:\\fresh.exe";
  ASSERT_TRUE(db.WriteSignerName(fresh, u"F"));
  const Bytes raw = Raw();
  std::size_t freed = 0;
  for (std::uint32_t i = 0; i < kEntryCount; ++i) {
    const FileInfoDbEntry e = DecodeEntry(raw.data() + i * kEntryBytes);
    const bool evicted = (i >= 5000 && i < 5800) || (i >= 3001 && i < 3020);
    if (i == 3000) {
      EXPECT_EQ(e.key, KeyOf(fresh));
    } else {
      EXPECT_EQ(e.key == 0, evicted) << i;
      freed += e.key == 0;
    }
  }
  EXPECT_EQ(freed, 819u);
}

TEST_F(FileInfoDbTest, DeleteRecordFollowsTheSwitchAndLowersTheCallersBuffer) {
  const std::u16string stored = u"C:\\\u00C4PP\\Tool.EXE";
  const struct {
    const char* name;
    bool switch_on;
    std::u16string path;
    int result;
    std::u16string after;
  } cases[] = {
      {"switch off", false, stored, 0, stored},
      {"unknown path", true, u"C:\\Other.exe", 0, u"c:\\other.exe"},
      {"stored path with a non-ASCII capital", true, stored, 1, u"c:\\\u00E4pp\\tool.exe"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    win::DeleteFileW(DbPath().c_str());
    FileInfoDb db;
    ASSERT_EQ(db.Open(), 1);
    ASSERT_TRUE(db.WriteSignerName(stored, u"S"));
    SetSwitch(c.switch_on);
    std::u16string buffer = c.path;
    EXPECT_EQ(db.DeleteRecord(buffer.data()), c.result);
    EXPECT_EQ(buffer, c.after);
    SetSwitch(true);
    char16_t signer[259] = {};
    EXPECT_EQ(db.ReadSignerName(stored, signer, 259), c.result == 0);
    EXPECT_EQ(EntryOf(0).key == 0, c.result == 1);
  }
  FileInfoDb closed;
  char16_t path[] = u"C:\\X";
  EXPECT_EQ(closed.DeleteRecord(path), 0);
  EXPECT_EQ(closed.DeleteRecord(nullptr), 0);
}

TEST_F(FileInfoDbTest, WithTheSwitchOffTheFileIsStillOpenedAndAgedButNothingActs) {
  WriteRaw(Fixture({{0, Entry(KeyOf(kApp), 2, 1)}}, u"Sign"));
  SetSwitch(false);
  FileInfoDb db;
  ASSERT_EQ(db.Open(), 1);
  EXPECT_EQ(EntryOf(0).age, 3);
  char16_t buffer[259] = {};
  VersionMap map;
  int no_version = 0;
  EXPECT_FALSE(db.ReadSignerName(kApp, buffer, 259));
  EXPECT_FALSE(db.ReadVersionInfo(kApp, &map, &no_version));
  EXPECT_FALSE(db.WriteSignerName(u"C:\\b.exe", u"B"));
  EXPECT_FALSE(db.WriteVersionInfo(u"C:\\b.exe", {}, 0));
  EXPECT_EQ(EntryOf(0).hits, 1);
  EXPECT_EQ(EntryOf(1).key, 0u);
}

TEST_F(FileInfoDbTest, AFileWrittenInOneRunIsReadInTheNextOneAgedByOne) {
  {
    FileInfoDb first;
    ASSERT_EQ(first.Open(), 1);
    ASSERT_TRUE(first.WriteSignerName(kApp, u"Kelmory"));
    ASSERT_TRUE(first.WriteVersionInfo(kApp, {{u"ProductName", u"App"}}, 0));
    first.Close();
  }
  FileInfoDb second;
  ASSERT_EQ(second.Open(), 1);
  EXPECT_EQ(EntryOf(0).age, 1);
  char16_t buffer[259] = {};
  ASSERT_TRUE(second.ReadSignerName(kApp, buffer, 259));
  EXPECT_EQ(std::u16string(buffer), u"Kelmory");
  VersionMap map;
  int no_version = 1;
  ASSERT_TRUE(second.ReadVersionInfo(kApp, &map, &no_version));
  EXPECT_EQ(map, (VersionMap{{u"ProductName", u"App"}}));
  EXPECT_EQ(EntryOf(0).age, 0);
}

TEST_F(FileInfoDbTest, AFailedOpenDeletesTheFileAndStaysClosed) {
  // A folder where the file should be: it cannot be opened.
  win::CreateDirectoryW(DbPath().c_str(), nullptr);
  FileInfoDb db;
  EXPECT_EQ(db.Open(), 0);
  EXPECT_FALSE(db.is_open());
  EXPECT_FALSE(db.WriteSignerName(kApp, u"S"));
  win::RemoveDirectoryW(DbPath().c_str());
  // A missing "Varnholt" folder: nothing is created.
  win::RemoveDirectoryW(folder_.c_str());
  EXPECT_EQ(db.Open(), 0);
  EXPECT_EQ(win::GetFileAttributesW(DbPath().c_str()), win::INVALID_FILE_ATTRIBUTES);
}

}  // namespace
