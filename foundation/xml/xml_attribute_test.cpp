#include <string>

#include <gtest/gtest.h>

#include "foundation/xml/xml_document.h"

namespace {

struct AttributeCase {
  const char16_t* element;  // a document whose root element is the one read
  const char16_t* name;
  const char16_t* value;
};
void PrintTo(const AttributeCase& c, std::ostream* os) {
  for (const char16_t* p = c.element; *p; ++p) *os << (*p < 0x80 ? static_cast<char>(*p) : '?');
}

class Attribute : public testing::TestWithParam<AttributeCase> {};

TEST_P(Attribute, TokenizerGivesTheValue) {
  CXmlDocument doc;
  doc.LoadFromText(GetParam().element);
  ASSERT_TRUE(doc.FindElement(nullptr));
  EXPECT_EQ(doc.GetAttribute(GetParam().name), GetParam().value);
  EXPECT_EQ(doc.GetAttributeAt(doc.GetCurrentPosition(), GetParam().name), GetParam().value);
}

INSTANTIATE_TEST_SUITE_P(
    Tokens, Attribute,
    testing::Values(
        AttributeCase{u"<a x='1>2' y=3 z />", u"x", u"1>2"}, AttributeCase{u"<a x='1>2' y=3 z />", u"y", u"3"},
        AttributeCase{u"<a x='1>2' y=3 z />", u"z", u"z"}, AttributeCase{u"<a x='1>2' y=3 z />", u"w", u""},
        // Without the blank the slash ends the bare name z; the tag is then not empty.
        AttributeCase{u"<a x='1>2' y=3 z/>", u"z", u"z"},
        AttributeCase{u"<a x = \"sp\" >", u"x", u"sp"},
        AttributeCase{u"<a\nx=\"1\"\ty='2'\r\n/>", u"y", u"2"},
        AttributeCase{u"<a x=\"\" y='1'/>", u"x", u""},
        AttributeCase{u"<a x=\"it's\" y='say \"hi\"'/>", u"x", u"it's"},
        AttributeCase{u"<a x=\"it's\" y='say \"hi\"'/>", u"y", u"say \"hi\""},
        // An unquoted value runs to a blank or ">": slashes and question marks belong to it.
        AttributeCase{u"<a p=c:/x?y q=2></a>", u"p", u"c:/x?y"},
        AttributeCase{u"<a p=c:/x?y q=2></a>", u"q", u"2"},
        AttributeCase{u"<a x=1/>", u"x", u"1/"},
        // A slash, ">" or question mark outside quotes ends the search.
        AttributeCase{u"<a / x='1'></a>", u"x", u""}, AttributeCase{u"<a ? x='1'></a>", u"x", u""},
        AttributeCase{u"<a =v x='1'/>", u"x", u"1"},
        // Names compare exactly and case-sensitively, never by prefix.
        AttributeCase{u"<a xy='1' x='2'/>", u"x", u"2"}, AttributeCase{u"<a xy='1' x='2'/>", u"xy", u"1"},
        AttributeCase{u"<a X='1'/>", u"x", u""}, AttributeCase{u"<a x='1'/>", u"", u""},
        AttributeCase{u"<a x='1' x='2'/>", u"x", u"1"},
        // The values are entity-decoded when read, bare names too.
        AttributeCase{u"<a v='&#x41;&#65;&lt;&amp;'/>", u"v", u"AA<&"},
        AttributeCase{u"<a v=\"&Oslash;&oslash;\"/>", u"v", u"\u00d8\u00f8"},
        AttributeCase{u"<a v='&bogus; & x'/>", u"v", u"&bogus; & x"},
        AttributeCase{u"<a v=&amp;&gt; />", u"v", u"&>"},
        AttributeCase{u"<a path=\"%ProgramFiles%\\App\\x.exe\"/>", u"path", u"%ProgramFiles%\\App\\x.exe"}));

TEST(Attribute, IsReadWithinTheStartTagOnly) {
  // The stray quote is no value (no equals sign before it), so the tag ends at the first ">";
  // the quoted token must not run on into the next element's attributes.
  CXmlDocument doc;
  doc.LoadFromText(u"<r><a 'x> <b y='1'/></r>");
  ASSERT_TRUE(doc.FindElement(u"r"));
  ASSERT_TRUE(doc.EnterElement());
  ASSERT_TRUE(doc.FindElement(u"a"));
  EXPECT_EQ(doc.GetAttribute(u"y"), u"");
}

TEST(Attribute, IsEmptyWithoutAnElement) {
  CXmlDocument doc;
  doc.LoadFromText(u"<a x='1'/>");
  EXPECT_EQ(doc.GetAttribute(u"x"), u"") << "no current element yet";
  EXPECT_EQ(doc.GetAttributeAt(0, u"x"), u"");
  EXPECT_EQ(doc.GetAttributeAt(2, u"x"), u"");
  EXPECT_EQ(doc.GetAttributeAt(1, u"x"), u"1");
  EXPECT_EQ(doc.GetAttributeAt(1, nullptr), u"");
}

}  // namespace
