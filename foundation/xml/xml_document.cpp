#include "foundation/xml/xml_document.h"

#include <limits>
#include <stdexcept>
#include <unordered_map>

#include "foundation/xml/xml_entities.h"
#include "foundation/xml/xml_node_scanner.h"
#include "foundation/xml/xml_result_entry.h"

namespace {

using xml::NodeKind;

// Records are 32-bit offsets into the text.
constexpr std::size_t kMaxDocumentLength = std::numeric_limits<std::uint32_t>::max();

// The store is reserved for one record per 64 characters (plus the document record and a few
// more), which covers typical policy documents without growth.
constexpr std::size_t kCharactersPerRecord = 64;
constexpr std::size_t kSpareRecords = 8;

bool IsBlank(char16_t c) { return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r'; }

// Characters that end an element name as navigation reads it from the start tag.
bool IsNavigationNameEnd(char16_t c) {
  switch (c) {
    case u' ':
    case u'\t':
    case u'\n':
    case u'\r':
    case u'<':
    case u'>':
    case u'=':
    case u'\\':
    case u'/':
    case u'?':
    case u'!':
    case u'"':
    case u'\'':
    case u';': return true;
    default: return false;
  }
}

// `requested` names `actual` when it equals it or continues after it with a blank, an equals
// sign, a slash or a bracket; a requested name that begins with a slash names nothing.
bool NameMatches(std::u16string_view actual, std::u16string_view requested) {
  if (actual.empty() || requested.empty() || requested[0] == u'/') return false;
  if (requested.size() < actual.size() || requested.compare(0, actual.size(), actual) != 0) return false;
  if (requested.size() == actual.size()) return true;
  char16_t next = requested[actual.size()];
  return next == u' ' || next == u'=' || next == u'/' || next == u'[';
}

// Builds the element index from the scanned nodes. Elements still open when an outer end tag or
// the end of the text closes them are "unended": their children move up to follow them.
class TreeBuilder {
 public:
  TreeBuilder(std::u16string_view text, std::vector<XmlElementRecord>& records, std::u16string& result)
      : text_(text), records_(records), result_(result) {}

  void Run() {
    std::size_t offset = 0;
    for (;;) {
      xml::ScannedNode node = xml::ScanNode(text_, offset, result_);
      if (node.kind == NodeKind::kEndOfDocument) break;
      switch (node.kind) {
        case NodeKind::kStartTag: StartTag(node); break;
        case NodeKind::kEndTag: EndTag(node); break;
        case NodeKind::kError: Defect(); break;
        default: break;  // text, comments, declarations: nothing to index
      }
      offset = node.end;
    }
    if (!open_.empty()) CloseUnended(0, text_.size());
    std::uint32_t root = records_[0].first_child;
    if (root == 0)
      xml::AppendResultEntry(result_, u"no_root_element", {}, {}, xml::kNoOffset, xml::kNoOffset);
    else if (records_[root].next_sibling != 0)
      xml::AppendResultEntry(result_, u"root_has_sibling", {}, {}, xml::kNoOffset, xml::kNoOffset);
  }

 private:
  struct OpenElement {
    std::uint32_t position;
    std::u16string_view name;
  };

  void StartTag(const xml::ScannedNode& node) {
    if (records_.size() == records_.capacity())
      records_.reserve(records_.capacity() + records_.capacity() / 2);
    const std::uint32_t parent = open_.empty() ? 0 : open_.back().position;
    const auto pos = static_cast<std::uint32_t>(records_.size());
    XmlElementRecord& r = records_.emplace_back();
    r.start = static_cast<std::uint32_t>(node.start);
    r.start_tag_length = static_cast<std::uint32_t>(node.end - node.start);
    r.level = static_cast<std::uint32_t>(open_.size());
    r.parent = parent;
    XmlElementRecord& p = records_[parent];
    if (p.first_child == 0) {
      p.first_child = pos;
      r.flags |= kXmlFirstChild;
      r.prev_sibling = pos;
    } else {
      XmlElementRecord& first = records_[p.first_child];
      r.prev_sibling = first.prev_sibling;
      records_[first.prev_sibling].next_sibling = pos;
      first.prev_sibling = pos;
    }
    if (node.empty_element) {
      r.length = r.start_tag_length;
      return;
    }
    std::u16string_view name = text_.substr(node.name_start, node.name_end - node.name_start);
    open_.push_back({pos, name});
    if (counting_) ++open_names_[name];
  }

  void EndTag(const xml::ScannedNode& node) {
    std::u16string_view name = text_.substr(node.name_start, node.name_end - node.name_start);
    std::size_t match = FindOpen(name);
    if (match == kNone) {
      Defect();
      xml::AppendResultEntry(result_, u"lone_end_tag", u"tagname", name,
                             static_cast<std::int64_t>(node.start), xml::kNoOffset);
      return;
    }
    if (match + 1 < open_.size()) CloseUnended(match + 1, node.start + 1);
    XmlElementRecord& r = records_[open_[match].position];
    r.end_tag_length = static_cast<std::uint32_t>(node.end - node.start);
    r.length = static_cast<std::uint32_t>(node.end - r.start);
    Pop();
  }

  static constexpr std::size_t kNone = static_cast<std::size_t>(-1);

  // The innermost open element with exactly this name. A well-formed document always closes the
  // innermost one; after the first miss, a count of the open names answers "is it open at all"
  // at once, so a run of stray end tags under a deep stack does not cost depth × tags.
  std::size_t FindOpen(std::u16string_view name) {
    if (open_.empty()) return kNone;
    if (open_.back().name == name) return open_.size() - 1;
    if (!counting_) {
      counting_ = true;
      for (const OpenElement& e : open_) ++open_names_[e.name];
    }
    auto it = open_names_.find(name);
    if (it == open_names_.end() || it->second == 0) return kNone;
    for (std::size_t i = open_.size() - 1; i-- > 0;)
      if (open_[i].name == name) return i;
    return kNone;
  }

  void Pop() {
    if (counting_) --open_names_[open_.back().name];
    open_.pop_back();
  }

  void Defect() {
    records_[0].flags |= kXmlIllFormed;
    records_[open_.empty() ? 0 : open_.back().position].flags |= kXmlErrorInside;
  }

  // Closes open_[from..] as unended; `offset2` is where the closing happened (the slash of the
  // outer end tag, or the text's length). The elements are detached from the outermost in, so
  // every child moves once: all of them end up, in document order, under the element below
  // open_[from], and so do their error flags.
  void CloseUnended(std::size_t from, std::size_t offset2) {
    for (std::size_t i = open_.size(); i-- > from;) {
      const XmlElementRecord& r = records_[open_[i].position];
      xml::AppendResultEntry(result_, u"unended_start_tag", u"tagname", open_[i].name, r.start,
                             static_cast<std::int64_t>(offset2));
    }
    const std::uint32_t target = records_[open_[from].position].parent;
    std::uint32_t errors = 0;
    for (std::size_t i = from; i < open_.size(); ++i) {
      const std::uint32_t u = open_[i].position;
      XmlElementRecord& r = records_[u];
      r.flags |= kXmlUnended;
      r.length = r.start_tag_length;
      r.end_tag_length = 0;
      errors |= r.flags & kXmlErrorInside;
      r.flags &= ~kXmlErrorInside;
      MoveChildrenAfter(u, target);
    }
    records_[target].flags |= errors;
    records_[0].flags |= kXmlIllFormed;
    while (open_.size() > from) Pop();
  }

  void MoveChildrenAfter(std::uint32_t u, std::uint32_t parent) {
    const std::uint32_t first = records_[u].first_child;
    if (first == 0) return;
    const std::uint32_t last = records_[first].prev_sibling;
    for (std::uint32_t c = first; c != 0; c = records_[c].next_sibling) records_[c].parent = parent;
    const std::uint32_t after = records_[u].next_sibling;
    records_[first].flags &= ~kXmlFirstChild;
    records_[first].prev_sibling = u;
    records_[u].next_sibling = first;
    records_[u].first_child = 0;
    records_[last].next_sibling = after;
    if (after != 0)
      records_[after].prev_sibling = last;
    else
      records_[records_[parent].first_child].prev_sibling = last;
  }

  std::u16string_view text_;
  std::vector<XmlElementRecord>& records_;
  std::u16string& result_;
  std::vector<OpenElement> open_;
  bool counting_ = false;
  std::unordered_map<std::u16string_view, std::uint32_t> open_names_;
};

}  // namespace

CXmlDocument::CXmlDocument() { LoadFromText(std::u16string_view()); }

bool CXmlDocument::LoadFromText(const char16_t* text) {
  return LoadFromText(text ? std::u16string_view(text) : std::u16string_view());
}

bool CXmlDocument::LoadFromText(std::u16string_view text) {
  if (text.size() >= kMaxDocumentLength) throw std::length_error("XML document of 2^32 characters or more");
  document_.assign(text);
  result_.clear();
  Parse();
  return IsWellFormed();
}

void CXmlDocument::Parse() {
  parent_ = current_ = child_ = 0;
  node_kind_ = 0;
  records_.clear();
  const std::size_t want = document_.size() / kCharactersPerRecord + kSpareRecords;
  if (records_.capacity() < want) records_.reserve(want);
  XmlElementRecord& doc = records_.emplace_back();
  doc.length = static_cast<std::uint32_t>(document_.size());
  if (document_.empty()) return;
  TreeBuilder(document_, records_, result_).Run();
}

bool CXmlDocument::IsWellFormed() const {
  const XmlElementRecord& doc = records_[0];
  return (doc.flags & kXmlIllFormed) == 0 && doc.first_child != 0 &&
         records_[doc.first_child].next_sibling == 0;
}

bool CXmlDocument::FindElement(std::u16string_view name) {
  std::uint32_t pos = current_ != 0 ? records_[current_].next_sibling : records_[parent_].first_child;
  for (; pos != 0; pos = records_[pos].next_sibling) {
    if (!name.empty()) {
      const XmlElementRecord& r = records_[pos];
      std::u16string_view tag(document_.data() + r.start + 1, r.start_tag_length - 1);
      std::size_t b = 0;
      while (b < tag.size() && IsBlank(tag[b])) ++b;
      std::size_t e = b;
      while (e < tag.size() && !IsNavigationNameEnd(tag[e])) ++e;
      if (!NameMatches(tag.substr(b, e - b), name)) continue;
    }
    current_ = pos;
    child_ = 0;
    node_kind_ = 1;
    return true;
  }
  return false;
}

bool CXmlDocument::EnterElement() {
  if (node_kind_ != 1 || current_ == 0) return false;
  parent_ = current_;
  current_ = child_;
  child_ = 0;
  // Without this a second enter would take the empty current as its element and land on the
  // top level.
  node_kind_ = 0;
  return true;
}

bool CXmlDocument::LeaveElement() {
  if (parent_ == 0) return false;
  child_ = current_;
  current_ = parent_;
  parent_ = records_[parent_].parent;
  node_kind_ = 1;
  return true;
}

std::u16string CXmlDocument::GetAttributeAt(std::uint32_t position, std::u16string_view name) const {
  if (position == 0 || position >= records_.size() || name.empty()) return {};
  const XmlElementRecord& r = records_[position];
  // The tokens are read within the start tag only, so a stray quote cannot pull an attribute of
  // a later element into this one.
  const std::u16string_view t(document_.data() + r.start, r.start_tag_length);
  const std::size_t n = t.size();
  std::size_t i = 1;

  auto skip_blanks = [&] {
    while (i < n && IsBlank(t[i])) ++i;
  };
  // A quoted token (quotes excluded) or a run up to a blank or one of `stops`.
  auto token = [&](std::u16string_view stops) -> std::u16string_view {
    if (i < n && (t[i] == u'"' || t[i] == u'\'')) {
      const char16_t q = t[i++];
      std::size_t close = t.find(q, i);
      if (close == std::u16string_view::npos) close = n;
      std::u16string_view v = t.substr(i, close - i);
      i = close < n ? close + 1 : n;
      return v;
    }
    const std::size_t b = i;
    while (i < n && !IsBlank(t[i]) && stops.find(t[i]) == std::u16string_view::npos) ++i;
    return t.substr(b, i - b);
  };
  constexpr std::u16string_view kNameStops = u"=>/?";
  constexpr std::u16string_view kValueStops = u">";

  token(kNameStops);  // the tag name
  for (;;) {
    skip_blanks();
    if (i >= n || t[i] == u'/' || t[i] == u'>' || t[i] == u'?') return {};
    if (t[i] == u'=') {  // a value without a name
      ++i;
      skip_blanks();
      token(kValueStops);
      continue;
    }
    std::u16string_view attr = token(kNameStops);
    skip_blanks();
    if (i < n && t[i] == u'=') {
      ++i;
      skip_blanks();
      std::u16string_view value = token(kValueStops);
      if (NameMatches(attr, name)) return xml::DecodeEntities(value);
    } else if (NameMatches(attr, name)) {
      return xml::DecodeEntities(attr);
    }
  }
}

std::u16string CXmlDocument::GetElementMarkup(std::uint32_t position) const {
  if (position == 0 || position >= records_.size()) return {};
  const XmlElementRecord& r = records_[position];
  return document_.substr(r.start, r.length);
}
