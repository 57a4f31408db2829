// Checks CXmlDocument against pugixml on strictly well-formed documents, where both readers must
// see the same elements in the same order with the same attribute values.
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <pugixml.hpp>

#include "foundation/text/utf8.h"
#include "foundation/xml/xml_document.h"

namespace {

std::string ToUtf8(std::u16string_view s) { return KVStringUtils::WStringToUtf8(s); }
std::u16string ToUtf16(std::string_view s) { return KVStringUtils::Utf8ToWString(s); }

// Strict XML in the shape of policy files, with the awkward parts the reader must get right:
// ">" and "/" inside quoted values, predefined and numeric references, non-ASCII text, blanks
// around "=", comments, CDATA and processing instructions between elements.
class StrictDocumentGenerator {
 public:
  // The raw engine output is used with a plain modulo instead of a standard distribution, whose
  // results may differ between libraries, so a seed gives the same documents everywhere.
  explicit StrictDocumentGenerator(std::uint32_t seed) : rng_(seed) {}

  std::u16string Document() {
    std::u16string out;
    // An XML declaration is only allowed at the very start, so it has to be written before the
    // other optional parts.
    if (Chance(2)) out += u"<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n";
    if (Chance(4)) out += u"<!DOCTYPE hips-config [<!ENTITY e \"x>y\"><!ATTLIST rule id CDATA #IMPLIED>]>\n";
    if (Chance(3)) out += u"<!-- generated <a> -->\n";
    Element(out, 0);
    if (Chance(2)) out += u"\n<!-- trailer -->\n";
    return out;
  }

 private:
  // True once in `one_in` calls on average; 1 makes it certain.
  bool Chance(int one_in) { return Pick(one_in) == 0; }
  // Gives 0 to n - 1. n must not be 0, as it is the divisor.
  std::size_t Pick(std::size_t n) { return static_cast<std::size_t>(rng_() % n); }

  // Taking the array by reference lets N be deduced, also from a braced list at the call. The
  // returned pointer refers to a string literal and so outlives such a temporary list.
  template <std::size_t N>
  const char16_t* From(const char16_t* const (&pool)[N]) {
    return pool[Pick(N)];
  }

  void Element(std::u16string& out, int depth) {
    static const char16_t* const kNames[] = {u"hips-config", u"policy-group", u"policy", u"rule", u"ext-param",
                                             u"param", u"ns:item", u"Item", u"x.y", u"_z", u"\u00e9l\u00e9ment"};
    static const char16_t* const kAttrs[] = {u"id", u"name", u"path", u"mid", u"action", u"x", u"xy", u"Value"};
    const std::u16string name = From(kNames);
    out += u'<';
    out += name;
    std::vector<std::u16string> used;
    for (std::size_t n = Pick(5); n > 0; --n) {
      std::u16string attr = From(kAttrs);
      bool dup = false;
      for (const auto& u : used) dup = dup || u == attr;
      // An attribute name may occur only once in a well-formed tag. A repeated pick is dropped,
      // not drawn again, so an element can end up with fewer attributes than were picked.
      if (dup) continue;
      used.push_back(attr);
      out += From({u" ", u"\n  ", u"\t"});
      out += attr;
      out += From({u"=", u" = ", u"="});
      const char16_t q = Chance(2) ? u'"' : u'\'';
      out += q;
      Value(out, q);
      out += q;
    }
    // Ends the recursion: an element at depth 6 is always empty. Above that one in three is, but
    // only one root in fifty, so that few documents consist of a bare root.
    if (depth > 5 || Chance(depth == 0 ? 50 : 3)) {
      out += Chance(2) ? u"/>" : u" />";
      return;
    }
    out += u'>';
    // Gives 2 to 7 pieces of content at depths 0 and 1, and 0 to 5 below. Half of the picks, 4 to
    // 7, fall to the default case and add a child element.
    for (std::size_t n = Pick(6) + (depth < 2 ? 2 : 0); n > 0; --n) {
      switch (Pick(8)) {
        case 0: out += u"text &amp; more \u4e2d > x"; break;
        case 1: out += u"<!-- a comment with <tags> -->"; break;
        // The tag inside the section is character data, so a reader that counted it as an element
        // would disagree with pugixml.
        case 2: out += u"<![CDATA[<not-an-element attr='1'/>]]>"; break;
        case 3: out += u"<?pi data?>"; break;
        default: out += u"\n  "; Element(out, depth + 1);
      }
    }
    out += u"</";
    out += name;
    out += Chance(3) ? u" >" : u">";
  }

  void Value(std::u16string& out, char16_t quote) {
    static const char16_t* const kPieces[] = {
        u"abc", u"42", u" ", u">", u"/", u"?", u"=", u"a/b", u"C:\\Windows\\x.exe", u"&lt;", u"&gt;", u"&amp;",
        u"&quot;", u"&apos;", u"&#65;", u"&#x4E2D;", u"&#x1F600;", u"\u00e9", u"\u4e2d", u"\U0001F600", u"1-100,200"};
    // None of the pieces holds a raw "<", "&" or quote, which keeps the value well-formed
    // whichever quote surrounds it.
    for (std::size_t n = Pick(6); n > 0; --n) out += From(kPieces);
    // The other kind of quote is plain text inside the value and must not end it.
    if (Chance(4)) out += quote == u'"' ? u'\'' : u'"';
  }

  std::mt19937 rng_;
};

// Walks the children of `expected` and the same level of `doc` side by side.
void CompareChildren(CXmlDocument& doc, const pugi::xml_node& expected, int& elements) {
  for (pugi::xml_node c = expected.first_child(); c; c = c.next_sibling()) {
    // Text is also kept as nodes by pugixml, whereas the navigation steps through elements only.
    if (c.type() != pugi::node_element) continue;
    ++elements;
    // The expected position has to be worked out before the search moves current: the next sibling
    // of the current element or, when nothing has been found at this level yet, the first child of
    // the parent.
    const std::uint32_t before = doc.GetCurrentPosition();
    const std::uint32_t next =
        before != 0 ? doc.GetElement(before)->next_sibling : doc.GetElement(doc.GetParentPosition())->first_child;
    ASSERT_TRUE(doc.FindElement(ToUtf16(c.name()))) << c.name();
    // A search by name skips other elements, so a match alone could hide an element that pugixml
    // did not see. Comparing positions proves that nothing was skipped.
    ASSERT_EQ(doc.GetCurrentPosition(), next) << c.name() << ": found a later sibling";
    for (pugi::xml_attribute a : c.attributes())
      EXPECT_EQ(doc.GetAttribute(ToUtf16(a.name())), ToUtf16(a.value())) << c.name() << " " << a.name();

    const std::u16string markup = doc.GetElementMarkup(doc.GetCurrentPosition());
    CXmlDocument part;
    EXPECT_TRUE(part.LoadFromText(markup)) << "an element of a well-formed document is one itself";

    // Elements without children are entered too, so that the check after the recursion covers
    // them.
    ASSERT_TRUE(doc.EnterElement());
    CompareChildren(doc, c, elements);
    EXPECT_FALSE(doc.FindElement(nullptr)) << c.name() << ": more children than pugixml saw";
    // Makes this element current again, which the next round needs to find its sibling.
    ASSERT_TRUE(doc.LeaveElement());
  }
}

// Both readers get the same document, pugixml as UTF-8 and CXmlDocument as UTF-16. Its result text
// must stay empty, as a well-formed document has no defects to report.
void ExpectSameAsPugixml(const std::u16string& text) {
  const std::string utf8 = ToUtf8(text);
  pugi::xml_document expected;
  // Escapes only: no end-of-line or whitespace normalisation, which CXmlDocument never does.
  const pugi::xml_parse_result parsed =
      expected.load_buffer(utf8.data(), utf8.size(), pugi::parse_escapes, pugi::encoding_utf8);
  ASSERT_TRUE(parsed) << parsed.description() << "\n" << utf8;

  CXmlDocument doc;
  ASSERT_TRUE(doc.LoadFromText(text)) << utf8 << "\n" << ToUtf8(doc.GetResult());
  EXPECT_TRUE(doc.GetResult().empty());
  int elements = 0;
  CompareChildren(doc, expected, elements);
  // The count includes the entry at position 0, which stands for the top level. The policy
  // document below has 11 elements and so a count of 12.
  EXPECT_EQ(static_cast<std::uint32_t>(elements) + 1, doc.GetElementCount()) << utf8;
}

TEST(PugixmlOracle, AgreesOnAPolicyDocument) {
  ExpectSameAsPugixml(
      u"<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
      u"<hips-config>\n"
      u"  <system-monitor-items>\n"
      u"    <item-group name=\"Registry &amp; files\" notifyType=\"1\">\n"
      u"      <monitor-item id=\"1001\" type=\"2\" operation=\"0x10\" subject1=\"HKLM\\Software\\Run\" "
      u"actionId=\"{1C2D3E4F-0000-1111-2222-333344445555}\" CloudPolicy=\"0-1|3,2-2|1\" system=\"7,8,10\"/>\n"
      u"    </item-group>\n"
      u"  </system-monitor-items>\n"
      u"  <policy-group name='default'>\n"
      u"    <policy id='p1' name='Self &lt;protect&gt;' priority='3'>\n"
      u"      <rule id='7' mid='1-5,9' action='1'><mode-param><param mode='1' mid='1-3' custom='0'/></mode-param>\n"
      u"        <ext-param name='ProcList'><param path='%windir%\\explorer.exe' cmd='a>b'/></ext-param></rule>\n"
      u"    </policy>\n"
      u"  </policy-group>\n"
      u"</hips-config>\n");
}

TEST(PugixmlOracle, AgreesOnGeneratedStrictDocuments) {
  // One generator runs through all rounds, so a document depends on those before it; to get a
  // failing one again, start from the same seed and count up to its index.
  StrictDocumentGenerator gen(20240611);
  for (int i = 0; i < 300; ++i) {
    SCOPED_TRACE(i);
    ExpectSameAsPugixml(gen.Document());
    // A failed ASSERT only leaves the function it stands in, so the loop has to ask for it to stop
    // at the first bad document.
    if (HasFatalFailure()) return;
  }

}

}  // namespace
