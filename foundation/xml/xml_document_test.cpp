/*
 * Checks the verdicts, defect entries, element records, navigation and source markup that
 * CXmlDocument gives for small, malformed, very deep, very long and random texts. Parameterized
 * tables compare the exact defect report, structure tests read the records by position, and the
 * random test passes each index to ExpectConsistentIndex before walking it. Records, report and
 * navigation state belong to the document object and start over with each load, so a test reads
 * positions and records between one load and the next. To go down a level, FindElement has to
 * succeed before EnterElement.
 */
#include "foundation/xml/xml_document.h"

#include <iterator>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

// Makes UTF-16 text printable in failure messages. Each unit from U+0080 up becomes one "?", so a
// surrogate pair gives two, and texts that differ only in such units narrow alike; expected
// reports compared this way should stay ASCII.
std::string Narrow(const std::u16string& s) {
  std::string out;
  for (char16_t c : s) out += c < 0x80 ? static_cast<char>(c) : '?';
  return out;
}

// result is the whole report: the entries joined in the order they are recorded, with nothing
// between them.
struct LoadCase {
  const char16_t* text;
  bool well_formed;
  const char16_t* result;
};
// GoogleTest finds this overload by argument-dependent lookup, so it has to stay in the namespace
// of LoadCase; without it a failing case would be shown as raw bytes.
void PrintTo(const LoadCase& c, std::ostream* os) { *os << Narrow(c.text); }

class LoadVerdict : public testing::TestWithParam<LoadCase> {};

TEST_P(LoadVerdict, GivesVerdictAndEntries) {
  const LoadCase& c = GetParam();
  CXmlDocument doc;
  EXPECT_EQ(doc.LoadFromText(c.text), c.well_formed) << Narrow(c.text);
  EXPECT_EQ(doc.IsWellFormed(), c.well_formed);
  EXPECT_EQ(Narrow(doc.GetResult()), Narrow(c.result)) << Narrow(c.text);
}

// An entry makes the verdict false even when a root was read, as in "<1><a/>". Text around the
// root and extra text in an end tag are accepted. A ">" in quotes does not end a tag. The blank in
// "z />" matters: in "z/>" the slash is not taken as the mark of an empty element, so a stays open
// until the text ends at 18. The last case shows that a tag name is escaped before it goes into an
// entry.
INSTANTIATE_TEST_SUITE_P(
    Documents, LoadVerdict,
    testing::Values(
        // An empty text is not scanned at all: no entry, yet not well-formed.
        LoadCase{u"", false, u""},
        LoadCase{u" \r\n\t", false, u"<no_root_element />"},
        LoadCase{u"<a/>", true, u""},
        LoadCase{u"x<a/>y", true, u""},
        LoadCase{u"<?xml version=\"1.0\"?><!-- c --><!DOCTYPE a [<!ENTITY e \"x>y\"><!ATTLIST a b CDATA #IMPLIED>]>"
                 u"<a><![CDATA[<b>]]><?pi x?></a>",
                 true, u""},
        LoadCase{u"<!DOCTYPE a SYSTEM \"a>b.dtd\"><a/>", true, u""},
        LoadCase{u"<a></a b>", true, u""},
        LoadCase{u"<a><b></a>", false, u"<unended_start_tag tagname=\"b\" offset=\"3\" offset2=\"7\" />"},
        LoadCase{u"<a></b></a>", false, u"<lone_end_tag tagname=\"b\" offset=\"3\" />"},
        LoadCase{u"<a/><b/>", false, u"<root_has_sibling />"},
        // Innermost first; each names the slash of the end tag that closed the outer element.
        LoadCase{u"<a><b><c><d/></a>", false,
                 u"<unended_start_tag tagname=\"c\" offset=\"6\" offset2=\"14\" />"
                 u"<unended_start_tag tagname=\"b\" offset=\"3\" offset2=\"14\" />"},
        // At the end of the text the outermost is unended too, so its children become top-level
        // siblings of the root.
        LoadCase{u"<a><b>", false,
                 u"<unended_start_tag tagname=\"b\" offset=\"3\" offset2=\"6\" />"
                 u"<unended_start_tag tagname=\"a\" offset=\"0\" offset2=\"6\" /><root_has_sibling />"},
        LoadCase{u"<a x='1>2' y=3 z />", true, u""},
        LoadCase{u"<a x='1>2' y=3 z/>", false, u"<unended_start_tag tagname=\"a\" offset=\"0\" offset2=\"18\" />"},
        // Element names are case-sensitive.
        LoadCase{u"<a></A></a>", false, u"<lone_end_tag tagname=\"A\" offset=\"3\" />"},
        // The scan resumes after the next ">", which here swallows the end tag.
        LoadCase{u"<a>< b</a>", false,
                 u"<first_tag_syntax offset=\"3\" /><unended_start_tag tagname=\"a\" offset=\"0\" offset2=\"10\" />"},
        LoadCase{u"<1><a/>", false, u"<first_tag_syntax offset=\"0\" />"},
        LoadCase{u"<a><!x></a>", false, u"<exclamation_tag_syntax offset=\"3\" />"},
        LoadCase{u"<a><!-x></a>", false, u"<comment_tag_syntax offset=\"3\" />"},
        LoadCase{u"<a><![x></a>", false, u"<cdata_section_syntax offset=\"3\" />"},
        LoadCase{u"<!DOCTYPE a [<!-- no -->]><a/>", false, u"<doctype_tag_syntax offset=\"0\" />"},
        LoadCase{u"<a></x\"&'<></a>", false, u"<lone_end_tag tagname=\"x&quot;&amp;&apos;&lt;\" offset=\"3\" />"}));

// tail is appended to an open "<r>" and breaks off inside a node; type is the name the report must
// give that node.
struct UnterminatedCase {
  const char16_t* tail;
  const char16_t* type;
};
void PrintTo(const UnterminatedCase& c, std::ostream* os) { *os << Narrow(c.tail); }

class Unterminated : public testing::TestWithParam<UnterminatedCase> {};

// The cut-off node is reported first, at offset 3 right after "<r>", then r as unended at the
// text's end. With the tail "</r" the text has 6 units, so offset2 is 6: an end tag without its
// ">" does not close r.
TEST_P(Unterminated, NamesTheNodeAndUnendsTheOpenElement) {
  const std::u16string text = std::u16string(u"<r>") + GetParam().tail;
  CXmlDocument doc;
  EXPECT_FALSE(doc.LoadFromText(text));
  EXPECT_EQ(Narrow(doc.GetResult()), "<unterminated_tag_syntax type=\"" + Narrow(GetParam().type) +
                                         "\" offset=\"3\" /><unended_start_tag tagname=\"r\" offset=\"0\" offset2=\"" +
                                         std::to_string(text.size()) + "\" />");
}

// "<" and "<!" stop before the kind of node is known, hence the plain "tag". In "<b x='1>" the
// quote is still open, so the ">" belongs to the value. The ">" after 'v' ends just the ENTITY
// declaration, not the DOCTYPE around it, and in the last tail the open quote takes in "]>" as
// well.
INSTANTIATE_TEST_SUITE_P(Tails, Unterminated,
                         testing::Values(UnterminatedCase{u"<", u"tag"}, UnterminatedCase{u"<!", u"tag"},
                                         UnterminatedCase{u"</r", u"end_tag"},
                                         UnterminatedCase{u"<b x='1>", u"start_tag"},
                                         UnterminatedCase{u"<b x", u"start_tag"},
                                         UnterminatedCase{u"<![CDATA[x", u"cdata_section"},
                                         UnterminatedCase{u"<?pi", u"processing_instruction"},
                                         UnterminatedCase{u"<!-- c --", u"comment"},
                                         UnterminatedCase{u"<!DOCTYPE r", u"document_type"},
                                         UnterminatedCase{u"<!DOCTYPE r [<!ENTITY e 'v'>", u"document_type"},
                                         UnterminatedCase{u"<!DOCTYPE r [<!ENTITY e 'v>]>", u"document_type"}));

// Children of an unended element follow it, in document order, under the element that was
// closed properly; the unended element keeps only its start tag, and its error flag moves up.
TEST(LoadStructure, UnendedElementsHandTheirChildrenToTheClosedParent) {
  CXmlDocument doc;
  // Offsets: b 3, x 6, c 10, the defect "<!x>" 13, y 17 and "</a>" 21 to 25, which gives a its
  // length of 25. The end tag of a closes c and b as well, so x and y move up to a.
  ASSERT_FALSE(doc.LoadFromText(u"<a><b><x/><c><!x><y/></a>"));
  // Positions in creation order: 1 a, 2 b, 3 x, 4 c, 5 y.
  ASSERT_EQ(doc.GetElementCount(), 6u);
  // GetElement points into the document's own records, so this reference holds until the next
  // load.
  const XmlElementRecord& a = *doc.GetElement(1);
  EXPECT_EQ(a.first_child, 2u);
  EXPECT_EQ(a.length, 25u);
  EXPECT_EQ(a.end_tag_length, 4u);
  EXPECT_NE(a.flags & kXmlErrorInside, 0u) << "the defect inside c moves up to a";
  std::vector<std::uint32_t> order;
  for (std::uint32_t p = a.first_child; p != 0; p = doc.GetElement(p)->next_sibling) {
    order.push_back(p);
    EXPECT_EQ(doc.GetElement(p)->parent, 1u);
    EXPECT_EQ(doc.GetElement(p)->first_child, 0u);
  }
  EXPECT_EQ(order, (std::vector<std::uint32_t>{2, 3, 4, 5}));
  // Just the backward links wrap around: the first child leads to the last one in a single step,
  // while next_sibling ends with 0, which is what stops the loop above.
  EXPECT_EQ(doc.GetElement(2)->prev_sibling, 5u) << "the first child points at the last";
  EXPECT_EQ(doc.GetElement(5)->prev_sibling, 4u);
  EXPECT_EQ(doc.GetElement(3)->prev_sibling, 2u);
  EXPECT_EQ(doc.GetElement(3)->flags & kXmlFirstChild, 0u) << "x is no longer a first child";
  // b and c are the two unended elements. Each shrinks to its three-unit start tag and gives up
  // its error flag, which a now carries.
  for (std::uint32_t p : {2u, 4u}) {
    const XmlElementRecord& r = *doc.GetElement(p);
    EXPECT_NE(r.flags & kXmlUnended, 0u);
    EXPECT_EQ(r.flags & kXmlErrorInside, 0u);
    EXPECT_EQ(r.length, 3u);
    EXPECT_EQ(r.length, r.start_tag_length);
    EXPECT_EQ(r.end_tag_length, 0u);
  }
  EXPECT_EQ(doc.GetElement(4)->level, 2u) << "the level stays the one the element was opened at";
  EXPECT_NE(doc.GetElement(0)->flags & kXmlIllFormed, 0u);
}

TEST(LoadStructure, RecordsHoldOffsetsLengthsAndLinks) {
  CXmlDocument doc;
  // Offsets: the start tag of r takes 0 to 8, x 9 to 12, the line break 13, y 14 to 21 and "</r>"
  // 22 to 25. The blank in "</y >" counts towards the end tag, making it 5 units long.
  ASSERT_TRUE(doc.LoadFromText(u"<r a='1'><x/>\n<y></y ></r>"));
  ASSERT_EQ(doc.GetElementCount(), 4u);
  const XmlElementRecord& d = *doc.GetElement(0);
  EXPECT_EQ(d.length, 26u);
  EXPECT_EQ(d.first_child, 1u);
  const XmlElementRecord& r = *doc.GetElement(1);
  EXPECT_EQ(r.start, 0u);
  EXPECT_EQ(r.start_tag_length, 9u);
  EXPECT_EQ(r.end_tag_length, 4u);
  EXPECT_EQ(r.length, 26u);
  EXPECT_EQ(r.level, 0u);
  EXPECT_NE(r.flags & kXmlFirstChild, 0u);
  const XmlElementRecord& x = *doc.GetElement(2);
  EXPECT_EQ(x.start, 9u);
  EXPECT_EQ(x.length, 4u);
  EXPECT_EQ(x.end_tag_length, 0u);
  EXPECT_EQ(x.flags & kXmlUnended, 0u) << "an empty element is complete, not unended";
  EXPECT_EQ(x.level, 1u);
  // With two children both links of x name y: next_sibling because y follows, prev_sibling because
  // x is the first child and y the last.
  EXPECT_EQ(x.next_sibling, 3u);
  EXPECT_EQ(x.prev_sibling, 3u);
  const XmlElementRecord& y = *doc.GetElement(3);
  EXPECT_EQ(y.start, 14u);
  EXPECT_EQ(y.length, 8u);
  EXPECT_EQ(y.end_tag_length, 5u);
  EXPECT_EQ(y.prev_sibling, 2u);
  EXPECT_EQ(y.parent, 1u);
  EXPECT_EQ(doc.GetElement(4), nullptr);
}

TEST(Load, NullTextIsAnEmptyDocumentAndEachLoadStartsAfresh) {
  CXmlDocument doc;
  // A new object already holds record 0 for the document, so the count is 1 and not 0 before the
  // first load.
  EXPECT_FALSE(doc.IsWellFormed());
  EXPECT_EQ(doc.GetElementCount(), 1u);
  // Leaves a defect entry and a current element behind, so that the next load has something to
  // clear.
  EXPECT_FALSE(doc.LoadFromText(u"<a></b></a>"));
  ASSERT_TRUE(doc.FindElement(u"a"));
  EXPECT_TRUE(doc.LoadFromText(u"<c/>"));
  EXPECT_TRUE(doc.GetResult().empty());
  EXPECT_EQ(doc.GetCurrentPosition(), 0u);
  EXPECT_FALSE(doc.EnterElement()) << "navigation starts over with each load";
  EXPECT_FALSE(doc.LoadFromText(static_cast<const char16_t*>(nullptr)));
  EXPECT_EQ(doc.GetElementCount(), 1u);
  EXPECT_TRUE(doc.GetResult().empty());
}

// An entry here has 38 units plus the digits of its offset. The first 25 entries (offsets 3 to 99)
// come to 998 units, and the 26th brings the report to 1039, the one total of whole entries that
// fits both bounds below. Taking all 200 would give several thousand units.
TEST(Load, ResultStopsTakingEntriesPastItsLimit) {
  std::u16string text = u"<a>";
  for (int i = 0; i < 200; ++i) text += u"</b>";
  text += u"</a>";
  CXmlDocument doc;
  EXPECT_FALSE(doc.LoadFromText(text));
  const std::u16string& result = doc.GetResult();
  const std::u16string entry = u"<lone_end_tag tagname=\"b\" offset=\"";
  EXPECT_GT(result.size(), 999u);
  EXPECT_LT(result.size(), 999u + 50u) << "one entry may cross the limit, no further one";
  // The report must end with a complete entry: the one that crosses the limit is kept whole, not
  // cut off.
  EXPECT_EQ(result.compare(result.size() - 3, 3, u" />"), 0);
}

// The index is built without recursion and without rescanning the open elements, so very deep
// and hostile nesting loads in linear time.
TEST(Load, DeepAndHostileNestingLoads) {
  constexpr int kDepth = 100000;
  std::u16string deep;
  for (int i = 0; i < kDepth; ++i) deep += u"<e>";
  std::u16string closed = deep;
  for (int i = 0; i < kDepth; ++i) closed += u"</e>";
  CXmlDocument doc;
  EXPECT_TRUE(doc.LoadFromText(closed));
  // Positions follow the order of the start tags, so position n is n-1 levels deep here and kDepth
  // is the innermost element.
  EXPECT_EQ(doc.GetElement(kDepth)->level, static_cast<std::uint32_t>(kDepth - 1));
  EXPECT_EQ(doc.GetElement(1)->length, closed.size());

  // Left open: every element becomes a top-level sibling of the root.
  EXPECT_FALSE(doc.LoadFromText(deep));
  std::uint32_t count = 0;
  for (std::uint32_t p = doc.GetElement(0)->first_child; p != 0; p = doc.GetElement(p)->next_sibling) {
    EXPECT_EQ(doc.GetElement(p)->parent, 0u);
    ++count;
  }
  EXPECT_EQ(count, static_cast<std::uint32_t>(kDepth));

  // Each "</x>" matches none of the 100000 open elements. Searching all of them for every stray
  // tag would take about 10^10 steps. The added "<e>" and the kDepth + 1 end tags then show that
  // nothing was closed on the way: element 1 ends with the last unit of the text.
  std::u16string stray = deep;
  for (int i = 0; i < kDepth; ++i) stray += u"</x>";
  stray += u"<e>";
  for (int i = 0; i < kDepth + 1; ++i) stray += u"</e>";
  EXPECT_FALSE(doc.LoadFromText(stray));
  EXPECT_EQ(doc.GetElement(1)->length, stray.size()) << "the stray end tags leave the nesting intact";
}

// Tags longer than the original packed widths keep their exact lengths.
TEST(Load, LongTagsKeepTheirFullLength) {
  std::u16string end_tag = u"</a" + std::u16string(2000, u' ') + u">";
  std::u16string text = u"<r><a>" + end_tag + u"<b v='" + std::u16string(4194304, u'v') + u"'/></r>";
  CXmlDocument doc;
  ASSERT_TRUE(doc.LoadFromText(text));
  ASSERT_TRUE(doc.FindElement(u"r"));
  ASSERT_TRUE(doc.EnterElement());
  ASSERT_TRUE(doc.FindElement(u"a"));
  EXPECT_EQ(doc.GetElement(doc.GetCurrentPosition())->end_tag_length, end_tag.size());
  EXPECT_EQ(doc.GetElementMarkup(doc.GetCurrentPosition()), u"<a>" + end_tag);
  // Goes on after a at the same level, because a was found but not entered.
  ASSERT_TRUE(doc.FindElement(u"b"));
  // The 9 units besides the value are "<b v='" with 6 and "'/>" with 3.
  EXPECT_EQ(doc.GetElement(doc.GetCurrentPosition())->start_tag_length, 4194304u + 9u);
  EXPECT_EQ(doc.GetAttribute(u"v").size(), 4194304u);
}

// Every record of an index must describe real markup and sit in exactly one sibling list, in
// document order, inside its parent; otherwise navigation would loop, skip or read outside.
void ExpectConsistentIndex(const CXmlDocument& doc, const std::u16string& text) {
  const std::uint32_t count = doc.GetElementCount();
  // Counts how often a sibling list names each record. Record 0 is in no list, since 0 as a link
  // means none, so the final check starts at 1.
  std::vector<int> seen(count, 0);
  for (std::uint32_t q = 0; q < count; ++q) {
    const XmlElementRecord& parent = *doc.GetElement(q);
    if (q != 0) {
      // Added in 64 bits, because two 32-bit values could wrap and pass. This check and the next
      // two are fatal since the lines below index the text with these numbers.
      ASSERT_LE(std::uint64_t{parent.start} + parent.length, text.size());
      ASSERT_GE(parent.start_tag_length, 2u);
      ASSERT_GE(parent.length, parent.start_tag_length);
      EXPECT_EQ(text[parent.start], u'<');
      EXPECT_EQ(text[parent.start + parent.start_tag_length - 1], u'>');
      if (parent.end_tag_length != 0) {
        EXPECT_EQ(text[parent.start + parent.length - parent.end_tag_length], u'<');
        EXPECT_EQ(text[parent.start + parent.length - parent.end_tag_length + 1], u'/');
        EXPECT_EQ(text[parent.start + parent.length - 1], u'>');
      } else {
        // Holds for empty and unended elements alike: without an end tag the element is just its
        // start tag.
        EXPECT_EQ(parent.length, parent.start_tag_length);
      }
    }
    std::uint32_t prev = 0;
    // The lowest offset at which the next child may start: first the end of the parent's start
    // tag, then the end of the child before. For "<a><b/><c/></a>" it is 3, then 7, then 11, so
    // overlapping or swapped siblings fail. Text may precede the root, so the document starts from
    // 0.
    std::uint64_t floor = q == 0 ? 0 : std::uint64_t{parent.start} + parent.start_tag_length;
    for (std::uint32_t c = parent.first_child; c != 0; c = doc.GetElement(c)->next_sibling) {
      ASSERT_LT(c, count);
      // Also ends the loop: a list that runs in a circle comes to a record seen before and fails
      // here.
      ASSERT_EQ(seen[c]++, 0) << "element " << c << " is in two lists or a list loops";
      const XmlElementRecord& r = *doc.GetElement(c);
      EXPECT_EQ(r.parent, q);
      EXPECT_EQ((r.flags & kXmlFirstChild) != 0, prev == 0);
      if (prev != 0) {
        EXPECT_EQ(r.prev_sibling, prev);
      }
      EXPECT_GE(r.start, floor) << "siblings in document order, inside the parent";
      floor = std::uint64_t{r.start} + r.length;
      if (q != 0) {
        EXPECT_LE(floor, std::uint64_t{parent.start} + parent.length);
      }
      prev = c;
    }
    if (parent.first_child != 0) {
      // The last child is known only after the loop, so the first child's backward link is checked
      // here. An only child must point at itself.
      EXPECT_EQ(doc.GetElement(parent.first_child)->prev_sibling, prev);
    }
  }
  for (std::uint32_t c = 1; c < count; ++c) EXPECT_EQ(seen[c], 1) << "element " << c << " unreachable";
}

TEST(Load, ArbitraryTextKeepsTheIndexConsistent) {
  static const char16_t* const kPieces[] = {u"<", u">", u"/", u"</", u"<a", u"<b", u"</a>", u"</b>", u"<a>", u"<b x='>'>",
                                            u"/>", u" ", u"=", u"'", u"\"", u"!", u"-", u"--", u"<!", u"<!--", u"-->",
                                            u"[", u"]", u"<![C", u"]]>", u"<?", u"?>", u"<!D", u"<!E", u"&", u";", u"x",
                                            u"\u00e9", u"\n"};
  // The fixed seed and plain remainders give the same texts on every run and standard library, so
  // a failing round can be repeated. The document is shared by all rounds, so state left over from
  // one load would show up in the next.
  std::mt19937 rng(12345);
  CXmlDocument doc;
  for (int round = 0; round < 2000; ++round) {
    std::u16string text;
    for (std::size_t n = rng() % 60; n > 0; --n) text += kPieces[rng() % std::size(kPieces)];
    const bool ok = doc.LoadFromText(text);
    SCOPED_TRACE(Narrow(text));
    EXPECT_EQ(ok, doc.IsWellFormed());
    // The empty text is the exception: it is not well-formed although its report is empty.
    EXPECT_EQ(ok, doc.GetResult().empty() && !text.empty());
    ExpectConsistentIndex(doc, text);
    // A fatal check in the helper leaves just the helper. Stop here, because the walk below relies
    // on sound sibling links.
    if (HasFailure()) return;
    // A depth-first walk with the navigation calls reaches every element exactly once.
    std::uint32_t visits = 0;
    // Each element found is entered at once, even without children. When the search fails,
    // LeaveElement makes the entered element current again and the next search goes on behind it;
    // at the top level it fails and ends the walk. "<a><b/></a>" gives 2 visits for 3 records, as
    // record 0 is not visited.
    for (;;) {
      if (doc.FindElement(nullptr)) {
        ++visits;
        // Keeps a faulty walk from running forever: there are at most count - 1 elements to visit.
        ASSERT_LT(visits, doc.GetElementCount());
        // The value is dropped; the call just has to cope with whatever the random start tag
        // holds.
        doc.GetAttribute(u"x");
        EXPECT_EQ(doc.GetElementMarkup(doc.GetCurrentPosition()).size(),
                  doc.GetElement(doc.GetCurrentPosition())->length);
        ASSERT_TRUE(doc.EnterElement());
      } else if (!doc.LeaveElement()) {
        break;
      }
    }
    EXPECT_EQ(visits + 1, doc.GetElementCount());
  }
}

TEST(Markup, IsTheExactSourceOfTheElement) {
  const std::u16string text =
      u"<?xml version='1.0'?>\r\n<cfg>\r\n  <ext-param name=\"n\">\n    <param v='&lt;1&gt;'/><!-- c -->\n"
      u"  </ext-param >\n  <open a='1'>\n</cfg>";
  CXmlDocument doc;
  // The verdict is not checked: open has no end tag, so the text is ill-formed, yet its elements
  // are indexed. Positions are 1 cfg, 2 ext-param, 3 param and 4 open.
  doc.LoadFromText(text);
  EXPECT_EQ(doc.GetElementMarkup(0), u"");
  EXPECT_EQ(doc.GetElementMarkup(doc.GetElementCount()), u"");
  EXPECT_EQ(doc.GetElementMarkup(1), text.substr(text.find(u"<cfg>")));
  const std::u16string ext = doc.GetElementMarkup(2);
  EXPECT_EQ(ext, u"<ext-param name=\"n\">\n    <param v='&lt;1&gt;'/><!-- c -->\n  </ext-param >");
  EXPECT_EQ(doc.GetElementMarkup(3), u"<param v='&lt;1&gt;'/>");
  EXPECT_EQ(doc.GetElementMarkup(4), u"<open a='1'>") << "an unended element is its start tag";

  // Round trip: the markup is a document of its own with the same content.
  CXmlDocument part;
  ASSERT_TRUE(part.LoadFromText(ext));
  ASSERT_TRUE(part.FindElement(u"ext-param"));
  EXPECT_EQ(part.GetAttribute(u"name"), u"n");
  ASSERT_TRUE(part.EnterElement());
  ASSERT_TRUE(part.FindElement(u"param"));
  // GetAttribute decodes the entities, while the markup compared next keeps them as written.
  EXPECT_EQ(part.GetAttribute(u"v"), u"<1>");
  EXPECT_EQ(part.GetElementMarkup(part.GetCurrentPosition()), doc.GetElementMarkup(3));
}

}  // namespace
