#include "foundation/match/file_info_ex.h"

#include <cstdint>
#include <string_view>

#include "foundation/match/file_attribute_source.h"
#include "foundation/text/ascii_case.h"
#include "foundation/text/wildcard.h"

namespace {

// Texts are handed on in fields of 260 units: at most 259 characters and the terminator.
constexpr std::size_t kMaxAttributeChars = 259;
constexpr std::uint64_t kAllOnes = 0xFFFFFFFFu;

enum class Special { kNone, kDigest, kSigner, kEngineVersion };

Special SpecialOf(std::u16string_view name) {
  // The requested name is compared over its own length, as the system always did: a name that
  // is the beginning of a special one selects it.
  auto selects = [name](std::u16string_view special) {
    return name.size() <= special.size() && KVStringUtils::AsciiEqualNoCase(name, special.substr(0, name.size()));
  };
  if (selects(u"FileMD5")) return Special::kDigest;
  if (selects(u"FileSign")) return Special::kSigner;
  if (selects(u"FileExtProperty")) return Special::kEngineVersion;
  return Special::kNone;
}

void AppendUtf16Le(std::string* out, std::u16string_view text) {
  for (char16_t c : text) {
    out->push_back(static_cast<char>(c & 0xFF));
    out->push_back(static_cast<char>(c >> 8));
  }
  out->push_back(0);
  out->push_back(0);
}

std::u16string_view Cut(std::u16string_view text) {
  // A value with an embedded NUL ends there, as it would in the 260-unit field.
  const std::size_t nul = text.find(u'\0');
  if (nul != std::u16string_view::npos) text = text.substr(0, nul);
  return text.size() > kMaxAttributeChars ? text.substr(0, kMaxAttributeChars) : text;
}

// The bytes appended by GetAttribute, read back as the NUL-terminated UTF-16 text that the
// wildcard matcher takes (the digest's 16 bytes become 8 units).
std::u16string TextOfBytes(const std::string& bytes) {
  std::u16string text;
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
    const char16_t c = static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                             (static_cast<unsigned char>(bytes[i + 1]) << 8));
    if (c == 0) break;
    text.push_back(c);
  }
  return text;
}

bool IsBlank(char16_t c) { return c == u' ' || (c >= u'\t' && c <= u'\r'); }

// The bounds of a "FileSize" rule value: blanks skipped, digits accumulated, a dash ends the
// lower bound. A missing number is the all-ones value; numbers saturate at it instead of
// wrapping, so an oversized bound does not turn into a small one.
struct SizeBounds {
  std::uint64_t low;
  std::uint64_t high;
  bool leading_dash;
};

SizeBounds ParseSizeBounds(std::u16string_view value) {
  std::uint64_t current = 0;
  bool has_current = false;
  std::uint64_t low = kAllOnes;
  bool has_dash = false;
  bool seen_other = false;
  bool leading_dash = false;
  for (char16_t c : value) {
    if (IsBlank(c)) continue;
    if (c == u'-' && !has_dash) {
      leading_dash = !seen_other;
      low = has_current ? current : kAllOnes;
      current = 0;
      has_current = false;
      has_dash = true;
      continue;
    }
    seen_other = true;
    if (c == u'-') continue;
    // Other characters count as digits worth their code minus that of "0", as in the range
    // lists; the result stays inside 0 to the all-ones value.
    const std::int64_t next = static_cast<std::int64_t>(current) * 10 + (static_cast<std::int64_t>(c) - u'0');
    current = next < 0 ? 0 : (next > static_cast<std::int64_t>(kAllOnes) ? kAllOnes : static_cast<std::uint64_t>(next));
    has_current = true;
  }
  const std::uint64_t last = has_current ? current : kAllOnes;
  if (!has_dash) return {0, last, false};
  return {low, last, leading_dash};
}

// The decimal size text of the attribute, read as a 64-bit number and clamped to 32 bits.
std::uint64_t ReadSize(std::u16string_view text) {
  std::size_t i = 0;
  while (i < text.size() && IsBlank(text[i])) ++i;
  if (i < text.size() && text[i] == u'+') ++i;
  std::uint64_t size = 0;
  for (; i < text.size() && text[i] >= u'0' && text[i] <= u'9'; ++i) {
    size = size * 10 + static_cast<std::uint64_t>(text[i] - u'0');
    if (size > kAllOnes) return kAllOnes;
  }
  return size;
}

}  // namespace

int CFileInfoEx::GetAttribute(std::string* out, IFileAttributeSource* object, void* /*context*/,
                              const char16_t* name) {
  if (out == nullptr || object == nullptr || name == nullptr || name[0] == 0) return 0;
  const std::u16string_view requested(name);
  switch (SpecialOf(requested)) {
    case Special::kDigest: {
      std::uint8_t digest[16];
      if (!object->GetDigest(digest)) return 0;
      out->append(reinterpret_cast<const char*>(digest), sizeof(digest));
      return 1;
    }
    case Special::kSigner: {
      const std::u16string signer = object->GetSignerText();
      const std::u16string_view text = Cut(signer);
      if (text.empty()) return 0;
      AppendUtf16Le(out, text);
      return 1;
    }
    case Special::kEngineVersion: {
      std::u16string version = object->GetEngineVersionText();
      const std::size_t nul = version.find(u'\0');
      if (nul != std::u16string::npos) version.resize(nul);
      if (version.empty()) return 0;
      AppendUtf16Le(out, version);
      return 1;
    }
    case Special::kNone: break;
  }
  const std::u16string value = object->GetAttributeText(std::u16string(requested));
  const std::u16string_view text = Cut(value);
  if (text.empty()) return 0;
  AppendUtf16Le(out, text);
  return 1;
}

int CFileInfoEx::MatchAttribute(const char16_t* name, IFileAttributeSource* object, void* context,
                                const char16_t* rule_value) {
  std::string bytes;
  if (!GetAttribute(&bytes, object, context, name)) return 0;
  const std::u16string_view value = rule_value ? std::u16string_view(rule_value) : std::u16string_view();
  if (KVStringUtils::AsciiEqualNoCase(name, u"FileSize")) {
    const SizeBounds bounds = ParseSizeBounds(value);
    if (bounds.leading_dash) return 0;
    const std::uint64_t size = ReadSize(TextOfBytes(bytes));
    return bounds.low <= size && size <= bounds.high ? 1 : 0;
  }
  const std::u16string text = TextOfBytes(bytes);
  return KVStringUtils::WildcardMatch(rule_value, text.c_str(), false);
}
