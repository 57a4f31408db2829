#include "policy/filter_list.h"

#include <string>

#include <gtest/gtest.h>

#include "platform/win/environment.h"
#include "platform/win/machine.h"
#include "policy/filter_list_test_support.h"

namespace {

using namespace filter_list_testing;

// The root's own name attribute plays no part in choosing the parser: it is "x" here whatever list
// name a test passes to CreateFilterList.
std::u16string ExtParam(const std::u16string& params) { return u"<ext-param name=\"x\">" + params + u"</ext-param>"; }

class FilterListTest : public testing::Test {
 protected:
  // T has to be the exact alternative that the parser produces, or As gives null and the check
  // fails. The checks are EXPECT because an ASSERT cannot be used in a function that returns a
  // value.
  template <class T>
  const T& Parse(const std::u16string& params, const char16_t* action_id, const char16_t* name) {
    list_ = CreateFilterList(ExtParam(params), action_id, name);
    EXPECT_NE(list_, nullptr);
    // A static object outlives the call, so after a failed parse the caller still gets a valid,
    // empty T and fails on its own checks instead of crashing.
    static const T kEmpty{};
    if (!list_) return kEmpty;
    const T* entries = list_->As<T>();
    EXPECT_NE(entries, nullptr) << "the list holds another kind";
    return entries ? *entries : kEmpty;
  }

  // Declared before list_, so the machine is still in place while the list is destroyed.
  win::ScopedMachine machine_;
  std::unique_ptr<FilterList> list_;
};

// Which parser serves each actionId and name (both without regard to case), and which pairs
// none serves.
TEST_F(FilterListTest, DispatchByActionIdAndName) {
  // One element carries attributes for several parsers, since this test looks at the chosen
  // alternative and not at the entries.
  const std::u16string param = ExtParam(u"<param fileName=\"a\" fileSign=\"s\" mid=\"1\" procgroup=\"2\" Condition=\"1\"/>");
  // The numbers follow the order of the alternatives in FilterList::Entries, so reordering the
  // variant means changing this table. The name alone does not fix the type: "checklist" gives 0
  // under kChecklist but 4 under kDriverProcessList and kInstallDir.
  struct Case {
    const char16_t* action_id;
    const char16_t* name;
    std::size_t index;  // FilterList::Entries alternative, or npos for no list
  } cases[] = {
      {kChecklist, u"checklist", 0},
      {kChecklist, u"CHECKLIST", 0},
      {kChecklist, u"md5filter", std::variant_npos},
      {kProcessFilter, u"md5filter", 3},
      {kProcessFilter, u"fileInfoFilter", 2},
      {kProcessFilter, u"processNameFilter", 1},
      {kProcessFilter, u"childprocessfilter", 1},
      {kProcessFilter, u"checklist", std::variant_npos},
      {kScriptHost, u"anything", 5},
      {kCmdLineTarget, u"getarglist", 6},
      {kDriverProcessList, u"fileInfoFilter", 2},
      {kDriverProcessList, u"md5filter", 3},
      {kDriverProcessList, u"checklist", 4},
      {kSecFilter, u"secFilter", 7},
      {kSecFilter, u"other", std::variant_npos},
      {kInstallDir, u"fileInfoFilter", 2},
      {kInstallDir, u"md5filter", 3},
      {kInstallDir, u"checklist", 4},
      {kHashLevel, u"any", 8},
      {kWhiteListDriver, u"any", 9},
      {kReplyMemory, u"NoSMatch", 10},
      {kProcessTree, u"fileInfoFilter", 11},
      {kProcessTree, u"md5filter", std::variant_npos},
      {u"{81fb135c-fb4e-426C-8f07-e81c93ff57ff}", u"checklist", 0},
      {u"{00000000-0000-0000-0000-000000000000}", u"checklist", std::variant_npos},
      {u"", u"checklist", std::variant_npos},
  };
  for (const Case& c : cases) {
    auto list = CreateFilterList(param, c.action_id, c.name);
    if (c.index == std::variant_npos) {
      EXPECT_EQ(list, nullptr) << std::string(c.name, c.name + std::char_traits<char16_t>::length(c.name));
    } else {
      // Fatal, because the next line dereferences the list.
      ASSERT_NE(list, nullptr);
      EXPECT_EQ(list->entries.index(), c.index);
    }
  }
}

// Null and empty mean different things. No text, an unclosed root, another root element, two roots
// and plain text all give null, while a well-formed ext-param without children gives a list with
// no entries.
TEST_F(FilterListTest, MarkupThatIsNotAnExtParamGivesNoList) {
  for (const char16_t* markup : {u"", u"<ext-param name=\"x\"><param fileSign=\"a\"/>", u"<other><param/></other>",
                                 u"<ext-param/><ext-param/>", u"not xml"}) {
    EXPECT_EQ(CreateFilterList(markup, kChecklist, u"checklist"), nullptr);
  }
  auto empty = CreateFilterList(u"<ext-param name=\"checklist\"></ext-param>", kChecklist, u"checklist");
  ASSERT_NE(empty, nullptr);
  EXPECT_TRUE(empty->As<std::vector<ChecklistEntry>>()->empty());
}

TEST_F(FilterListTest, ChecklistEntriesKeepTheirFields) {
  // Three children give two entries, because the element named other is skipped. The last param
  // shows the fallbacks: an action that is not a number becomes 0, and a missing mid leaves no
  // ranges.
  const auto& entries = Parse<std::vector<ChecklistEntry>>(
      u"<param fileSign=\"Kelmory*\" action=\"1\" mid=\"300-399\"/><other fileSign=\"x\"/>"
      u"<param fileSign=\"" + std::u16string(300, u's') + u"\" action=\"x\"/>",
      kChecklist, u"checklist");
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].fileSign, u"Kelmory*");
  EXPECT_EQ(entries[0].action, 1);
  EXPECT_EQ(entries[0].mid, (std::vector<IdRange>{{300, 399}}));
  EXPECT_EQ(entries[1].fileSign.size(), 259u);  // cut to the 260-unit field
  EXPECT_EQ(entries[1].action, 0);
  EXPECT_TRUE(entries[1].mid.empty());
}

TEST_F(FilterListTest, FileNamesAreExpandedAndPlaceholdersReplaced) {
  // The replacement for {MODULEDIR} brings its own trailing backslash: "{MODULEDIR}x.exe" has
  // none, yet the expected path has one before x.exe.
  const auto& paths = Parse<std::vector<PathFilterEntry>>(
      u"<param fileName=\"%SystemRoot%\\system32\\cmd.exe\" action=\"1\"/>"
      u"<param fileName=\"{MODULEDIR}x.exe\"/><param fileName=\"{JBInstallDir}y.exe\"/>",
      kProcessFilter, u"processNameFilter");
  ASSERT_EQ(paths.size(), 3u);
  EXPECT_EQ(paths[0].fileName, u"C:\\Windows\\system32\\cmd.exe");
  EXPECT_EQ(paths[1].fileName, u"C:\\Program Files\\Varnholt\\x.exe");
  EXPECT_EQ(paths[2].fileName, u"{JBInstallDir}y.exe");  // not this handler's placeholder

  const auto& installed = Parse<std::vector<FileInfoFilterEntry>>(
      u"<param fileName=\"{JBInstallDir}y.exe\" fileInfo=\"*\" action=\"3\" procgroup=\"9\" mid=\"5\"/>", kInstallDir,
      u"fileInfoFilter");
  ASSERT_EQ(installed.size(), 1u);
  EXPECT_EQ(installed[0].fileName, u"C:\\Program Files\\Varnholt\\y.exe");
  // The value comes from action (3) here and not from procgroup (9).
  EXPECT_EQ(installed[0].value, 3);
  EXPECT_TRUE(installed[0].mid.empty());  // this handler's lists read no mid
}

TEST_F(FilterListTest, ValueAttributeAndMidFollowTheHandler) {
  // With action 1 and procgroup 7 in the same element, the parsed value tells which attribute was
  // read. kProcessFilter reads action for both of its lists, kDriverProcessList reads procgroup
  // for both, and kInstallDir reads procgroup for md5filter although its fileInfoFilter reads
  // action.
  const char16_t* param = u"<param fileName=\"a\" fileMd5=\"ABC\" fileInfo=\"i\" action=\"1\" procgroup=\"7\" mid=\"3\"/>";
  const auto& process_md5 = Parse<std::vector<Md5FilterEntry>>(param, kProcessFilter, u"md5filter");
  ASSERT_EQ(process_md5.size(), 1u);
  EXPECT_EQ(process_md5[0].value, 1);
  EXPECT_EQ(process_md5[0].fileMd5, u"ABC");
  // A single number becomes a range whose two ends are equal.
  EXPECT_EQ(process_md5[0].mid, (std::vector<IdRange>{{3, 3}}));

  const auto& driver_md5 = Parse<std::vector<Md5FilterEntry>>(param, kDriverProcessList, u"md5filter");
  EXPECT_EQ(driver_md5[0].value, 7);
  EXPECT_TRUE(driver_md5[0].mid.empty());
  const auto& driver_info = Parse<std::vector<FileInfoFilterEntry>>(param, kDriverProcessList, u"fileInfoFilter");
  EXPECT_EQ(driver_info[0].value, 7);
  const auto& install_md5 = Parse<std::vector<Md5FilterEntry>>(param, kInstallDir, u"md5filter");
  EXPECT_EQ(install_md5[0].value, 7);
  const auto& process_info = Parse<std::vector<FileInfoFilterEntry>>(param, kProcessFilter, u"fileInfoFilter");
  EXPECT_EQ(process_info[0].value, 1);
  EXPECT_EQ(process_info[0].fileInfo, u"i");
  const auto& groups = Parse<std::vector<SignerGroupEntry>>(u"<param fileSign=\"S*\" procgroup=\"4\"/>", kDriverProcessList, u"checklist");
  ASSERT_EQ(groups.size(), 1u);
  EXPECT_EQ(groups[0].fileSign, u"S*");
  EXPECT_EQ(groups[0].procgroup, 4);
}

TEST_F(FilterListTest, ScriptEntriesForWow64OnlyOn64BitWindows) {
  const std::u16string params =
      u"<param fileName=\"a.vbs\" monitorname=\"wscript\" IsWow64=\"1\"/><param fileName=\"b.js\" IsWow64=\"0\"/>";
  // The machine starts out as 32-bit, so the entry with IsWow64 set to 1 is dropped and b.js moves
  // up to position 0.
  const auto& on32 = Parse<std::vector<ScriptListEntry>>(params, kScriptHost, u"scriptSuffixList");
  ASSERT_EQ(on32.size(), 1u);
  EXPECT_EQ(on32[0].fileName, u"b.js");

  machine_->os().is_64bit = true;
  const auto& on64 = Parse<std::vector<ScriptListEntry>>(params, kScriptHost, u"scriptSuffixList");
  ASSERT_EQ(on64.size(), 2u);
  // The monitor name is upper-cased during parsing, unlike the file name.
  EXPECT_EQ(on64[0].monitorname, u"WSCRIPT");
  EXPECT_EQ(on64[0].fileName, u"a.vbs");  // keeps its case
  EXPECT_TRUE(on64[0].hash.empty());

  // Without the export the engine does not count as running under WOW64.
  machine_->os().is_wow64_exported = false;
  EXPECT_EQ((Parse<std::vector<ScriptListEntry>>(params, kScriptHost, u"scriptSuffixList").size()), 1u);
}

TEST_F(FilterListTest, HashedScriptListsExpandNamesAndHashThem) {
  // Under these three names the parser expands environment variables in fileName and fills in
  // hash. Under scriptSuffixList, in the test above, hash stays empty.
  for (const char16_t* name : {u"convertlist", u"scriptHostList", u"Topproc"}) {
    const auto& entries = Parse<std::vector<ScriptListEntry>>(u"<param fileName=\"%SystemRoot%\\a.exe\" mid=\"1-2\"/>",
                                                              kScriptHost, name);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].fileName, u"C:\\Windows\\a.exe");
    // The digest helper cannot hash the file (no engine cache): 32 zeros.
    EXPECT_EQ(entries[0].hash, std::u16string(32, u'0'));
  }
  // With a small t the name still reaches the script parser, since dispatch does not need an exact
  // name, but the list is not treated as a hashed one and the variable stays unexpanded.
  const auto& other = Parse<std::vector<ScriptListEntry>>(u"<param fileName=\"%SystemRoot%\\a.exe\"/>", kScriptHost, u"topproc");
  EXPECT_EQ(other[0].fileName, u"%SystemRoot%\\a.exe");  // the hashed names compare exactly
}

TEST_F(FilterListTest, ArgSecAndHashLevelEntries) {
  const auto& args = Parse<std::vector<ArgListEntry>>(u"<param fileName=\"Rundll32\" monitorname=\"cmd\" mid=\"4\"/>",
                                                      kCmdLineTarget, u"getarglist");
  ASSERT_EQ(args.size(), 1u);
  // Argument lists upper-case the file name as well, whereas script lists keep its case.
  EXPECT_EQ(args[0].fileName, u"RUNDLL32");
  EXPECT_EQ(args[0].monitorname, u"CMD");

  const auto& sec = Parse<std::vector<SecFilterEntry>>(u"<param secLevel=\"3\" action=\"1\" mid=\"1-9\"/>", kSecFilter, u"secFilter");
  ASSERT_EQ(sec.size(), 1u);
  EXPECT_EQ(sec[0].secLevel, 3);
  EXPECT_EQ(sec[0].action, 1);

  const auto& hashes = Parse<std::vector<HashLevelEntry>>(
      u"<param md5=\"ABCDEF0123456789ABCDEF0123456789FFFF\" secLevel=\"2\" md5Type=\"1\" fileSizeLimit=\"100\" mid=\"8\"/>",
      kHashLevel, u"h");
  ASSERT_EQ(hashes.size(), 1u);
  // The 36 characters of input are cut to the 32 of an MD5 text, which drops the final FFFF, and
  // are lower-cased. The md5filter entries above keep their case.
  EXPECT_EQ(hashes[0].md5, u"abcdef0123456789abcdef0123456789");
  EXPECT_EQ(hashes[0].fileSizeLimit, 100);
}

TEST_F(FilterListTest, WidListIndexesEntriesByMidRanges) {
  // Positions count the kept entries, not the elements. The first param is skipped, so those with
  // Condition 2, 1, 1 and 3 take positions 0 to 3.
  const auto& wid = Parse<WidList>(
      u"<param Condition=\"\" mid=\"1\"/>"  // skipped: no Condition
      u"<param Condition=\"2\" mid=\"5-7,6\" procName=\"a.exe\" fileSign=\"S\" procProperty=\"1,,3\" wid=\"9-8\"/>"
      u"<param Condition=\"1\" mid=\"6\"/><param Condition=\"1\"/>"
      u"<param Condition=\"3\" mid=\"1-4000000000\"/>",
      kWhiteListDriver, u"w");
  ASSERT_EQ(wid.entries().size(), 4u);
  EXPECT_EQ(wid.entries()[0].Condition, 2);
  // An empty item between commas keeps its place as kMissingNumber, so the 3 stays third.
  EXPECT_EQ(wid.entries()[0].procProperty, (std::vector<std::uint32_t>{1, kMissingNumber, 3}));
  // A range written backwards is turned round: 9-8 becomes 8 to 9.
  EXPECT_EQ(wid.entries()[0].wid, (std::vector<IdRange>{{8, 9}}));
  EXPECT_EQ(wid.entries()[0].procName, u"a.exe");
  // Entry 0 appears twice because both 5-7 and 6 contain the id; positions are not made unique.
  // Entry 2 has no mid, so no id finds it.
  EXPECT_EQ(wid.PositionsOf(6), (std::vector<std::size_t>{0, 0, 1, 3}));
  EXPECT_EQ(wid.PositionsOf(5), (std::vector<std::size_t>{0, 3}));
  EXPECT_EQ(wid.PositionsOf(8), (std::vector<std::size_t>{3}));
  // The upper bound of 4000000000 does not fit a signed 32-bit integer, so ids have to be handled
  // as unsigned for this range to end where it should.
  EXPECT_EQ(wid.PositionsOf(4000000001u), (std::vector<std::size_t>{}));
  EXPECT_EQ(wid.PositionsOf(0), (std::vector<std::size_t>{}));
}

TEST_F(FilterListTest, MidRangeAndProcGroupLists) {
  const auto& ranges = Parse<MidRangeList>(u"<param mid=\"1-3\"/><param mid=\"9,12-10\"/><param/>", kReplyMemory, u"NoSMatch");
  // The ranges of all elements are joined in document order. 12-10 is turned round, the neighbours
  // 9 and 10-12 are not merged, and the element without mid adds nothing.
  EXPECT_EQ(ranges.ranges, (std::vector<IdRange>{{1, 3}, {9, 9}, {10, 12}}));
  const auto& groups = Parse<ProcGroupList>(u"<param procgroup=\"3\"/><param procgroup=\"x\"/>", kProcessTree, u"fileInfoFilter");
  // A procgroup that is not a number still adds an entry, with the value 0.
  EXPECT_EQ(groups.procgroups, (std::vector<std::int32_t>{3, 0}));
}

}  // namespace
