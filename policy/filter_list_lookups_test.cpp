#include "policy/filter_list_lookups.h"

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/object_info.h"
#include "platform/libs/sealwick/sealwick.h"
#include "platform/libs/sealwick/sealwick_settings.h"
#include "platform/win/files.h"
#include "platform/win/files_test_support.h"
#include "platform/win/handles.h"
#include "platform/win/machine.h"
#include "platform/win/modules.h"
#include "platform/win/pe_test_image.h"
#include "platform/win/processes.h"
#include "policy/filter_list.h"
#include "policy/filter_list_test_support.h"
#include "policy/hips_policy.h"
#include "policy/nt_query_process_api.h"

namespace {

using namespace filter_list_testing;

class LookupTest : public testing::Test {
 protected:
  // Gives the rule the list `name` parsed as its handler `action_id` would have it.
  void AddList(const char16_t* action_id, const std::u16string& name, const std::u16string& params) {
    rule_.actionId = action_id;
    // release() gives up the unique_ptr's ownership, leaving the list with the rule. Markup that
    // does not parse gives null, which lookups treat as no list, so a typo in params shows up as a
    // default answer and not as an error here.
    rule_.SetFilterList(name, CreateFilterList(u"<ext-param name=\"" + name + u"\">" + params + u"</ext-param>",
                                               action_id, name).release());
  }

  void WriteFile(const char16_t* path, const std::string& bytes) { win_testing::WriteMachineFile(path, bytes); }

  win::ScopedMachine machine_;
  HipsRule rule_{1, nullptr};
};

// Pins the three defaults: 4 for the filters, 0 for the yes-or-no lookups and HasProcGroup, 1 for
// the group lookups. The last line passes a null rule, which must answer like a rule without
// lists.
TEST_F(LookupTest, WithoutTheListEveryLookupAnswersItsDefault) {
  ObjectInfo file(kRoleObject, u"C:\\a.exe", -1);
  EXPECT_EQ(MatchChecklist(&rule_, &file, 1, nullptr), 4);
  EXPECT_EQ(MatchFileInfoFilter(&rule_, u"C:\\a.exe", 1), 4);
  EXPECT_EQ(MatchMd5Filter(&rule_, 1, u"C:\\a.exe"), 4);
  EXPECT_EQ(MatchProcessNameFilter(&rule_, 1, u"C:\\a.exe"), 4);
  NtQueryProcessApi api;
  EXPECT_EQ(MatchChildProcessFilter(&api, &rule_, 1, 1234), 4);
  EXPECT_EQ(MatchScriptList(&rule_, u"C:\\a.exe", 1, u"Topproc"), 0);
  EXPECT_EQ(MatchArgList(&rule_, 1, u"X"), 0);
  EXPECT_EQ(FindFileInfoGroup(&rule_, u"C:\\a.exe"), 1);
  EXPECT_EQ(FindMd5Group(&rule_, u"C:\\a.exe"), 1);
  EXPECT_EQ(FindSignerGroup(&rule_, u"C:\\a.exe", nullptr), 1);
  EXPECT_EQ(MatchSecFilter(&rule_, 1, 0), 4);
  EXPECT_EQ(rule_.HasProcGroup(0), 0);
  EXPECT_EQ(MatchChecklist(nullptr, &file, 1, nullptr), 4);
}

TEST_F(LookupTest, AListOfAnotherKindUnderTheNameAnswersTheDefault) {
  // The driver process list's "checklist" holds signer groups, not checklist entries.
  AddList(kDriverProcessList, u"checklist", u"<param fileSign=\"*\" procgroup=\"2\"/>");
  ObjectInfo file(kRoleObject, u"C:\\a.exe", -1);
  file.signer = u"Anyone";
  // The flag marks the signer as already looked up, so the string set above is used. With kind 1
  // and the pattern "*" a real checklist would match, so the 4 can only come from the list's type.
  file.flags |= object_flags::kSignerLookedUp;
  file.file_kind = 1;
  EXPECT_EQ(MatchChecklist(&rule_, &file, 1, nullptr), 4);
  // A null list stored under the name answers the same.
  rule_.SetFilterList(u"secFilter", nullptr);
  EXPECT_EQ(MatchSecFilter(&rule_, 1, 0), 4);
}

TEST_F(LookupTest, ChecklistTriesOnlyEntriesForTheItem) {
  AddList(kChecklist, u"checklist",
          u"<param fileSign=\"*\" action=\"1\" mid=\"300-399\"/><param fileSign=\"kelmory*\" action=\"0\"/>");
  ObjectInfo signed_file(kRoleObject, u"C:\\a.exe", -1);
  signed_file.signer = u"Kelmory Software";
  signed_file.flags |= object_flags::kSignerLookedUp;
  signed_file.file_kind = 1;
  // For item 250 the first entry is out of range and "kelmory*" gives 0. For item 300 the "*"
  // entry comes first and gives 1, although the second entry would match too.
  EXPECT_EQ(MatchChecklist(&rule_, &signed_file, 250, nullptr), 0);
  EXPECT_EQ(MatchChecklist(&rule_, &signed_file, 300, nullptr), 1);

  // A file of another kind is matched by its catalog signer.
  ObjectInfo catalogued(kRoleObject, u"C:\\b.exe", -1);
  catalogued.signer = u"Kelmory Software";
  // Both lookups are marked as done, so both preset signers are used as they stand. The embedded
  // signer would match "kelmory*"; the answer 4 with the catalog signer "Other" shows that it is
  // not consulted for this kind.
  catalogued.flags |= object_flags::kSignerLookedUp | object_flags::kCatalogSignerLookedUp;
  catalogued.catalog_signer = u"Other";
  EXPECT_EQ(MatchChecklist(&rule_, &catalogued, 250, nullptr), 4);
  catalogued.catalog_signer = u"KELMORY Corp";
  EXPECT_EQ(MatchChecklist(&rule_, &catalogued, 250, nullptr), 0);
}

TEST_F(LookupTest, ProcessNameFilterMatchesPatterns) {
  AddList(kProcessFilter, u"processNameFilter",
          u"<param fileName=\"*\\cmd.exe\" action=\"1\"/><param fileName=\"*\" action=\"0\"/>");
  // Both entries match this path and the first one wins with 1. Only a path that fails the first
  // pattern, such as notepad.exe, reaches the catch-all "*" and gets 0. No entry has a mid, so the
  // item number 7 is arbitrary.
  EXPECT_EQ(MatchProcessNameFilter(&rule_, 7, u"C:\\Windows\\system32\\cmd.exe"), 1);
  EXPECT_EQ(MatchProcessNameFilter(&rule_, 7, u"c:\\WINDOWS\\SYSTEM32\\CMD.EXE"), 1);
  EXPECT_EQ(MatchProcessNameFilter(&rule_, 7, u"C:\\Windows\\notepad.exe"), 0);
}

TEST_F(LookupTest, Md5FilterComparesTheDigestOfFilesWhoseNameOccurs) {
  WriteFile(u"C:\\tool.exe", "tool bytes");
  std::uint8_t digest[16];
  ASSERT_TRUE(Sealwick::KVGetBufferMD5("tool bytes", 10, digest));
  std::u16string hex;
  for (std::uint8_t b : digest) {
    // Upper-case digits on purpose: the lookup computes lower-case hex, so a match also proves
    // that digests compare without case.
    static const char16_t k[] = u"0123456789ABCDEF";
    hex.push_back(k[b >> 4]);
    hex.push_back(k[b & 15]);
  }
  AddList(kProcessFilter, u"md5filter",
          u"<param fileName=\"TOOL.exe\" fileMd5=\"" + hex + u"\" action=\"2\"/>"  // the name is case-sensitive
          u"<param fileName=\"tool.exe\" fileMd5=\"00\" action=\"3\"/>"
          u"<param fileName=\"tool\" fileMd5=\"" + hex + u"\" action=\"1\" mid=\"5\"/>"
          u"<param fileName=\"tool\" fileMd5=\"" + hex + u"\" action=\"0\"/>");
  // For item 5 the first entry fails on the name's case, the second on its digest, and the third
  // gives 1. For item 6 the third is out of range as well, so the fourth gives 0.
  EXPECT_EQ(MatchMd5Filter(&rule_, 5, u"C:\\tool.exe"), 1);
  EXPECT_EQ(MatchMd5Filter(&rule_, 6, u"C:\\tool.exe"), 0);
  EXPECT_EQ(MatchMd5Filter(&rule_, 5, u"C:\\missing.exe"), 4);  // the name does not occur
  // No item id is tested here, so the third entry, limited to item 5, is the first to match and
  // gives its 1.
  EXPECT_EQ(FindMd5Group(&rule_, u"C:\\tool.exe"), 1);  // the group lookup reads "procgroup" lists
  const auto calls = [] {
    int n = 0;
    for (const auto& c : sealwick::RecordedCalls()) n += c.operation == "KVGetFileMD5W";
    return n;
  };
  // The lookups above have hashed the file already, so the record is cleared before counting. For
  // item 6 the second and fourth entries both need the digest, yet one call is expected.
  sealwick::ClearRecordedCalls();
  MatchMd5Filter(&rule_, 6, u"C:\\tool.exe");
  EXPECT_EQ(calls(), 1);  // hashed once per call, however many entries are tried
}

TEST_F(LookupTest, DriverProcessGroupsByDigest) {
  WriteFile(u"C:\\drv.exe", "driver");
  std::uint8_t digest[16];
  ASSERT_TRUE(Sealwick::KVGetBufferMD5("driver", 6, digest));
  std::u16string hex;
  for (std::uint8_t b : digest) {
    static const char16_t k[] = u"0123456789abcdef";
    hex.push_back(k[b >> 4]);
    hex.push_back(k[b & 15]);
  }
  AddList(kDriverProcessList, u"md5filter", u"<param fileName=\"drv\" fileMd5=\"" + hex + u"\" procgroup=\"6\" mid=\"99\"/>");
  EXPECT_EQ(FindMd5Group(&rule_, u"C:\\drv.exe"), 6);  // no mid: every item
  // The markup says mid 99, yet item 1 gets the entry's value: this handler's list does not keep
  // the mid. The procgroup sits in the same value field as an action, so the filter lookup returns
  // 6 too.
  EXPECT_EQ(MatchMd5Filter(&rule_, 1, u"C:\\drv.exe"), 6);
}

// The information string that fileInfo patterns match is the file's company name.
TEST_F(LookupTest, FileInfoListsMatchTheFilesInformationString) {
  // A minimal executable image whose version block has a company name; the plain text file below
  // has no version block to read.
  const std::vector<std::uint8_t> image = pe_testing::PeImage(pe_testing::VersionBlock({{u"CompanyName", u"Kelmory"}}));
  WriteFile(u"C:\\a.exe", std::string(image.begin(), image.end()));
  WriteFile(u"C:\\plain.exe", "no version information");
  AddList(kProcessFilter, u"fileInfoFilter",
          u"<param fileName=\"C:\\plain.exe\" fileInfo=\"*\" action=\"0\"/>"
          u"<param fileName=\"C:\\a.exe\" fileInfo=\"Other*\" action=\"0\"/>"
          u"<param fileName=\"C:\\a.exe\" fileInfo=\"kel*\" action=\"1\"/>");
  // The first entry names another path, the second has the right path but "Other*" does not match
  // "Kelmory", and "kel*" then matches without regard to case.
  EXPECT_EQ(MatchFileInfoFilter(&rule_, u"C:\\a.exe", 1), 1);
  // A file whose information cannot be read gets the default before any entry is tried.
  EXPECT_EQ(MatchFileInfoFilter(&rule_, u"C:\\plain.exe", 1), 4);
  EXPECT_EQ(MatchFileInfoFilter(&rule_, u"C:\\missing.exe", 1), 4);
  // A second rule is needed because the list name is the same but the driver handler reads
  // procgroup instead of action. The ext-param needs no name attribute here, since the name is
  // passed separately.
  HipsRule driver_rule(2, nullptr);
  driver_rule.SetFilterList(u"fileInfoFilter",
                            CreateFilterList(u"<ext-param><param fileName=\"C:\\a.exe\" fileInfo=\"Kelmory\" "
                                             u"procgroup=\"5\"/></ext-param>",
                                             kDriverProcessList, u"fileInfoFilter").release());
  EXPECT_EQ(FindFileInfoGroup(&driver_rule, u"C:\\a.exe"), 5);
  // The file's information cannot be read, so the answer is the group default 1, not the filter
  // default 4.
  EXPECT_EQ(FindFileInfoGroup(&driver_rule, u"C:\\plain.exe"), 1);
}

TEST_F(LookupTest, ScriptListsMatchByPathForTheItem) {
  // "Topproc" is not one of the hashed lists, so the file is never opened and need not exist on
  // the test machine.
  AddList(kScriptHost, u"Topproc", u"<param fileName=\"C:\\Tools\\run.exe\" mid=\"10-20\"/>");
  EXPECT_EQ(MatchScriptList(&rule_, u"c:\\tools\\RUN.EXE", 15, u"Topproc"), 1);
  EXPECT_EQ(MatchScriptList(&rule_, u"c:\\tools\\RUN.EXE", 25, u"Topproc"), 0);
  EXPECT_EQ(MatchScriptList(&rule_, u"C:\\Tools\\other.exe", 15, u"Topproc"), 0);
  EXPECT_EQ(MatchScriptList(&rule_, u"C:\\Tools\\run.exe", 15, u"topproc"), 0);  // names compare exactly
}

TEST_F(LookupTest, ScriptHostListWithoutADigestMatchesByPathOnly) {
  // Exactly 0x100000 bytes, the first size that is no longer hashed, so big.js can match by its
  // path alone. small.js is one byte long and has no entry for its path, so only a hash could
  // match it.
  WriteFile(u"C:\\big.js", std::string(0x100000, 'x'));
  WriteFile(u"C:\\small.js", "x");
  AddList(kScriptHost, u"scriptHostList", u"<param fileName=\"C:\\big.js\"/>");
  EXPECT_EQ(MatchScriptList(&rule_, u"C:\\big.js", 1, u"scriptHostList"), 1);
  // Hashed entries whose file could not be hashed hold 32 zeros, and no digest is found for the
  // event's file either, so a hash never stands in for the path.
  EXPECT_EQ(MatchScriptList(&rule_, u"C:\\small.js", 1, u"scriptHostList"), 0);
}

TEST_F(LookupTest, ArgListFindsUpperCaseNamesInTheText) {
  AddList(kCmdLineTarget, u"getarglist", u"<param fileName=\"rundll32\" mid=\"3\"/>");
  // The parser stores "rundll32" as "RUNDLL32", which is then found inside the upper-case text.
  // Item 4 fails on the mid although the text is the same.
  EXPECT_EQ(MatchArgList(&rule_, 3, u"C:\\WINDOWS\\RUNDLL32.EXE X.DLL"), 1);
  EXPECT_EQ(MatchArgList(&rule_, 4, u"C:\\WINDOWS\\RUNDLL32.EXE X.DLL"), 0);
  EXPECT_EQ(MatchArgList(&rule_, 3, u"c:\\windows\\rundll32.exe"), 0);  // the caller upper-cases
}

TEST_F(LookupTest, SecFilterAnswersTheActionOfTheLevel) {
  AddList(kSecFilter, u"secFilter", u"<param secLevel=\"2\" action=\"1\" mid=\"1-5\"/><param secLevel=\"2\" action=\"0\"/>");
  // Item 3 is in 1-5 and takes the first entry's 1; item 9 falls through to the entry without a
  // mid and gets 0. Level 1 is in no entry, which gives 4.
  EXPECT_EQ(MatchSecFilter(&rule_, 3, 2), 1);
  EXPECT_EQ(MatchSecFilter(&rule_, 9, 2), 0);
  EXPECT_EQ(MatchSecFilter(&rule_, 3, 1), 4);
}

TEST_F(LookupTest, SignerGroupsNeedATrustedSigner) {
  AddList(kDriverProcessList, u"checklist", u"<param fileSign=\"*\" procgroup=\"2\"/>");
  // No signer is trusted on this machine yet: the default.
  EXPECT_EQ(FindSignerGroup(&rule_, u"C:\\a.exe", nullptr), 1);
}

TEST_F(LookupTest, ProcGroupListAnswersFourForAListedGroup) {
  // Under this action id "fileInfoFilter" is parsed into a plain list of group numbers, the type
  // that HasProcGroup asks for.
  AddList(kProcessTree, u"fileInfoFilter", u"<param procgroup=\"3\"/><param procgroup=\"8\"/>");
  EXPECT_EQ(rule_.HasProcGroup(8), 4);
  EXPECT_EQ(rule_.HasProcGroup(5), 0);
}

// NtQueryInformationProcess as the test's ntdll exports it: the basic information of a process
// of the machine's table, its parent's id at byte 20.
win::NTSTATUS FakeQueryInformationProcess(win::HANDLE process, win::ULONG info_class, void* buffer, win::ULONG length,
                                          win::ULONG* returned) {
  // Accepts one form of the call: class 0, a buffer of exactly 24 bytes and no pointer for the
  // returned length. Anything else gets a negative status, which counts as a failure, so a change
  // in how the lookup asks shows up as the default 4.
  if (info_class != 0 || length != 24 || returned != nullptr) return static_cast<win::NTSTATUS>(0xC0000004u);
  win::ProcessRecord record;
  if (!win::MachineProcesses(win::CurrentMachine()).Find(win::GetProcessId(process), &record)) {
    return static_cast<win::NTSTATUS>(0xC0000008u);
  }
  auto* out = static_cast<std::uint8_t*>(buffer);
  std::memset(out, 0, 24);
  // Writes the parent id low byte first into bytes 20 to 23, so parent 50 becomes 50, 0, 0, 0. The
  // other bytes stay zero.
  for (int i = 0; i < 4; ++i) out[20 + i] = static_cast<std::uint8_t>(record.parent_process_id >> (8 * i));
  return 0;
}

// Follows a process id to its parent's image path and compares that with the entries, first with
// no query entry point available and then with the fake one above.
TEST(ChildProcessFilter, ComparesTheParentsImagePath) {
  {
    // ntdll without the export: the filter has no way to ask and decides nothing.
    win::ScopedMachine bare;
    NtQueryProcessApi api;
    api.Load();
    if (api.entry == nullptr) {
      // The module can be loaded even though the entry point is missing, so Unload is called in
      // either case.
      EXPECT_NE(api.module, nullptr);
      EXPECT_EQ(MatchChildProcessFilter(&api, nullptr, 1, 1234), 4);
    }
    api.Unload();
  }
  // Registered before the second machine is created and before Load looks the export up; otherwise
  // the ASSERT on api.entry below would end the test.
  win::AddBuiltinExport(u"ntdll.dll", "NtQueryInformationProcess", win::ExportOf(&FakeQueryInformationProcess));
  win::ScopedMachine machine;
  auto& table = win::MachineProcesses(*machine);
  auto add = [&table](win::DWORD pid, win::DWORD parent, const char16_t* image) {
    win::ProcessRecord r;
    r.process_id = pid;
    r.parent_process_id = parent;
    r.image_path = image;
    table.Add(r);
  };
  // Process 100 has the listed parent 50, while 101 names parent 77, which is not in the table and
  // so cannot be opened.
  add(50, 0, u"C:\\Windows\\explorer.exe");
  add(100, 50, u"C:\\a.exe");
  add(101, 77, u"C:\\b.exe");  // parent gone

  HipsRule rule(1, nullptr);
  rule.SetFilterList(u"childProcessFilter",
                     CreateFilterList(u"<ext-param><param fileName=\"C:\\Windows\\EXPLORER.exe\" action=\"0\"/>"
                                      u"<param fileName=\"C:\\Windows\\explorer.exe\" action=\"1\" mid=\"9\"/>"
                                      u"<param fileName=\"C:\\Windows\\explorer.exe\" action=\"2\"/></ext-param>",
                                      kProcessFilter, u"childProcessFilter").release());
  NtQueryProcessApi api;
  api.Load();
  ASSERT_NE(api.entry, nullptr);
  // The parent's path is "C:\Windows\explorer.exe". The first entry differs in case and is passed
  // over, so item 9 takes the second entry's 1, and item 8, outside its mid, takes the third's 2.
  EXPECT_EQ(MatchChildProcessFilter(&api, &rule, 9, 100), 1);
  EXPECT_EQ(MatchChildProcessFilter(&api, &rule, 8, 100), 2);  // the path compares with case
  EXPECT_EQ(MatchChildProcessFilter(&api, &rule, 9, 101), 4);
  EXPECT_EQ(MatchChildProcessFilter(&api, &rule, 9, 999), 4);  // no such process
  // Unload answers 1 when it released the module and clears the pointer, so a second call finds
  // nothing to release and answers 0.
  EXPECT_EQ(api.Unload(), 1);
  EXPECT_EQ(api.module, nullptr);
  EXPECT_EQ(api.Unload(), 0);
}

}  // namespace
