#include "engine/object_info.h"

#include <atomic>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/match_context.h"
#include "foundation/match/file_info_ex.h"
#include "foundation/sys/sys_redirect.h"
#include "platform/win/file_system.h"
#include "platform/win/files.h"
#include "platform/win/handles.h"
#include "platform/win/machine.h"
#include "platform/win/pe_test_image.h"

namespace {

using namespace object_flags;

// Counts the file system's attribute and open calls.
class CountingFiles : public win::FileSystemWrapper {
 public:
  using win::FileSystemWrapper::FileSystemWrapper;
  // Counts before forwarding, so failed lookups count too while the result stays that of the
  // underlying file system.
  win::DWORD GetAttributes(const std::u16string& path, win::WIN32_FILE_ATTRIBUTE_DATA* data) override {
    attribute_calls.fetch_add(1);
    return FileSystemWrapper::GetAttributes(path, data);
  }
  win::DWORD OpenFile(const std::u16string& path, const win::FileOpenRequest& request,
                      std::shared_ptr<win::KernelObject>* object, bool* existed) override {
    open_calls.fetch_add(1);
    return FileSystemWrapper::OpenFile(path, request, object, existed);
  }
  std::atomic<int> attribute_calls{0};
  std::atomic<int> open_calls{0};
};

// The member order matters: files is built from machine->sim_files(), so machine must come first.
// TearDown withdraws the override while files still exists, so the machine is not left pointing at
// a destroyed object.
class Objects : public ::testing::Test {
 protected:
  void SetUp() override { machine->set_files_override(&files); }
  void TearDown() override { machine->set_files_override(nullptr); }

  // CREATE_ALWAYS replaces an existing file, which lets a test change the content behind a path a
  // record already holds. A failed ASSERT here returns only from this helper, not from the calling
  // test.
  static void Write(const char16_t* path, const std::vector<std::uint8_t>& bytes) {
    win::HANDLE f = win::CreateFileW(path, win::GENERIC_WRITE, 0, nullptr, win::CREATE_ALWAYS,
                                     win::FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(f, win::INVALID_HANDLE_VALUE);
    win::DWORD done = 0;
    ASSERT_TRUE(win::WriteFile(f, bytes.data(), static_cast<win::DWORD>(bytes.size()), &done, nullptr));
    win::CloseHandle(f);
  }

  win::ScopedMachine machine;
  CountingFiles files{machine->sim_files()};
};

TEST_F(Objects, EachAttributeIsComputedOnce) {
  const std::vector<std::uint8_t> image = pe_testing::PeImage(pe_testing::VersionBlock(
      {{u"CompanyName", u"Kelmory"}, {u"FileDescription", u"Tool"}, {u"ProductVersion", u"2.0"}}));
  Write(u"C:\\tool.exe", image);
  ObjectInfo r(kRoleObject, u"C:\\tool.exe", -1);
  EXPECT_EQ(r.file_name, u"tool.exe");
  EXPECT_TRUE(r.flags & kPathSet);
  // Both baselines are taken after construction, so only the attribute calls below are measured.
  const int attributes_before = files.attribute_calls.load();
  const int opens_before = files.open_calls.load();

  EXPECT_TRUE(r.Exists());
  EXPECT_TRUE(r.Exists());
  EXPECT_TRUE(r.IsPEFile());
  EXPECT_TRUE(r.IsPEFile());
  EXPECT_EQ(r.GetFileSize(), image.size());
  EXPECT_EQ(r.GetFileSize(), image.size());
  EXPECT_EQ(r.GetCompanyName(), u"Kelmory");
  EXPECT_EQ(r.GetFileDescription(), u"Tool");
  EXPECT_EQ(r.GetProductVersion(), u"2.0");
  EXPECT_EQ(ObjectInfo::GetAttribute(&r, u"CompanyName"), u"Kelmory");
  EXPECT_EQ(ObjectInfo::GetAttribute(&r, u"OriginalFilename"), u"");
  EXPECT_EQ(files.attribute_calls.load() - attributes_before, 2);  // existence, size
  // The number of opens needed for the PE check and the version strings is not fixed by the test;
  // it only requires that a repeated query adds none.
  const int opens = files.open_calls.load() - opens_before;
  EXPECT_EQ(r.GetCompanyName(), u"Kelmory");
  EXPECT_EQ(files.open_calls.load() - opens_before, opens);
  // kMissing is in the mask but not in the expected value, so this also proves that the flag
  // stayed clear.
  EXPECT_EQ(r.flags & (kExists | kMissing | kPeImage | kSizeRead | kVersionLoaded),
            kExists | kPeImage | kSizeRead | kVersionLoaded);
  // The file times are read on every call.
  r.GetFileTimes();
  r.GetFileTimes();
  // Two calls from before plus one for each GetFileTimes make 4.
  EXPECT_EQ(files.attribute_calls.load() - attributes_before, 4);
  EXPECT_GT(r.write_time, 1500000000);
}

TEST_F(Objects, AMissingFileAndANonImage) {
  ObjectInfo missing(kRoleObject, u"C:\\nowhere\\x.exe", -1);
  EXPECT_FALSE(missing.Exists());
  EXPECT_FALSE(missing.IsPEFile());
  EXPECT_EQ(missing.GetFileSize(), 0u);
  EXPECT_EQ(missing.flags & (kExists | kMissing), kMissing);
  EXPECT_EQ(missing.GetCompanyName(), u"");
  // Asking for a version string of a missing file yields empty text without marking the strings as
  // loaded.
  EXPECT_FALSE(missing.flags & kVersionLoaded);

  // Only a positive PE answer is kept: a file that becomes an image is asked again.
  Write(u"C:\\later.exe", {'t', 'e', 'x', 't'});
  ObjectInfo later(kRoleObject, u"C:\\later.exe", -1);
  EXPECT_FALSE(later.IsPEFile());
  Write(u"C:\\later.exe", pe_testing::PeImage({}));
  EXPECT_TRUE(later.IsPEFile());
}

TEST_F(Objects, BasicAttributesByExactName) {
  ObjectInfo r(kRoleObject, u"C:\\dir\\name.exe", -1);
  std::u16string out;
  EXPECT_TRUE(ObjectInfo::GetBasicAttribute(&out, &r, u"FilePath"));
  EXPECT_EQ(out, u"C:\\dir\\name.exe");
  EXPECT_TRUE(ObjectInfo::GetBasicAttribute(&out, &r, u"FileCMD"));
  // command_text is still empty here, so FileCMD falls back to the path; once it is set below, it
  // wins.
  EXPECT_EQ(out, u"C:\\dir\\name.exe");
  r.command_text = u"\"C:\\dir\\name.exe\" -x";
  EXPECT_TRUE(ObjectInfo::GetBasicAttribute(&out, &r, u"FileCMD"));
  EXPECT_EQ(out, r.command_text);
  EXPECT_TRUE(ObjectInfo::GetBasicAttribute(&out, &r, u"FileName"));
  EXPECT_EQ(out, u"name.exe");
  EXPECT_TRUE(ObjectInfo::GetBasicAttribute(&out, &r, u"FileSize"));
  // No file exists at this path, yet FileSize still succeeds and gives the text 0.
  EXPECT_EQ(out, u"0");
  EXPECT_FALSE(ObjectInfo::GetBasicAttribute(&out, &r, u"filepath"));
  EXPECT_FALSE(ObjectInfo::GetBasicAttribute(&out, &r, u"FilePath "));
  // With no backslash in the path, the whole text becomes the file name.
  ObjectInfo bare(kRoleObject, u"notepad.exe", 5);
  EXPECT_EQ(bare.file_name, u"notepad.exe");
  EXPECT_EQ(bare.cache_key, 5);
  ObjectInfo empty(kRoleObject, u"", -1);
  EXPECT_EQ(empty.flags & kPathSet, 0u);
}

// Attribute matching reads the record through its attribute interface: the general attributes
// from the file, and the digest, signer and engine version as the record keeps them.
TEST_F(Objects, AttributeMatchingReadsTheRecord) {
  const std::vector<std::uint8_t> image =
      pe_testing::PeImage(pe_testing::VersionBlock({{u"CompanyName", u"Kelmory Labs"}}));
  Write(u"C:\\tool.exe", image);
  ObjectInfo r(kRoleObject, u"C:\\tool.exe", -1);
  CFileInfoEx info;
  // expected is the result of MatchAttribute: 1 for a match, 0 for none. Patterns ignore case, so
  // *.EXE matches tool.exe, and a size range may leave its upper end open, as in 1-. Even the
  // pattern * fails for FileMD5 while the record has no valid digest.
  struct Case {
    const char16_t* name;
    const char16_t* rule_value;
    int expected;
  } cases[] = {
      {u"CompanyName", u"kelmory*", 1},
      {u"CompanyName", u"Other*", 0},
      {u"FileName", u"*.EXE", 1},
      {u"FileSize", u"1-", 1},
      {u"FileSize", u"0-1", 0},
      {u"FileMD5", u"*", 0},  // no digest is known for the file
  };
  for (const Case& c : cases) {
    EXPECT_EQ(info.MatchAttribute(c.name, &r, nullptr, c.rule_value), c.expected)
        << std::string(c.name, c.name + std::char_traits<char16_t>::length(c.name));
  }

  ObjectInfo known(kRoleObject, u"C:\\tool.exe", -1);
  // Sixteen different bytes, 0xA0 to 0xAF, so a reordered or shortened copy would show.
  for (std::uint8_t i = 0; i < 16; ++i) known.md5[i] = static_cast<std::uint8_t>(0xA0 + i);
  // A value planted in a field is returned as the kept one only if its looked-up flag is set as
  // well. The digest also needs kMd5Known, without which it counts as not valid.
  known.flags |= kMd5LookedUp | kMd5Known;
  known.signer = u"Kelmory Ltd";
  known.flags |= kSignerLookedUp;
  known.engine_file_version = u"5.10.3";
  known.flags |= kEngineVersionLookedUp;
  std::string digest;
  // Names are matched without regard to case here, unlike in GetBasicAttribute. The digest comes
  // back as 16 raw bytes, not as hex text.
  ASSERT_EQ(info.GetAttribute(&digest, &known, nullptr, u"filemd5"), 1);
  EXPECT_EQ(digest, std::string(reinterpret_cast<const char*>(known.md5.data()), 16));
  EXPECT_EQ(info.MatchAttribute(u"FileSign", &known, nullptr, u"kelmory*"), 1);
  EXPECT_EQ(info.MatchAttribute(u"FileExtProperty", &known, nullptr, u"5.10.*"), 1);
}

// Reports every file 4 GiB + 5 bytes long.
class HugeFiles : public win::FileSystemWrapper {
 public:
  using win::FileSystemWrapper::FileSystemWrapper;
  win::DWORD GetAttributes(const std::u16string& path, win::WIN32_FILE_ATTRIBUTE_DATA* data) override {
    const win::DWORD error = FileSystemWrapper::GetAttributes(path, data);
    // The sizes are overwritten only on success, so a missing file still reports its error. The
    // resulting size is 1 * 2^32 + 5.
    if (error == win::ERROR_SUCCESS) {
      data->nFileSizeHigh = 1;
      data->nFileSizeLow = 5;
    }
    return error;
  }
};

TEST_F(Objects, AFileOf4GiBOrMoreCountsAsTheLargestSize) {
  Write(u"C:\\huge.bin", {1, 2, 3});
  HugeFiles huge(machine->sim_files());
  machine->set_files_override(&huge);
  ObjectInfo r(kRoleObject, u"C:\\huge.bin", -1);
  EXPECT_EQ(r.GetFileSize(), 0xFFFFFFFFu);
  CFileInfoEx info;
  // The low half of the size is 5, so a size cut to 32 bits would wrongly fall into this range.
  EXPECT_EQ(info.MatchAttribute(u"FileSize", &r, nullptr, u"0-4096"), 0);
  EXPECT_EQ(info.MatchAttribute(u"FileSize", &r, nullptr, u"4096-"), 1);
  // huge is a local object, so the fixture's override must be back in place before it goes out of
  // scope.
  machine->set_files_override(&files);
}

TEST(EngineFileVersion, ThreeNumbersOfTheVersionWord) {
  // The word is 0x50A03: the upper 16 bits give 5, the next byte 10 and the lowest byte 3. The
  // first number has 16 bits, hence up to 65535 below, the others 8.
  EXPECT_EQ(EngineFileVersionText((5u << 16) | (10u << 8) | 3u), u"5.10.3");
  EXPECT_EQ(EngineFileVersionText(0), u"0.0.0");
  EXPECT_EQ(EngineFileVersionText(0xFFFFFFFFu), u"65535.255.255");
}

TEST(AncestorChain, AddsUpToFourRecordsAndUnlinksCleanly) {
  win::ScopedMachine machine;
  auto* slot = new ObjectInfo(kRoleSubject, u"C:\\child.exe", 1);
  // The refused empty path adds nothing, as the four additions that follow still fit.
  EXPECT_EQ(slot->AddAncestor(u"", 0), 3);
  for (int i = 1; i <= 4; ++i) {
    EXPECT_EQ(slot->AddAncestor(u"C:\\a" + std::u16string(1, static_cast<char16_t>(u'0' + i)) + u".exe", kAncestorMark), 0);
  }
  EXPECT_EQ(slot->AddAncestor(u"C:\\a5.exe", 0), 1);
  std::vector<ObjectInfo*> chain;
  for (ObjectInfo* r = slot->parent; r != nullptr; r = r->parent) chain.push_back(r);
  ASSERT_EQ(chain.size(), 4u);
  for (int i = 0; i < 4; ++i) {
    // chain[0] is the record added first and sits next to the slot record, so index i has depth i
    // + 1.
    EXPECT_EQ(chain[i]->chain_depth, i + 1);
    EXPECT_EQ(chain[i]->role, kRoleSubject);
    EXPECT_EQ(chain[i]->cache_key, -1);
    EXPECT_TRUE(chain[i]->flags & kAncestorMark);
  }
  // Removing the second record links the first to the third and renumbers the rest.
  delete chain[1];
  EXPECT_EQ(chain[0]->parent, chain[2]);
  EXPECT_EQ(chain[2]->child, chain[0]);
  EXPECT_EQ(chain[2]->chain_depth, 2);
  EXPECT_EQ(chain[3]->chain_depth, 3);
  // The removal left three records, so there is room for one more; it goes behind chain[3] at
  // depth 4.
  EXPECT_EQ(slot->AddAncestor(u"C:\\again.exe", 0), 0);
  EXPECT_EQ(chain[3]->parent->chain_depth, 4);
  delete slot;  // frees the whole chain
}

TEST(NextEventObject, SlotsFirstThenTheChainsOfTheVisitedSlots) {
  win::ScopedMachine machine;
  EventObjectSet set;
  set.objects[0] = new ObjectInfo(kRoleObject, u"C:\\o", -1);
  set.objects[1] = new ObjectInfo(kRoleSubject, u"C:\\s", -1);
  set.objects[2] = new ObjectInfo(3, u"C:\\p", -1);
  set.objects[4] = new ObjectInfo(5, u"C:\\unvisited", -1);  // behind the empty slot 3
  set.objects[0]->AddAncestor(u"C:\\o1", 0);
  set.objects[0]->AddAncestor(u"C:\\o2", 0);
  set.objects[2]->AddAncestor(u"C:\\p1", 0);
  set.objects[4]->AddAncestor(u"C:\\u1", 0);
  std::vector<std::u16string> order;
  for (ObjectInfo* r = NextEventObject(nullptr, &set); r != nullptr; r = NextEventObject(r, &set)) {
    order.push_back(r->path);
    // Bounds the loop, so a walk that runs in a circle fails instead of hanging.
    ASSERT_LT(order.size(), 20u);
  }
  // The empty slot 3 ends the slot phase, so neither slot 4 nor its chain is reached. The chains
  // then follow in slot order: o1 and o2 from slot 0, p1 from slot 2.
  EXPECT_EQ(order, (std::vector<std::u16string>{u"C:\\o", u"C:\\s", u"C:\\p", u"C:\\o1", u"C:\\o2", u"C:\\p1"}));

  // Without an object the walk starts at the subject.
  delete set.objects[0];
  // Deleting the record took o1 and o2 with it but did not touch the slot, which must be emptied
  // by hand or the walk would read freed memory.
  set.objects[0] = nullptr;
  order.clear();
  for (ObjectInfo* r = NextEventObject(nullptr, &set); r != nullptr; r = NextEventObject(r, &set)) order.push_back(r->path);
  EXPECT_EQ(order, (std::vector<std::u16string>{u"C:\\s", u"C:\\p", u"C:\\p1"}));
  ClearEventObjects(&set);
  // All six slots are emptied, including slot 4, which the walk never reached.
  for (ObjectInfo* slot : set.objects) EXPECT_EQ(slot, nullptr);
  EXPECT_EQ(NextEventObject(nullptr, &set), nullptr);
  EXPECT_EQ(NextEventObject(nullptr, nullptr), nullptr);
}

TEST(CollectObjectKinds, CountsVerifiedRecordsByFileKind) {
  win::ScopedMachine machine;
  // Sets the kind directly, so no trust lookup is needed to decide it. Flags are ORed in to keep
  // those the constructor set.
  auto make = [](std::int32_t role, std::int32_t kind, std::uint32_t flags) {
    auto* r = new ObjectInfo(role, u"C:\\x", -1);
    r->file_kind = kind;
    r->flags |= flags | kMissing;  // known missing: never a PE image
    return r;
  };
  EventObjectSet set;
  set.objects[0] = make(kRoleObject, 3, kVerify | kDigestCached);
  set.objects[1] = make(kRoleSubject, 1, kVerify | kDigestCached | kMd5Known);
  set.objects[2] = make(3, 4, kDigestCached);         // not verified
  set.objects[3] = make(4, 2, kVerify);               // no digest: skipped
  // CollectObjectKinds ORs into this value, so it is reset before each later call; otherwise old
  // bits would remain.
  std::uint32_t kinds = 0;
  EXPECT_EQ(CollectObjectKinds(&set, false, &kinds), 2);
  EXPECT_EQ(kinds, (1u << 3) | (1u << 1));
  // Strict: only records whose digest or engine tags are known.
  kinds = 0;
  // Slot 0 has neither a known digest nor engine tags yet, so only slot 1 counts.
  EXPECT_EQ(CollectObjectKinds(&set, true, &kinds), 1);
  EXPECT_EQ(kinds, 1u << 1);
  set.objects[0]->flags |= kEngineTagsLookedUp;
  set.objects[0]->engine_tags[0] = 3;
  kinds = 0;
  EXPECT_EQ(CollectObjectKinds(&set, true, &kinds), 2);
  // The test set only the looked-up flag and a tag count of 3; kEngineTags itself was raised
  // during the strict call.
  EXPECT_TRUE(set.objects[0]->flags & kEngineTags);
  // A signed subject whose chain bears the ancestor mark does not count; the marked chain
  // record counts because its subject is signed.
  set.objects[1]->AddAncestor(u"C:\\marked.exe", kAncestorMark | kVerify | kDigestCached);
  kinds = 0;
  EXPECT_EQ(CollectObjectKinds(&set, false, &kinds), 2);
  // Slot 0 gives bit 3. The chain record's kind was never set and is still 0, so it gives bit 0,
  // while bit 1 of the signed subject is absent.
  EXPECT_EQ(kinds, (1u << 3) | (1u << 0));
  // With an unsigned subject, the subject counts and the marked chain record does not.
  set.objects[1]->file_kind = 2;
  kinds = 0;
  EXPECT_EQ(CollectObjectKinds(&set, false, &kinds), 2);
  EXPECT_EQ(kinds, (1u << 3) | (1u << 2));
  ClearEventObjects(&set);
}

TEST(TrimRight, RemovesTrailingWhiteSpace) {
  std::u16string text = u"C:\\a.exe \t\r\n";
  EXPECT_EQ(TrimRight(&text), 1);
  EXPECT_EQ(text, u"C:\\a.exe");
  std::u16string empty;
  EXPECT_EQ(TrimRight(&empty), 0);
  std::u16string blanks = u"   ";
  // The result reflects the text as passed in: three blanks are not empty, so it is 1 although
  // nothing remains.
  EXPECT_EQ(TrimRight(&blanks), 1);
  EXPECT_EQ(blanks, u"");
}

}  // namespace

namespace {

TEST(ObjectPath, A64BitSystemPathTakesItsSysnativeFormOnlyWhenThatFitsThePathBuffer) {
  win::ScopedMachine machine;
  machine->os().is_64bit = true;
  CSysRedirect* redirect = CSysRedirect::Instance();
  redirect->Init(1);
  const std::u16string folder = u"C:\\Windows\\System32\\";
  const std::u16string fits = folder + std::u16string(260 - folder.size() - 1, u'a');  // 259 units
  const std::u16string full = folder + std::u16string(260 - folder.size(), u'a');      // 260 units
  const std::pair<std::u16string, std::u16string> cases[] = {
      {u"C:\\Windows\\System32\\drivers\\x.sys", u"C:\\Windows\\Sysnative\\drivers\\x.sys"},
      {fits, u"C:\\Windows\\Sysnative\\" + fits.substr(folder.size())},
      {full, full},  // the longer form would not fit the 261 units of the buffer
      {u"C:\\Windows\\notepad.exe", u"C:\\Windows\\notepad.exe"},
  };
  for (const auto& [path, expected] : cases) {
    ObjectInfo record(kRoleObject, path, 1);
    EXPECT_EQ(record.path, expected) << path.size();
  }
  redirect->Init(0);  // the singleton is shared with the other tests of this program
}

}  // namespace
