// The node scanner of CXmlDocument: classifies the markup at one offset of the document text
// (tag, text, comment, ...) and finds where it ends, tolerating and reporting syntax errors.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace xml {

enum class NodeKind : int {
  kEndTag = 0,
  kStartTag = 1,
  kText = 2,
  kWhitespace = 4,
  kCData = 8,
  kProcessingInstruction = 16,
  kComment = 32,
  kDocumentType = 64,
  kError = -1,
  kEndOfDocument = -2,
};

struct ScannedNode {
  NodeKind kind = NodeKind::kEndOfDocument;
  std::size_t start = 0;       // offset of the node's first character
  std::size_t end = 0;         // offset just past the node; where the next scan starts
  std::size_t name_start = 0;  // start and end tags: the tag name
  std::size_t name_end = 0;
  bool empty_element = false;  // a start tag closed by "/>"
};

// Scans the node at `offset`. A syntax error gives kind kError, appends its entry to `result`
// and ends the node after the next ">" (or at the end of the text).
ScannedNode ScanNode(std::u16string_view text, std::size_t offset, std::u16string& result);

}  // namespace xml
