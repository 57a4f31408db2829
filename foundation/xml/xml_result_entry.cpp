/*
 * Writes one defect as an empty XML element at the end of a result string. Values are escaped, so
 * that text taken from a broken document cannot break the result.
 */
#include "foundation/xml/xml_result_entry.h"

namespace xml {
namespace {

// Beyond this length the result text takes no further entries.
constexpr std::size_t kResultLimit = 999;

void AppendEscaped(std::u16string& out, std::u16string_view value) {
  for (char16_t c : value) {
    switch (c) {
      case u'<': out += u"&lt;"; break;
      case u'&': out += u"&amp;"; break;
      case u'>': out += u"&gt;"; break;
      case u'\'': out += u"&apos;"; break;
      case u'"': out += u"&quot;"; break;
      default: out += c;
    }
  }
}

void AppendNumber(std::u16string& out, std::int64_t value) {
  char16_t digits[24];
  int n = 0;
  // Negating in unsigned arithmetic also works for the smallest 64-bit value, whose magnitude does
  // not fit in the signed type.
  std::uint64_t v = value < 0 ? 0u - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
  // Digits come out lowest first and are copied backwards below; the do loop makes 0 give one
  // digit.
  do {
    digits[n++] = static_cast<char16_t>(u'0' + v % 10);
    v /= 10;
  } while (v != 0);
  if (value < 0) out += u'-';
  while (n > 0) out += digits[--n];
}

void AppendAttribute(std::u16string& out, std::u16string_view name) {
  out += u' ';
  out += name;
  out += u"=\"";
}

}  // namespace

void AppendResultEntry(std::u16string& result, std::u16string_view entry, std::u16string_view text_name,
                       std::u16string_view text, std::int64_t offset, std::int64_t offset2) {
  // Checked only before an entry, so entries stay whole: at 999 characters one more is still
  // written in full.
  if (result.size() > kResultLimit) return;
  result += u'<';
  result += entry;
  if (!text_name.empty()) {
    AppendAttribute(result, text_name);
    AppendEscaped(result, text);
    result += u'"';
  }
  if (offset != kNoOffset) {
    AppendAttribute(result, u"offset");
    AppendNumber(result, offset);
    result += u'"';
  }
  if (offset2 != kNoOffset) {
    AppendAttribute(result, u"offset2");
    AppendNumber(result, offset2);
    result += u'"';
  }
  result += u" />";
}

}  // namespace xml
