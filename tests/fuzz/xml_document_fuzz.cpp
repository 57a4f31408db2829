// CXmlDocument on any text: the index stays inside the text, every element's markup is its
// recorded span, and a walk through the tree by navigation visits each element at most once
// and always comes back to the level it started from.
#include <cstddef>
#include <cstdint>
#include <string>

#include "foundation/xml/xml_document.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

// The element's name as a request for FindElement: its start tag up to the first blank.
std::u16string NameOf(const std::u16string& markup) {
  std::size_t end = 1;
  while (end < markup.size() && markup[end] != u' ' && markup[end] != u'>' && markup[end] != u'/') ++end;
  return markup.size() > 1 ? markup.substr(1, end - 1) : std::u16string();
}

void Walk(CXmlDocument& doc, std::uint32_t depth, std::size_t* visited) {
  while (doc.FindElement(nullptr)) {
    const std::uint32_t at = doc.GetCurrentPosition();
    fuzz::Check(at > 0 && at < doc.GetElementCount(), "navigation left the index");
    fuzz::Check(++*visited < doc.GetElementCount(), "navigation visited an element twice");
    for (const char16_t* name : {u"id", u"name", u"path", u"mid", u""}) (void)doc.GetAttribute(name);
    if (!doc.EnterElement()) continue;
    // Searching by the first child's own name finds an element too.
    const std::u16string name = NameOf(doc.GetElementMarkup(doc.GetElement(at)->first_child));
    if (!name.empty() && doc.GetElement(at)->first_child != 0) (void)doc.FindElement(name);
    doc.LeaveElement();
    fuzz::Check(doc.GetCurrentPosition() == at, "leaving did not restore the entered element");
    doc.EnterElement();
    Walk(doc, depth + 1, visited);
    fuzz::Check(doc.LeaveElement(), "could not leave an entered element");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::u16string text = fuzz::Text(data, size);
  CXmlDocument doc;
  doc.LoadFromText(std::u16string_view(text));
  (void)doc.IsWellFormed();
  (void)doc.GetResult();
  fuzz::Check(doc.GetElementCount() >= 1, "no document record");
  for (std::uint32_t i = 1; i < doc.GetElementCount(); ++i) {
    const XmlElementRecord* r = doc.GetElement(i);
    fuzz::Check(std::uint64_t{r->start} + r->length <= text.size(), "an element runs past the text");
    fuzz::Check(r->parent < i && r->first_child < doc.GetElementCount() && r->next_sibling < doc.GetElementCount(),
                "an element links outside the index");
    fuzz::Check(doc.GetElementMarkup(i).size() == r->length, "markup is not the recorded span");
    (void)doc.GetAttributeAt(i, u"id");
  }
  // A text with a NUL unit reads only as far as the NUL through the pointer form.
  CXmlDocument again;
  again.LoadFromText(text.c_str());
  std::size_t visited = 0;
  Walk(doc, 0, &visited);
  return 0;
}
