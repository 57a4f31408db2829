// CXmlDocument is the tolerant XML reader of every policy and configuration document: it indexes
// the elements of one UTF-16 text in a single pass, records each defect, and walks elements level by level.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// One indexed element; offsets and lengths count UTF-16 units of the document text. Record 0
// stands for the document: its length is the text's, its first child is the root element.
struct XmlElementRecord {
  std::uint32_t start = 0;             // offset of the element's "<"
  std::uint32_t length = 0;            // start tag through end tag; without end tag the start tag
  std::uint32_t start_tag_length = 0;  // "<" through ">"
  std::uint32_t end_tag_length = 0;    // 0 for an empty or an unended element
  std::uint32_t level = 0;             // elements that were open around it when it started
  std::uint32_t flags = 0;             // kXml... below
  std::uint32_t parent = 0;
  std::uint32_t first_child = 0;   // 0 = none
  std::uint32_t next_sibling = 0;  // 0 = none
  std::uint32_t prev_sibling = 0;  // on a first child: the parent's last child
};

inline constexpr std::uint32_t kXmlFirstChild = 1u << 19;   // the element is its parent's first child
inline constexpr std::uint32_t kXmlUnended = 1u << 20;      // an outer end tag or the text's end closed it
inline constexpr std::uint32_t kXmlErrorInside = 1u << 21;  // a defect was found while it was open
inline constexpr std::uint32_t kXmlIllFormed = 1u << 23;    // record 0 only: the document is ill-formed

class CXmlDocument {
 public:
  CXmlDocument();
  CXmlDocument(const CXmlDocument&) = delete;
  CXmlDocument& operator=(const CXmlDocument&) = delete;

  // Replaces the document with a copy of `text` (null: empty), indexes it and returns
  // IsWellFormed(). An ill-formed text is still indexed as far as it could be read; its
  // defects are in GetResult(). Throws std::length_error for a text of 2^32 units or more.
  bool LoadFromText(const char16_t* text);
  bool LoadFromText(std::u16string_view text);

  // No defect was found, a root element exists and it has no sibling.
  bool IsWellFormed() const;

  // The defect entries of the last load, each an empty element such as
  // <lone_end_tag tagname="b" offset="3" />, without line breaks.
  const std::u16string& GetResult() const { return result_; }

  // Moves current to the next child of parent named `name` (any element for an empty or null
  // name): after current, or from parent's first child when current is 0. Leaves every
  // position unchanged when there is none. Names compare case-sensitively; a requested name may
  // go on after the element's name with a blank, "=", "/" or "[", and one starting with "/"
  // names nothing.
  bool FindElement(std::u16string_view name);
  bool FindElement(const char16_t* name) {
    return FindElement(name ? std::u16string_view(name) : std::u16string_view());
  }

  // Descends into the element FindElement (or LeaveElement) made current: a following
  // FindElement searches its children. Fails, changing nothing, without such an element.
  bool EnterElement();

  // Returns to the parent level: the element that was entered is current again, and a later
  // EnterElement goes back in with FindElement continuing after the child found last there.
  // Fails at the top level.
  bool LeaveElement();

  // The entity-decoded value of an attribute of the current element (of the element at
  // `position`); a bare attribute gives its own name. Empty without element or attribute.
  std::u16string GetAttribute(std::u16string_view name) const { return GetAttributeAt(current_, name); }
  std::u16string GetAttribute(const char16_t* name) const { return GetAttributeAt(current_, name); }
  std::u16string GetAttributeAt(std::uint32_t position, std::u16string_view name) const;
  std::u16string GetAttributeAt(std::uint32_t position, const char16_t* name) const {
    return GetAttributeAt(position, name ? std::u16string_view(name) : std::u16string_view());
  }

  // The element's source text, start tag through end tag; empty for position 0 or out of range.
  std::u16string GetElementMarkup(std::uint32_t position) const;

  std::uint32_t GetParentPosition() const { return parent_; }
  std::uint32_t GetCurrentPosition() const { return current_; }
  std::uint32_t GetChildPosition() const { return child_; }

  // Records 0 .. GetElementCount()-1; GetElement gives null past the end.
  std::uint32_t GetElementCount() const { return static_cast<std::uint32_t>(records_.size()); }
  const XmlElementRecord* GetElement(std::uint32_t position) const {
    return position < records_.size() ? &records_[position] : nullptr;
  }

 private:
  void Parse();

  std::u16string document_;
  std::u16string result_;
  std::vector<XmlElementRecord> records_;
  std::uint32_t parent_ = 0;
  std::uint32_t current_ = 0;
  std::uint32_t child_ = 0;
  // 1 while current is an element found by navigation, which is what EnterElement needs.
  int node_kind_ = 0;
};
