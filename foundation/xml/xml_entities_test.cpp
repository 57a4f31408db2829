/*
 * Checks how character and entity references in XML text become characters, and that the named
 * entity table is complete and in order. The string cases compare the whole output, so text that
 * must stay as it is gets tested as strictly as text that is replaced. The table test then turns
 * each entry into a reference and sends it through the same decoder, which ties the two together.
 */
#include "foundation/xml/xml_entities.h"

#include <string>

#include <gtest/gtest.h>

namespace {

struct DecodeCase {
  const char16_t* value;
  const char16_t* decoded;
};
// GoogleTest picks this up to show the parameter in failure messages. Units from 0x80 up print as
// "?", so a surrogate pair shows as two of them.
void PrintTo(const DecodeCase& c, std::ostream* os) {
  for (const char16_t* p = c.value; *p; ++p) *os << (*p < 0x80 ? static_cast<char>(*p) : '?');
}

class Decode : public testing::TestWithParam<DecodeCase> {};

TEST_P(Decode, ReplacesOnlyValidReferences) {
  EXPECT_EQ(xml::DecodeEntities(GetParam().value), GetParam().decoded);
}

// The length limit lies at nine characters between "&" and ";": "#x0000041" has nine and gives
// "A", while one more zero makes ten and the text stays.
INSTANTIATE_TEST_SUITE_P(
    References, Decode,
    testing::Values(
        DecodeCase{u"plain", u"plain"}, DecodeCase{u"&#x41;&#65;&lt;&amp;", u"AA<&"},
        DecodeCase{u"&#X41;&#0065;&#x0000041;", u"AAA"},
        DecodeCase{u"&quot;&apos;&gt;", u"\"'>"},
        DecodeCase{u"&nbsp;&euro;&diams;&thetasym;&Yuml;&yuml;", u"\u00a0\u20ac\u2666\u03d1\u0178\u00ff"},
        // Beyond the basic plane a reference gives a surrogate pair.
        DecodeCase{u"&#x1F600;|&#128512;|&#x10FFFF;", u"\U0001F600|\U0001F600|\U0010FFFF"},
        // Not references: copied as they stand, decoding goes on after the "&".
        DecodeCase{u"&#x110000;&#xD800;&#57343;", u"&#x110000;&#xD800;&#57343;"},
        DecodeCase{u"&#0;&#x0;&#;&#x;&#12a;&#-1;", u"&#0;&#x0;&#;&#x;&#12a;&#-1;"},
        DecodeCase{u"&AMP;&Lt;&bogus;&;", u"&AMP;&Lt;&bogus;&;"},
        DecodeCase{u"a & b &amp", u"a & b &amp"},
        DecodeCase{u"&#x00000041;", u"&#x00000041;"},   // ten characters before ";"
        DecodeCase{u"&abcdefghi;&lt;", u"&abcdefghi;<"},  // nine, but no entity
        DecodeCase{u"&am\u00e9;", u"&am\u00e9;"},
        DecodeCase{u"&&lt;;&amp;amp;", u"&<;&amp;"},
        DecodeCase{u"\u00e9&lt;\u00e9", u"\u00e9<\u00e9"}));

TEST(NamedEntities, AreTheHtml4SetPlusAposSortedAndEachDecodes) {
  const auto set = xml::NamedEntities();
  EXPECT_EQ(set.size(), 253u);
  for (std::size_t i = 0; i < set.size(); ++i) {
    if (i > 0) {
      // Strictly less, so a duplicate name fails as well as a wrong order.
      EXPECT_LT(set[i - 1].name, set[i].name);
    }
    std::u16string ref(1, u'&');
    ref += set[i].name;
    ref += u';';
    EXPECT_EQ(xml::DecodeEntities(ref), std::u16string(1, set[i].code)) << i;
  }
  EXPECT_EQ(xml::LookupNamedEntity(u"apos"), u'\'');
  EXPECT_EQ(xml::LookupNamedEntity(u"Oslash"), u'\u00d8');
  EXPECT_EQ(xml::LookupNamedEntity(u"oslash"), u'\u00f8');
  EXPECT_EQ(xml::LookupNamedEntity(u"lang"), u'\u2329');
  EXPECT_EQ(xml::LookupNamedEntity(u"zwj"), u'\u200d');
  EXPECT_EQ(xml::LookupNamedEntity(u"AElig"), u'\u00c6');
  EXPECT_EQ(xml::LookupNamedEntity(u"aelig"), u'\u00e6');
  // A mere prefix of "nbsp" must not match; an unknown name gives 0.
  EXPECT_EQ(xml::LookupNamedEntity(u"nbs"), 0);
}

}  // namespace
