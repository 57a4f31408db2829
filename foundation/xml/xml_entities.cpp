/*
 * Turns "&...;" references in UTF-16 text into the characters they stand for, in one pass from
 * left to right. DecodeEntities cuts out the text between "&" and ";" and hands it to
 * NumericReference when it begins with "#", otherwise to LookupNamedEntity, a binary search in a
 * constant table. Both answer 0 for text that is no reference, and the "&" is then kept as plain
 * text, so bad input is never an error. A code point that was found goes through AppendCodePoint,
 * which writes one or two UTF-16 units.
 */
#include "foundation/xml/xml_entities.h"

#include <algorithm>
#include <array>

namespace xml {
namespace {

// Longest text between "&" and ";" that can still be a reference ("#x10FFFF" and every
// entity name fit).
constexpr std::size_t kMaxReferenceLength = 9;

// Also the largest value a surrogate pair can express, so AppendCodePoint relies on
// NumericReference rejecting anything above it.
constexpr char32_t kMaxCodePoint = 0x10FFFF;

// HTML 4.01 Latin-1, symbol and special entities (252 names) and "apos".
constexpr std::array<NamedEntity, 253> kEntities{{
    {u"AElig", 198},    {u"Aacute", 193},  {u"Acirc", 194},   {u"Agrave", 192},  {u"Alpha", 913},
    {u"Aring", 197},    {u"Atilde", 195},  {u"Auml", 196},    {u"Beta", 914},    {u"Ccedil", 199},
    {u"Chi", 935},      {u"Dagger", 8225}, {u"Delta", 916},   {u"ETH", 208},     {u"Eacute", 201},
    {u"Ecirc", 202},    {u"Egrave", 200},  {u"Epsilon", 917}, {u"Eta", 919},     {u"Euml", 203},
    {u"Gamma", 915},    {u"Iacute", 205},  {u"Icirc", 206},   {u"Igrave", 204},  {u"Iota", 921},
    {u"Iuml", 207},     {u"Kappa", 922},   {u"Lambda", 923},  {u"Mu", 924},      {u"Ntilde", 209},
    {u"Nu", 925},       {u"OElig", 338},   {u"Oacute", 211},  {u"Ocirc", 212},   {u"Ograve", 210},
    {u"Omega", 937},    {u"Omicron", 927}, {u"Oslash", 216},  {u"Otilde", 213},  {u"Ouml", 214},
    {u"Phi", 934},      {u"Pi", 928},      {u"Prime", 8243},  {u"Psi", 936},     {u"Rho", 929},
    {u"Scaron", 352},   {u"Sigma", 931},   {u"THORN", 222},   {u"Tau", 932},     {u"Theta", 920},
    {u"Uacute", 218},   {u"Ucirc", 219},   {u"Ugrave", 217},  {u"Upsilon", 933}, {u"Uuml", 220},
    {u"Xi", 926},       {u"Yacute", 221},  {u"Yuml", 376},    {u"Zeta", 918},    {u"aacute", 225},
    {u"acirc", 226},    {u"acute", 180},   {u"aelig", 230},   {u"agrave", 224},  {u"alefsym", 8501},
    {u"alpha", 945},    {u"amp", 38},      {u"and", 8743},    {u"ang", 8736},    {u"apos", 39},
    {u"aring", 229},    {u"asymp", 8776},  {u"atilde", 227},  {u"auml", 228},    {u"bdquo", 8222},
    {u"beta", 946},     {u"brvbar", 166},  {u"bull", 8226},   {u"cap", 8745},    {u"ccedil", 231},
    {u"cedil", 184},    {u"cent", 162},    {u"chi", 967},     {u"circ", 710},    {u"clubs", 9827},
    {u"cong", 8773},    {u"copy", 169},    {u"crarr", 8629},  {u"cup", 8746},    {u"curren", 164},
    {u"dArr", 8659},    {u"dagger", 8224}, {u"darr", 8595},   {u"deg", 176},     {u"delta", 948},
    {u"diams", 9830},   {u"divide", 247},  {u"eacute", 233},  {u"ecirc", 234},   {u"egrave", 232},
    {u"empty", 8709},   {u"emsp", 8195},   {u"ensp", 8194},   {u"epsilon", 949}, {u"equiv", 8801},
    {u"eta", 951},      {u"eth", 240},     {u"euml", 235},    {u"euro", 8364},   {u"exist", 8707},
    {u"fnof", 402},     {u"forall", 8704}, {u"frac12", 189},  {u"frac14", 188},  {u"frac34", 190},
    {u"frasl", 8260},   {u"gamma", 947},   {u"ge", 8805},     {u"gt", 62},       {u"hArr", 8660},
    {u"harr", 8596},    {u"hearts", 9829}, {u"hellip", 8230}, {u"iacute", 237},  {u"icirc", 238},
    {u"iexcl", 161},    {u"igrave", 236},  {u"image", 8465},  {u"infin", 8734},  {u"int", 8747},
    {u"iota", 953},     {u"iquest", 191},  {u"isin", 8712},   {u"iuml", 239},    {u"kappa", 954},
    {u"lArr", 8656},    {u"lambda", 955},  {u"lang", 9001},   {u"laquo", 171},   {u"larr", 8592},
    {u"lceil", 8968},   {u"ldquo", 8220},  {u"le", 8804},     {u"lfloor", 8970}, {u"lowast", 8727},
    {u"loz", 9674},     {u"lrm", 8206},    {u"lsaquo", 8249}, {u"lsquo", 8216},  {u"lt", 60},
    {u"macr", 175},     {u"mdash", 8212},  {u"micro", 181},   {u"middot", 183},  {u"minus", 8722},
    {u"mu", 956},       {u"nabla", 8711},  {u"nbsp", 160},    {u"ndash", 8211},  {u"ne", 8800},
    {u"ni", 8715},      {u"not", 172},     {u"notin", 8713},  {u"nsub", 8836},   {u"ntilde", 241},
    {u"nu", 957},       {u"oacute", 243},  {u"ocirc", 244},   {u"oelig", 339},   {u"ograve", 242},
    {u"oline", 8254},   {u"omega", 969},   {u"omicron", 959}, {u"oplus", 8853},  {u"or", 8744},
    {u"ordf", 170},     {u"ordm", 186},    {u"oslash", 248},  {u"otilde", 245},  {u"otimes", 8855},
    {u"ouml", 246},     {u"para", 182},    {u"part", 8706},   {u"permil", 8240}, {u"perp", 8869},
    {u"phi", 966},      {u"pi", 960},      {u"piv", 982},     {u"plusmn", 177},  {u"pound", 163},
    {u"prime", 8242},   {u"prod", 8719},   {u"prop", 8733},   {u"psi", 968},     {u"quot", 34},
    {u"rArr", 8658},    {u"radic", 8730},  {u"rang", 9002},   {u"raquo", 187},   {u"rarr", 8594},
    {u"rceil", 8969},   {u"rdquo", 8221},  {u"real", 8476},   {u"reg", 174},     {u"rfloor", 8971},
    {u"rho", 961},      {u"rlm", 8207},    {u"rsaquo", 8250}, {u"rsquo", 8217},  {u"sbquo", 8218},
    {u"scaron", 353},   {u"sdot", 8901},   {u"sect", 167},    {u"shy", 173},     {u"sigma", 963},
    {u"sigmaf", 962},   {u"sim", 8764},    {u"spades", 9824}, {u"sub", 8834},    {u"sube", 8838},
    {u"sum", 8721},     {u"sup", 8835},    {u"sup1", 185},    {u"sup2", 178},    {u"sup3", 179},
    {u"supe", 8839},    {u"szlig", 223},   {u"tau", 964},     {u"there4", 8756}, {u"theta", 952},
    {u"thetasym", 977}, {u"thinsp", 8201}, {u"thorn", 254},   {u"tilde", 732},   {u"times", 215},
    {u"trade", 8482},   {u"uArr", 8657},   {u"uacute", 250},  {u"uarr", 8593},   {u"ucirc", 251},
    {u"ugrave", 249},   {u"uml", 168},     {u"upsih", 978},   {u"upsilon", 965}, {u"uuml", 252},
    {u"weierp", 8472},  {u"xi", 958},      {u"yacute", 253},  {u"yen", 165},     {u"yuml", 255},
    {u"zeta", 950},     {u"zwj", 8205},    {u"zwnj", 8204},
}};

// Evaluated at compile time only. The strict comparison rejects duplicate names as well as wrong
// order. Order is by UTF-16 unit, so capitals come before small letters ("Zeta" before "aacute")
// and a prefix before the longer name ("sup" before "sup1").
constexpr bool IsSortedByName() {
  for (std::size_t i = 1; i < kEntities.size(); ++i)
    if (!(kEntities[i - 1].name < kEntities[i].name)) return false;
  return true;
}
static_assert(IsSortedByName(), "the entity table must stay sorted for the binary search");

// The value of a hexadecimal digit in either case, -1 for any other character, which the caller
// uses to reject the whole reference.
int HexValue(char16_t c) {
  if (c >= u'0' && c <= u'9') return c - u'0';
  if (c >= u'a' && c <= u'f') return c - u'a' + 10;
  if (c >= u'A' && c <= u'F') return c - u'A' + 10;
  return -1;
}

// The code point of "#123" or "#x7B" (the text after "&", before ";"), 0 when it is not a
// valid character reference. At most 9 characters, so the value cannot overflow.
char32_t NumericReference(std::u16string_view ref) {
  // Index 0 holds the "#", which DecodeEntities has already checked; the digits start after it.
  std::size_t i = 1;
  int base = 10;
  if (i < ref.size() && (ref[i] == u'x' || ref[i] == u'X')) {
    base = 16;
    ++i;
  }
  if (i == ref.size()) return 0;
  char32_t value = 0;
  for (; i < ref.size(); ++i) {
    int d = base == 16 ? HexValue(ref[i]) : (ref[i] >= u'0' && ref[i] <= u'9' ? ref[i] - u'0' : -1);
    // One wrong character voids the whole reference: "#12a" gives 0, not 12.
    if (d < 0) return 0;
    // For "#x7B" the value goes 7, then 7 * 16 + 11 = 123. The longest inputs, 8 decimal or 7
    // hexadecimal digits, stay below 2^28.
    value = value * base + static_cast<char32_t>(d);
  }
  // A lone surrogate or a value beyond Unicode would put an invalid sequence into the text.
  if (value > kMaxCodePoint || (value >= 0xD800 && value <= 0xDFFF)) return 0;
  return value;
}

// Expects a code point that is neither a surrogate nor above kMaxCodePoint; it checks neither
// itself.
void AppendCodePoint(std::u16string& out, char32_t cp) {
  if (cp < 0x10000) {
    out += static_cast<char16_t>(cp);
    return;
  }
  // What remains has 20 bits, the upper ten for the first unit and the lower ten for the second.
  // For U+1F600 the rest is 0xF600, which gives 0xD83D and 0xDE00.
  cp -= 0x10000;
  out += static_cast<char16_t>(0xD800 + (cp >> 10));
  out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
}

}  // namespace

// The view refers to a constant with static storage, so it stays valid for the whole run of the
// program.
std::span<const NamedEntity> NamedEntities() { return kEntities; }

char16_t LookupNamedEntity(std::u16string_view name) {
  auto it = std::lower_bound(kEntities.begin(), kEntities.end(), name,
                             [](const NamedEntity& e, std::u16string_view n) { return e.name < n; });
  // The search stops at the first name not less than the one asked for, which may be another name
  // or the end: "foo" lands on "forall" and gives 0. The end test has to come before the entry is
  // read.
  return it != kEntities.end() && it->name == name ? it->code : 0;
}

std::u16string DecodeEntities(std::u16string_view value) {
  std::size_t amp = value.find(u'&');
  if (amp == std::u16string_view::npos) return std::u16string(value);
  std::u16string out(value.substr(0, amp));
  // The result never outgrows the input, since each reference is longer than the one or two units
  // that replace it, so this one reservation is enough.
  out.reserve(value.size());
  const std::size_t n = value.size();
  std::size_t i = amp;
  while (i < n) {
    char16_t c = value[i];
    if (c != u'&') {
      out += c;
      ++i;
      continue;
    }
    std::size_t semi = std::u16string_view::npos;
    // The last position tried is i + 10, which leaves at most 9 characters between "&" and ";".
    // This bound is what keeps NumericReference from overflowing, and it limits the search after
    // each "&" in long text.
    for (std::size_t k = i + 1; k < n && k <= i + 1 + kMaxReferenceLength; ++k) {
      if (value[k] == u';') {
        semi = k;
        break;
      }
      // No entity name or number holds such a character, so stopping here only saves the rest of
      // the search.
      if (value[k] >= 0x80) break;
    }
    char32_t cp = 0;
    // "&;" is left as it is; the second test also guarantees that ref[0] exists.
    if (semi != std::u16string_view::npos && semi > i + 1) {
      std::u16string_view ref = value.substr(i + 1, semi - i - 1);
      cp = ref[0] == u'#' ? NumericReference(ref) : LookupNamedEntity(ref);
    }
    // Only the "&" is consumed, so a reference that starts inside the rejected text is still
    // found: in "&&lt;" the first try reads "&lt" as a name and fails, the next one succeeds, and
    // the result is "&<".
    if (cp == 0) {
      out += u'&';
      ++i;
      continue;
    }
    AppendCodePoint(out, cp);
    // Continuing behind the ";" means that decoded text is not decoded again: "&amp;lt;" becomes
    // "&lt;", not "<".
    i = semi + 1;
  }
  return out;
}

}  // namespace xml
