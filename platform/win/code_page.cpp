/*
 * Converts text between UTF-16 and byte code pages. Both public calls follow the same path: check
 * the arguments, resolve the page number, check the flags that page allows, convert the whole
 * input into a temporary string, then copy what fits. UTF-8 goes to the project's codec and other
 * pages go through iconv, opened afresh for each call. The full conversion also runs for a size
 * query, so the count returned is that of the real result. Failures leave through Fail, which sets
 * the last error and returns 0.
 */
#include "platform/win/code_page.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>

#include <iconv.h>

#include "platform/win/utf8.h"
#include "platform/win/last_error.h"
#include "platform/win/machine.h"

namespace win {
namespace {

// What the machine resolves a code-page argument to: the project's UTF-8 codec, an iconv
// charset name, or nothing (an unknown page).
struct Page {
  // When this is set, charset stays empty and is not read.
  bool utf8 = false;
  std::string charset;
};

// Returns false only for pages refused by number. Another unknown page still succeeds here: 4242
// becomes "CP4242", and the conversion fails later when iconv_open does not know the name.
bool ResolvePage(UINT code_page, Page* page) {
  // Aliases are followed once only. An active page that is itself CP_ACP stays 0 and is refused
  // below instead of being looked up again.
  if (code_page == CP_ACP || code_page == CP_THREAD_ACP) code_page = GetACP();
  else if (code_page == CP_OEMCP) code_page = GetOEMCP();
  if (code_page == CP_UTF8) {
    page->utf8 = true;
    return true;
  }
  // The special values again (a profile that set the active page to CP_ACP) and the UTF-16/32
  // pages have no byte form here.
  if (code_page < 4 || code_page == 1200 || code_page == 1201 || code_page == 12000 ||
      code_page == 12001 || code_page == 65000) {
    return false;
  }
  // Pages whose iconv name is not simply "CP" and the number.
  switch (code_page) {
    case 20127: page->charset = "ANSI_X3.4-1968"; break;
    case 20866: page->charset = "KOI8-R"; break;
    case 21866: page->charset = "KOI8-U"; break;
    case 20932: case 51932: page->charset = "EUC-JP"; break;
    case 20936: case 51936: page->charset = "GB2312"; break;
    case 51949: page->charset = "EUC-KR"; break;
    case 54936: page->charset = "GB18030"; break;
    case 28603: page->charset = "ISO-8859-13"; break;
    case 28605: page->charset = "ISO-8859-15"; break;
    default:
      // The last digit gives the part of the standard: 28591 is ISO-8859-1 and 28599 is
      // ISO-8859-9.
      if (code_page >= 28591 && code_page <= 28599) {
        page->charset = "ISO-8859-" + std::to_string(code_page - 28590);
      } else {
        page->charset = "CP" + std::to_string(code_page);
      }
  }
  return true;
}

// One iconv descriptor for one call: descriptors keep shift state, so they are never shared
// between threads.
class Converter {
 public:
  // A failed open does not throw, so callers must check ok() before Run.
  Converter(const char* to, const char* from) : cd_(iconv_open(to, from)) {}
  ~Converter() {
    if (ok()) iconv_close(cd_);
  }
  Converter(const Converter&) = delete;
  Converter& operator=(const Converter&) = delete;
  bool ok() const { return cd_ != reinterpret_cast<iconv_t>(static_cast<std::intptr_t>(-1)); }

  // Converts all of [in, in + size). On a sequence the target or source cannot take, `on_bad`
  // is called with the remaining input and returns how many input bytes to skip (at least 1),
  // after appending its replacement to `out` itself.
  template <typename OnBad>
  void Run(const char* in, std::size_t size, std::string& out, OnBad on_bad) {
    char chunk[1024];
    // iconv lowers size itself as it consumes input, so each pass continues where the last one
    // stopped.
    while (size > 0) {
      char* in_ptr = const_cast<char*>(in);
      char* out_ptr = chunk;
      std::size_t out_left = sizeof chunk;
      const std::size_t r = iconv(cd_, &in_ptr, &size, &out_ptr, &out_left);
      // Saved at once, as the append below may allocate and change errno. The append comes before
      // the result is examined because iconv can produce valid output ahead of the point where it
      // stops.
      const int err = errno;
      out.append(chunk, out_ptr - chunk);
      in = in_ptr;
      if (r != static_cast<std::size_t>(-1)) break;
      // Only the chunk is full: go on with the rest of the input and keep the descriptor's shift
      // state.
      if (err == E2BIG) continue;
      // EILSEQ or EINVAL (a sequence cut off by the end of the input).
      iconv(cd_, nullptr, nullptr, nullptr, nullptr);
      std::size_t skip = on_bad(in, size);
      // size is unsigned, so a skip past the end would wrap it and send the loop beyond the input.
      if (skip > size) skip = size;
      in += skip;
      size -= skip;
    }
    // Flush a stateful encoding's closing sequence.
    char* out_ptr = chunk;
    std::size_t out_left = sizeof chunk;
    iconv(cd_, nullptr, nullptr, &out_ptr, &out_left);
    out.append(chunk, out_ptr - chunk);
  }

 private:
  iconv_t cd_;
};

bool DecodeBytes(const Page& page, const char* src, std::size_t size, std::u16string& out) {
  if (page.utf8) {
    KVStringUtils::AppendUtf16(std::string_view(src, size), out);
    return true;
  }
  // Naming the byte order keeps a byte order mark out of the output and fixes the order that the
  // loop below reads.
  Converter conv("UTF-16LE", page.charset.c_str());
  if (!conv.ok()) return false;
  std::string wide;
  // The two bytes appended are one little-endian "?" unit. Skipping a single byte lets decoding
  // resume at the very next one, so in page 1252 "a\x81z" gives "a?z".
  conv.Run(src, size, wide, [&wide](const char*, std::size_t) {
    wide += '?';
    wide += '\0';
    return std::size_t{1};
  });
  out.reserve(wide.size() / 2);
  // Joins byte pairs, low byte first: AC 20 becomes 0x20AC. Without the unsigned casts, a byte
  // such as AC could be sign-extended and spoil the high half.
  for (std::size_t i = 0; i + 1 < wide.size(); i += 2) {
    out += static_cast<char16_t>(static_cast<unsigned char>(wide[i]) |
                                 (static_cast<unsigned char>(wide[i + 1]) << 8));
  }
  return true;
}

// Sets *used_default to true but never to false, so the caller must clear it first. The UTF-8 path
// leaves it alone.
bool EncodeText(const Page& page, const char16_t* src, std::size_t units, char default_char,
                std::string& out, bool* used_default) {
  if (page.utf8) {
    KVStringUtils::AppendUtf8(std::u16string_view(src, units), out);
    return true;
  }
  Converter conv(page.charset.c_str(), "UTF-16LE");
  if (!conv.ok()) return false;
  std::string le;
  le.reserve(units * 2);
  // Splits units by value, not by copying memory, so the bytes are little-endian on any host:
  // 0x4E2D becomes 2D 4E.
  for (std::size_t i = 0; i < units; ++i) {
    le += static_cast<char>(src[i] & 0xFF);
    le += static_cast<char>(src[i] >> 8);
  }
  // The default byte goes straight to the output without passing through iconv.
  conv.Run(le.data(), le.size(), out, [&](const char* rest, std::size_t left) {
    out += default_char;
    *used_default = true;
    // A valid pair that the page lacks is one character: skip both units.
    auto unit = [rest](std::size_t k) {
      return static_cast<char16_t>(static_cast<unsigned char>(rest[2 * k]) |
                                   (static_cast<unsigned char>(rest[2 * k + 1]) << 8));
    };
    // D83D DE00 skips 4 bytes and gives one default, while D800 followed by "|" skips 2 and keeps
    // the "|". The length test comes first, so unit(1) is not read past the end.
    if (left >= 4 && unit(0) >= 0xD800 && unit(0) < 0xDC00 && unit(1) >= 0xDC00 && unit(1) < 0xE000) {
      return std::size_t{4};
    }
    return std::size_t{2};
  });
  return true;
}

int Fail(DWORD error) {
  SetLastError(error);
  return 0;
}

}  // namespace

// Read from the settings on each call, so a changed page applies from the next conversion.
UINT GetACP() { return CurrentMachine().settings().active_code_page; }
UINT GetOEMCP() { return CurrentMachine().settings().oem_code_page; }

int MultiByteToWideChar(UINT code_page, DWORD flags, LPCSTR src, int cb, LPWSTR dst, int cch) {
  if (!src || cb == 0 || cb < -1 || cch < 0 || (cch > 0 && !dst)) return Fail(ERROR_INVALID_PARAMETER);
  Page page;
  if (!ResolvePage(code_page, &page)) return Fail(ERROR_INVALID_PARAMETER);
  // The resolved page decides, not the argument: CP_ACP refuses MB_PRECOMPOSED too when the active
  // page is UTF-8.
  if (page.utf8 ? flags != 0 : (flags & ~MB_PRECOMPOSED) != 0) return Fail(ERROR_INVALID_FLAGS);
  const std::size_t size = cb == -1 ? std::strlen(src) + 1 : static_cast<std::size_t>(cb);
  std::u16string text;
  if (!DecodeBytes(page, src, size, text)) return Fail(ERROR_INVALID_PARAMETER);
  // The count is returned as an int, so a longer result could not be reported.
  if (text.size() > static_cast<std::size_t>(INT32_MAX)) return Fail(ERROR_INVALID_PARAMETER);
  const int needed = static_cast<int>(text.size());
  if (cch == 0) return needed;
  // Copies before reporting a short buffer: "abc" into 2 units writes "ab", then fails.
  const int n = needed < cch ? needed : cch;
  std::memcpy(dst, text.data(), static_cast<std::size_t>(n) * sizeof(char16_t));
  if (needed > cch) return Fail(ERROR_INSUFFICIENT_BUFFER);
  return needed;
}

int WideCharToMultiByte(UINT code_page, DWORD flags, LPCWSTR src, int cch, LPSTR dst, int cb,
                        LPCSTR default_char, BOOL* used_default_char) {
  if (!src || cch == 0 || cch < -1 || cb < 0 || (cb > 0 && !dst)) return Fail(ERROR_INVALID_PARAMETER);
  Page page;
  if (!ResolvePage(code_page, &page)) return Fail(ERROR_INVALID_PARAMETER);
  if (page.utf8) {
    if (flags != 0) return Fail(ERROR_INVALID_FLAGS);
    if (default_char || used_default_char) return Fail(ERROR_INVALID_PARAMETER);
  } else if ((flags & ~WC_NO_BEST_FIT_CHARS) != 0) {
    return Fail(ERROR_INVALID_FLAGS);
  }
  std::size_t units = 0;
  if (cch == -1) {
    while (src[units] != 0) ++units;
    ++units;
  } else {
    units = static_cast<std::size_t>(cch);
  }
  std::string bytes;
  bool used = false;
  // A default string that starts with its terminator counts as none given.
  const char fallback = default_char && default_char[0] ? default_char[0] : '?';
  if (!EncodeText(page, src, units, fallback, bytes, &used)) return Fail(ERROR_INVALID_PARAMETER);
  // Stored before the size query and short-buffer returns, so both of those report it as well.
  if (used_default_char) *used_default_char = used ? TRUE : FALSE;
  if (bytes.size() > static_cast<std::size_t>(INT32_MAX)) return Fail(ERROR_INVALID_PARAMETER);
  const int needed = static_cast<int>(bytes.size());
  if (cb == 0) return needed;
  const int n = needed < cb ? needed : cb;
  // The cut is made by bytes and can split a character: U+00E9 in UTF-8 with room for one byte
  // writes only C3 before the call fails.
  std::memcpy(dst, bytes.data(), static_cast<std::size_t>(n));
  if (needed > cb) return Fail(ERROR_INSUFFICIENT_BUFFER);
  return needed;
}

}  // namespace win
