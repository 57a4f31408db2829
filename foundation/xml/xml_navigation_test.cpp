/*
 * Checks the cursor with which a caller walks the elements of a loaded document. The cursor is
 * three positions, for parent, current and child: FindElement moves current forward among the
 * children of parent, EnterElement makes current the new parent, and LeaveElement goes back up.
 * The tests rely on a search never going backwards and on a failed call leaving the cursor where
 * it was. They compare either the positions themselves or the id attributes of the elements
 * reached.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/xml/xml_document.h"

namespace {

// A position of 0 stands for no element: as parent it is the top level, as current it means that
// nothing has been found at this level yet.
struct Positions {
  std::uint32_t parent, current, child;
  bool operator==(const Positions&) const = default;
};

Positions Of(const CXmlDocument& doc) {
  return {doc.GetParentPosition(), doc.GetCurrentPosition(), doc.GetChildPosition()};
}

// The ids of the children FindElement(name) steps through from where the document stands.
std::vector<std::u16string> Walk(CXmlDocument& doc, const char16_t* name) {
  // The loop ends on the first failed search, which leaves current on the last match, so a second
  // walk with the same name finds nothing more.
  std::vector<std::u16string> ids;
  while (doc.FindElement(name)) ids.push_back(doc.GetAttribute(u"id"));
  return ids;
}

using Ids = std::vector<std::u16string>;

constexpr const char16_t* kPolicy =
    u"<hips-config>"
    u"<policy-group id='g1'><policy id='p1'/><policy id='p2'/></policy-group>"
    u"<other id='o'/>"
    u"<policy-group id='g2'><policy id='p3'/></policy-group>"
    u"<Mgr-Sync-Object-List id='m'/>"
    u"</hips-config>";

TEST(Navigation, TheUsualWalkReadsSectionsAndNestedLoops) {
  CXmlDocument doc;
  ASSERT_TRUE(doc.LoadFromText(kPolicy));
  ASSERT_TRUE(doc.FindElement(u"hips-config"));
  ASSERT_TRUE(doc.EnterElement());
  Ids policies;
  Ids groups;
  // This loop works because LeaveElement makes the group just left current again, so the next
  // search starts behind it. Without the leave, the search would look among the policies of the
  // group.
  while (doc.FindElement(u"policy-group")) {
    groups.push_back(doc.GetAttribute(u"id"));
    ASSERT_TRUE(doc.EnterElement());
    for (const auto& id : Walk(doc, u"policy")) policies.push_back(id);
    ASSERT_TRUE(doc.LeaveElement());
  }
  EXPECT_EQ(groups, (Ids{u"g1", u"g2"}));
  EXPECT_EQ(policies, (Ids{u"p1", u"p2", u"p3"}));
  // Each search continues after the section found last; a section before it is not seen.
  EXPECT_FALSE(doc.FindElement(u"other"));
  // The failed search for "other" left current on g2, so the element after g2 can still be found.
  EXPECT_TRUE(doc.FindElement(u"Mgr-Sync-Object-List"));
  EXPECT_FALSE(doc.FindElement(u"policy-group"));
}

TEST(Navigation, EmptyOrNullNameStepsThroughAllChildrenAndStopsAfterTheLast) {
  CXmlDocument doc;
  ASSERT_TRUE(doc.LoadFromText(u"<r><a id='1'/>text<!-- c --><b id='2'><x id='no'/></b><c id='3'/></r>"));
  ASSERT_TRUE(doc.FindElement(nullptr));
  ASSERT_TRUE(doc.EnterElement());
  EXPECT_EQ(Walk(doc, u""), (Ids{u"1", u"2", u"3"}));
  // Taken after the walk has already failed once at the end, so the next lines show that a
  // repeated failure moves none of the three positions.
  const Positions last = Of(doc);
  EXPECT_FALSE(doc.FindElement(nullptr));
  EXPECT_EQ(Of(doc), last) << "a failed search changes nothing";
}

TEST(Navigation, SiblingSearchContinuesAfterTheLastFound) {
  CXmlDocument doc;
  ASSERT_TRUE(doc.LoadFromText(u"<r><x id='1'/><y id='2'/><x id='3'/><z id='4'/><x id='5'/></r>"));
  ASSERT_TRUE(doc.FindElement(u"r"));
  ASSERT_TRUE(doc.EnterElement());
  struct Step {
    const char16_t* name;
    const char16_t* id;  // null: not found, current stays
  };
  // Traced by id: x finds 1, y finds 2, x finds 3. The second y fails because 2 lies behind, and
  // current stays on 3, so x goes on to 5. From there z fails, as 4 lies behind, and no x is left.
  const Step steps[] = {{u"x", u"1"}, {u"y", u"2"}, {u"x", u"3"}, {u"y", nullptr},
                        {u"x", u"5"}, {u"z", nullptr}, {u"x", nullptr}};
  // Holds the id of the last successful step, which is what a failed step must still report.
  std::u16string at = u"";
  for (const Step& s : steps) {
    EXPECT_EQ(doc.FindElement(s.name), s.id != nullptr);
    if (s.id) at = s.id;
    EXPECT_EQ(doc.GetAttribute(u"id"), at);
  }
}

TEST(Navigation, LeaveThenEnterResumesAfterTheChildLeft) {
  CXmlDocument doc;
  ASSERT_TRUE(doc.LoadFromText(
      u"<r><g id='g1'><i id='a'/><i id='b'/><i id='c'/></g><g id='g2'><i id='d'/></g></r>"));
  ASSERT_TRUE(doc.FindElement(u"r"));
  ASSERT_TRUE(doc.EnterElement());
  ASSERT_TRUE(doc.FindElement(u"g"));
  const std::uint32_t g1 = doc.GetCurrentPosition();
  ASSERT_TRUE(doc.EnterElement());
  ASSERT_TRUE(doc.FindElement(u"i"));
  const std::uint32_t a = doc.GetCurrentPosition();

  ASSERT_TRUE(doc.LeaveElement());
  // The root element has position 1. After leaving, the group is current again and the item it was
  // left from is kept as child.
  EXPECT_EQ(Of(doc), (Positions{1, g1, a}));
  EXPECT_EQ(doc.GetAttribute(u"id"), u"g1");
  ASSERT_TRUE(doc.EnterElement());
  // Entering shifts everything down one level: the group becomes parent, the remembered child
  // becomes current, and child is cleared. The search therefore resumes behind a and yields b and
  // c, not a again.
  EXPECT_EQ(Of(doc), (Positions{g1, a, 0}));
  EXPECT_EQ(Walk(doc, u"i"), (Ids{u"b", u"c"}));

  ASSERT_TRUE(doc.LeaveElement());
  ASSERT_TRUE(doc.FindElement(u"g"));
  EXPECT_EQ(doc.GetAttribute(u"id"), u"g2");
  const std::uint32_t g2 = doc.GetCurrentPosition();
  ASSERT_TRUE(doc.LeaveElement());
  // Back at the top level the parent is 0, the root is current, and g2 is the child that a later
  // enter would resume from.
  EXPECT_EQ(Of(doc), (Positions{0, 1, g2}));
  EXPECT_FALSE(doc.LeaveElement()) << "nothing above the top level";
}

TEST(Navigation, EnterNeedsAnElementFoundByNavigation) {
  CXmlDocument doc;
  ASSERT_TRUE(doc.LoadFromText(u"<r><a/></r>"));
  const Positions start = Of(doc);
  EXPECT_FALSE(doc.EnterElement()) << "nothing found yet";
  EXPECT_EQ(Of(doc), start);
  EXPECT_FALSE(doc.LeaveElement());

  ASSERT_TRUE(doc.FindElement(u"r"));
  ASSERT_TRUE(doc.EnterElement());
  const Positions inside = Of(doc);
  // On a first enter there is no remembered child, so current is 0 and the next search starts with
  // the first child.
  EXPECT_EQ(inside, (Positions{1, 0, 0}));
  // A second enter with an empty current must not make the top level the parent.
  EXPECT_FALSE(doc.EnterElement());
  EXPECT_EQ(Of(doc), inside);
  ASSERT_TRUE(doc.FindElement(u"a"));
  EXPECT_TRUE(doc.EnterElement());
  // An element without children can be entered, but nothing is found there. Current stays 0, so
  // the enter that follows must fail.
  EXPECT_FALSE(doc.FindElement(u""));
  EXPECT_FALSE(doc.EnterElement());
}

struct NameCase {
  const char16_t* tag;
  const char16_t* requested;
  bool matches;
};
void PrintTo(const NameCase& c, std::ostream* os) {
  for (const char16_t* p = c.tag; *p; ++p) *os << (*p < 0x80 ? static_cast<char>(*p) : '?');
}

class ElementName : public testing::TestWithParam<NameCase> {};

TEST_P(ElementName, MatchesAsTheNavigationNameTestSays) {
  CXmlDocument doc;
  // The load result is not checked here, as only the name comparison is under test.
  doc.LoadFromText(GetParam().tag);
  EXPECT_EQ(doc.FindElement(GetParam().requested), GetParam().matches);
}

// The comparison is case-sensitive and takes in the whole name, but the requested name ends at a
// character such as "[", a blank or "/". So "item[2]" finds item, while "-" belongs to the name
// and "item-x" does not. In "/item" the name ends before it starts, and nothing matches.
INSTANTIATE_TEST_SUITE_P(
    Names, ElementName,
    testing::Values(NameCase{u"<item/>", u"item", true}, NameCase{u"<item/>", u"Item", false},
                    NameCase{u"<items/>", u"item", false}, NameCase{u"<item/>", u"items", false},
                    NameCase{u"<item\n a='1'/>", u"item", true}, NameCase{u"<item/>", u"item[2]", true},
                    NameCase{u"<item/>", u"item x", true}, NameCase{u"<item/>", u"item/a", true},
                    NameCase{u"<item/>", u"item-x", false}, NameCase{u"<item/>", u"/item", false},
                    NameCase{u"<a;b/>", u"a", true}, NameCase{u"<a:b/>", u"a:b", true},
                    NameCase{u"<\u00e9t\u00e9/>", u"\u00e9t\u00e9", true}));

TEST(Navigation, ChildrenOfAnUnendedElementAreItsFollowingSiblings) {
  CXmlDocument doc;
  // The load reports the missing end tag by returning false, yet the elements can still be
  // navigated.
  ASSERT_FALSE(doc.LoadFromText(u"<r><a id='a'><b id='b'/><c id='c'/></r>"));
  ASSERT_TRUE(doc.FindElement(u"r"));
  ASSERT_TRUE(doc.EnterElement());
  EXPECT_EQ(Walk(doc, nullptr), (Ids{u"a", u"b", u"c"}));
  // Loading again also resets the cursor; otherwise the search for r would run among the children
  // of the first r.
  ASSERT_FALSE(doc.LoadFromText(u"<r><a id='a'><b id='b'/><c id='c'/></r>"));
  ASSERT_TRUE(doc.FindElement(u"r"));
  ASSERT_TRUE(doc.EnterElement());
  ASSERT_TRUE(doc.FindElement(u"a"));
  ASSERT_TRUE(doc.EnterElement());
  EXPECT_FALSE(doc.FindElement(nullptr)) << "a has no children left";
}

}  // namespace
