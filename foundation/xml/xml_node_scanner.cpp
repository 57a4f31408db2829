#include "foundation/xml/xml_node_scanner.h"

#include "foundation/xml/xml_result_entry.h"

namespace xml {
namespace {

constexpr std::size_t npos = std::u16string_view::npos;

bool IsBlank(char16_t c) { return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r'; }

bool IsTagNameEnd(char16_t c) { return IsBlank(c) || c == u'/' || c == u'>'; }

// The first character of a start tag's name; "<" followed by anything else is a syntax error.
bool IsNameStart(char16_t c) {
  return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || c == u':' || c == u'_' || c >= 0x7B;
}

bool IsQuote(char16_t c) { return c == u'"' || c == u'\''; }

// The characters a start tag scan has to look at; most characters of a tag lie above ">" and
// are passed with a single comparison.
bool IsStartTagStop(char16_t c) { return c <= u'>' && (c == u'>' || IsQuote(c)); }

std::size_t FindTagNameEnd(std::u16string_view t, std::size_t from, std::size_t limit) {
  while (from < limit && !IsTagNameEnd(t[from])) ++from;
  return from;
}

class Scanner {
 public:
  Scanner(std::u16string_view text, std::size_t offset, std::u16string& result)
      : t_(text), n_(text.size()), p_(offset), result_(result) {
    node_.start = offset;
  }

  ScannedNode Scan() {
    if (p_ >= n_) {
      node_.kind = NodeKind::kEndOfDocument;
      node_.end = n_;
      return node_;
    }
    if (t_[p_] != u'<') return ScanText();
    if (p_ + 1 >= n_) return Unterminated(u"tag");
    char16_t c = t_[p_ + 1];
    if (c == u'/') return ScanEndTag();
    if (c == u'?')
      return ScanDelimited(p_ + 2, u"?>", NodeKind::kProcessingInstruction, u"processing_instruction");
    if (c == u'!') return ScanExclamation();
    if (IsNameStart(c)) return ScanStartTag();
    return SyntaxError(u"first_tag_syntax", p_ + 1);
  }

 private:
  ScannedNode ScanText() {
    std::size_t i = p_;
    bool blank = true;
    while (i < n_ && IsBlank(t_[i])) ++i;
    if (i < n_ && t_[i] != u'<') {
      blank = false;
      i = t_.find(u'<', i);
      if (i == npos) i = n_;
    }
    node_.kind = blank ? NodeKind::kWhitespace : NodeKind::kText;
    node_.end = i;
    return node_;
  }

  ScannedNode ScanEndTag() {
    std::size_t gt = t_.find(u'>', p_ + 2);
    if (gt == npos) return Unterminated(u"end_tag");
    node_.kind = NodeKind::kEndTag;
    node_.name_start = p_ + 2;
    node_.name_end = FindTagNameEnd(t_, p_ + 2, gt);
    node_.end = gt + 1;
    return node_;
  }

  ScannedNode ScanStartTag() {
    // A quote opens a value only after an equals sign, so that ">" in x='1>2' does not end the
    // tag while a stray quote elsewhere cannot swallow the rest of the document.
    std::size_t i = p_ + 1;
    for (;;) {
      while (i < n_ && !IsStartTagStop(t_[i])) ++i;
      if (i >= n_) return Unterminated(u"start_tag");
      if (t_[i] == u'>') break;
      std::size_t before = i - 1;
      while (IsBlank(t_[before])) --before;  // stops at the "<" at the latest
      if (t_[before] != u'=') {
        ++i;
        continue;
      }
      std::size_t close = t_.find(t_[i], i + 1);
      if (close == npos) return Unterminated(u"start_tag");
      i = close + 1;
    }
    node_.kind = NodeKind::kStartTag;
    node_.name_start = p_ + 1;
    node_.name_end = FindTagNameEnd(t_, p_ + 1, i);
    node_.end = i + 1;
    // "/>" makes an empty element only after the name, a blank or a quote: in <a z/> the slash
    // belongs to the bare value z.
    if (t_[i - 1] == u'/') {
      std::size_t slash = i - 1;
      node_.empty_element = slash == node_.name_end || IsBlank(t_[slash - 1]) || IsQuote(t_[slash - 1]);
    }
    return node_;
  }

  ScannedNode ScanExclamation() {
    std::size_t q = p_ + 2;
    if (q >= n_) return Unterminated(u"tag");
    char16_t c = t_[q];
    if (c == u'-') {
      if (q + 1 >= n_) return Unterminated(u"tag");
      if (t_[q + 1] != u'-') return SyntaxError(u"comment_tag_syntax", q);
      return ScanDelimited(q + 2, u"-->", NodeKind::kComment, u"comment");
    }
    if (c == u'[') {
      if (q + 1 >= n_) return Unterminated(u"tag");
      if (t_[q + 1] != u'C') return SyntaxError(u"cdata_section_syntax", q);
      return ScanDelimited(q + 2, u"]]>", NodeKind::kCData, u"cdata_section");
    }
    if (c == u'D') return ScanDocumentType(q + 1);
    return SyntaxError(u"exclamation_tag_syntax", q);
  }

  // From `i` inside a declaration: the offset of its closing ">", npos at the end of the text.
  // Quoted literals (system ids, entity values) may hold ">".
  std::size_t FindDeclarationEnd(std::size_t i) {
    while (i < n_) {
      char16_t c = t_[i];
      if (c == u'>') return i;
      if (IsQuote(c)) {
        i = t_.find(c, i + 1);
        if (i == npos) return npos;
      }
      ++i;
    }
    return npos;
  }

  ScannedNode ScanDocumentType(std::size_t i) {
    // The head runs to ">" or to the "[" of an internal subset.
    while (i < n_ && t_[i] != u'>' && t_[i] != u'[') {
      if (IsQuote(t_[i])) {
        i = t_.find(t_[i], i + 1);
        if (i == npos) return Unterminated(u"document_type");
      }
      ++i;
    }
    if (i >= n_) return Unterminated(u"document_type");
    if (t_[i] == u'[') {
      ++i;
      while (i < n_ && t_[i] != u']') {
        if (t_[i] == u'<' && i + 1 < n_ && t_[i + 1] == u'!') {
          if (i + 2 >= n_) return Unterminated(u"document_type");
          char16_t d = t_[i + 2];
          if (d != u'E' && d != u'A' && d != u'N') return SyntaxError(u"doctype_tag_syntax", i + 2);
          i = FindDeclarationEnd(i + 3);
          if (i == npos) return Unterminated(u"document_type");
        }
        ++i;
      }
      if (i >= n_) return Unterminated(u"document_type");
      i = t_.find(u'>', i + 1);
      if (i == npos) return Unterminated(u"document_type");
    }
    node_.kind = NodeKind::kDocumentType;
    node_.end = i + 1;
    return node_;
  }

  ScannedNode ScanDelimited(std::size_t from, std::u16string_view close, NodeKind kind,
                            std::u16string_view type) {
    std::size_t at = t_.find(close, from);
    if (at == npos) return Unterminated(type);
    node_.kind = kind;
    node_.end = at + close.size();
    return node_;
  }

  // The error's entry carries the node's offset; the scan resumes after the next ">" from the
  // offending character.
  ScannedNode SyntaxError(std::u16string_view entry, std::size_t at) {
    AppendResultEntry(result_, entry, {}, {}, static_cast<std::int64_t>(p_), kNoOffset);
    std::size_t gt = t_.find(u'>', at);
    node_.kind = NodeKind::kError;
    node_.end = gt == npos ? n_ : gt + 1;
    return node_;
  }

  ScannedNode Unterminated(std::u16string_view type) {
    AppendResultEntry(result_, u"unterminated_tag_syntax", u"type", type, static_cast<std::int64_t>(p_),
                      kNoOffset);
    node_.kind = NodeKind::kError;
    node_.end = n_;
    return node_;
  }

  std::u16string_view t_;
  std::size_t n_;
  std::size_t p_;
  std::u16string& result_;
  ScannedNode node_;
};

}  // namespace

ScannedNode ScanNode(std::u16string_view text, std::size_t offset, std::u16string& result) {
  return Scanner(text, offset, result).Scan();
}

}  // namespace xml
