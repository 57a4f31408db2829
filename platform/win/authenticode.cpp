/*
 * Finds the signature inside a PE image, checks it through OpenSSL and reads names and serial
 * numbers from certificates. ParsePe locates the certificate table, CertificateEntries walks it,
 * and ParseSignedData turns an entry's payload into a PKCS #7 message. Three separate checks
 * follow: VerifySignature covers the signed content, ImageDigestMatches ties that content to the
 * image's bytes, and ChainToRoots decides on trust. None of them implies another, so a caller that
 * wants a full answer needs all three. The smart pointers own what they hold, while raw PKCS7 and
 * X509 pointers are borrowed from the caller.
 */
#include "platform/win/authenticode.h"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/pem.h>
#include <openssl/pkcs7.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstring>

#include "platform/win/trust.h"
#include "platform/win/utf8.h"

namespace win::authenticode {
namespace {

// Neither reader checks its range, so callers must first make sure that the two or four bytes at
// `at` exist.
std::uint32_t Le16(const Bytes& b, std::size_t at) { return b[at] | (b[at + 1] << 8); }
std::uint32_t Le32(const Bytes& b, std::size_t at) {
  return static_cast<std::uint32_t>(b[at]) | (static_cast<std::uint32_t>(b[at + 1]) << 8) |
         (static_cast<std::uint32_t>(b[at + 2]) << 16) | (static_cast<std::uint32_t>(b[at + 3]) << 24);
}

// The object identifier of indirect-data content (signed images).
constexpr const char* kIndirectDataOid = "1.3.6.1.4.1.311.2.1.4";

// One DER element at `pos` of [0, end): its tag, where its content starts and its length.
struct Tlv {
  std::uint8_t tag = 0;
  std::size_t content = 0;
  std::size_t length = 0;
  std::size_t end() const { return content + length; }
};
// Handles lengths of up to four bytes and refuses the indefinite form (n == 0). The bytes 30 82 01
// 0A give n = 2, a length of 0x010A = 266 and a header of 4. On success the whole element lies
// before `end`.
bool ReadTlv(const Bytes& b, std::size_t pos, std::size_t end, Tlv* out) {
  if (pos + 2 > end) return false;
  out->tag = b[pos];
  std::size_t len = b[pos + 1];
  std::size_t header = 2;
  if (len & 0x80) {
    const std::size_t n = len & 0x7F;
    if (n == 0 || n > 4 || pos + 2 + n > end) return false;
    len = 0;
    for (std::size_t i = 0; i < n; ++i) len = (len << 8) | b[pos + 2 + i];
    header += n;
  }
  // The checks above keep pos + header within `end`, so this subtraction cannot wrap; adding `len`
  // to the position instead could on a narrow size_t.
  if (len > end - pos - header) return false;
  out->content = pos + header;
  out->length = len;
  return true;
}

struct MdCtxDeleter {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

// Text of the first entry of kind `nid` in the name, empty when there is none. OpenSSL allocates
// the UTF-8 copy, which is why it is released here after the conversion.
std::u16string EntryText(X509_NAME* name, int nid) {
  const int at = X509_NAME_get_index_by_NID(name, nid, -1);
  if (at < 0) return {};
  ASN1_STRING* value = X509_NAME_ENTRY_get_data(X509_NAME_get_entry(name, at));
  unsigned char* utf8 = nullptr;
  const int n = ASN1_STRING_to_UTF8(&utf8, value);
  if (n <= 0) return {};
  std::u16string text = KVStringUtils::Utf8ToWString(std::string_view(reinterpret_cast<char*>(utf8), static_cast<std::size_t>(n)));
  OPENSSL_free(utf8);
  return text;
}

// Passing a null `der` makes OpenSSL allocate the buffer, which is copied and then freed here; an
// encoding failure gives empty bytes.
Bytes NameDer(X509_NAME* name) {
  unsigned char* der = nullptr;
  const int n = i2d_X509_NAME(name, &der);
  if (n <= 0) return {};
  Bytes out(der, der + n);
  OPENSSL_free(der);
  return out;
}

// Tries PEM first and falls back to DER, so a root may come in either form. The result is null
// when neither parses. The BIO only borrows `bytes`.
X509Ptr ParseCertificate(const Bytes& bytes) {
  BIO* bio = BIO_new_mem_buf(bytes.data(), static_cast<int>(bytes.size()));
  X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  if (cert == nullptr) {
    const unsigned char* p = bytes.data();
    cert = d2i_X509(nullptr, &p, static_cast<long>(bytes.size()));
  }
  return X509Ptr(cert);
}

}  // namespace

// The deleters are defined here because the header only forward-declares the OpenSSL types.
void Pkcs7Deleter::operator()(PKCS7* p) const { PKCS7_free(p); }
void X509Deleter::operator()(X509* x) const { X509_free(x); }

// Fills `layout` only on success. The table offset and size are copied as they stand in the file,
// so those who use them must check them against the image size, as CertificateEntries and
// ImageDigestMatches do.
bool ParsePe(const Bytes& image, PeLayout* layout) {
  if (image.size() < 64 || Le16(image, 0) != 0x5A4D) return false;
  const std::size_t nt = Le32(image, 60);
  // Comparing nt with the size first keeps the subtraction from wrapping. The 24 bytes are the PE
  // signature (4) and the file header (20); the 2 are the magic read below.
  if (nt > image.size() || image.size() - nt < 24 + 2 || Le32(image, nt) != 0x00004550) return false;
  const std::size_t optional = nt + 24;
  const std::uint32_t magic = Le16(image, optional);
  std::size_t directories;
  // The data directories start 16 bytes later in PE32+, because its optional header has wider
  // fields; the checksum sits at offset 64 in both.
  if (magic == 0x10B) {
    directories = optional + 96;
  } else if (magic == 0x20B) {
    directories = optional + 112;
  } else {
    return false;
  }
  // The security directory is entry 4, and each entry has 8 bytes. Unlike the other directories it
  // holds a file offset, not a memory address, so it can index `image` directly.
  const std::size_t security = directories + 4 * 8;
  if (security + 8 > image.size()) return false;
  layout->checksum_at = optional + 64;
  layout->security_entry_at = security;
  layout->table_offset = Le32(image, security);
  layout->table_size = Le32(image, security + 4);
  return true;
}

std::vector<CertificateEntry> CertificateEntries(const Bytes& image, const PeLayout& layout) {
  std::vector<CertificateEntry> entries;
  // Summed in 64 bits, since two 32-bit fields could wrap to a small end that passes the size
  // check.
  const std::uint64_t end = static_cast<std::uint64_t>(layout.table_offset) + layout.table_size;
  if (layout.table_offset == 0 || layout.table_size == 0 || end > image.size()) return entries;
  std::uint64_t pos = layout.table_offset;
  while (pos + 8 <= end) {
    CertificateEntry e;
    e.at = static_cast<std::size_t>(pos);
    e.length = Le32(image, e.at);
    e.revision = static_cast<std::uint16_t>(Le16(image, e.at + 4));
    e.type = static_cast<std::uint16_t>(Le16(image, e.at + 6));
    // A length below 8 could not hold the entry's own header, and a zero length would keep the
    // loop on the same spot. EmbeddedSignature also relies on this when it subtracts 8. Entries
    // found before a bad one are kept.
    if (e.length < 8 || pos + e.length > end) break;
    entries.push_back(e);
    // Entries start on 8-byte boundaries: one at 0x400 with length 0x123 ends at 0x523, so the
    // next starts at 0x528.
    pos = (pos + e.length + 7) & ~std::uint64_t{7};
  }
  return entries;
}

Pkcs7Ptr ParseSignedData(const std::uint8_t* data, std::size_t size) {
  if (data == nullptr || size == 0 || size > 0x7FFFFFFF) return nullptr;
  // The parser advances the pointer it is given, so it gets a copy. Bytes after the message, such
  // as padding inside a table entry, do not make it fail.
  const unsigned char* p = data;
  Pkcs7Ptr p7(d2i_PKCS7(nullptr, &p, static_cast<long>(size)));
  if (!p7 || !PKCS7_type_is_signed(p7.get()) || p7->d.sign == nullptr) return nullptr;
  return p7;
}

// Looks at the first table entry alone: when that is of another type the result is null, even if a
// later entry holds signed data.
Pkcs7Ptr EmbeddedSignature(const Bytes& image) {
  PeLayout layout;
  if (!ParsePe(image, &layout)) return nullptr;
  const std::vector<CertificateEntry> entries = CertificateEntries(image, layout);
  if (entries.empty() || entries[0].type != WIN_CERT_TYPE_PKCS_SIGNED_DATA) return nullptr;
  // Skips the 8-byte entry header (length, revision, type) to reach the message.
  return ParseSignedData(image.data() + entries[0].at + 8, entries[0].length - 8);
}

bool SignedContent(PKCS7* p7, Bytes* content, bool* indirect) {
  PKCS7* inner = p7->d.sign->contents;
  if (inner == nullptr) return false;
  // Plain data is the octet string's bytes as they are; content of other types must be the
  // indirect data of a signed image, or the call fails.
  if (PKCS7_type_is_data(inner)) {
    ASN1_OCTET_STRING* s = inner->d.data;
    if (s == nullptr) return false;
    content->assign(s->data, s->data + s->length);
    *indirect = false;
    return true;
  }
  char oid[64] = {};
  // The last argument asks for dotted digits instead of a registered name, so the text can be
  // compared with the constant.
  OBJ_obj2txt(oid, sizeof(oid), inner->type, 1);
  if (std::strcmp(oid, kIndirectDataOid) != 0) return false;
  ASN1_TYPE* value = inner->d.other;
  if (value == nullptr || value->type != V_ASN1_SEQUENCE || value->value.sequence == nullptr) return false;
  // For a sequence, OpenSSL keeps the complete element with its header, so it has to be taken
  // apart once more.
  const Bytes der(value->value.sequence->data, value->value.sequence->data + value->value.sequence->length);
  Tlv outer;
  if (!ReadTlv(der, 0, der.size(), &outer) || outer.tag != 0x30) return false;
  // The signature covers the sequence's content, without its tag and length.
  content->assign(der.begin() + static_cast<std::ptrdiff_t>(outer.content),
                  der.begin() + static_cast<std::ptrdiff_t>(outer.end()));
  *indirect = true;
  return true;
}

// PKCS7_verify checks the message's signers together; `index` only selects whose certificate is
// handed out. `signer` may be null, and it is set only after the check succeeds.
bool VerifySignature(PKCS7* p7, unsigned index, X509Ptr* signer) {
  Bytes content;
  bool indirect = false;
  if (!SignedContent(p7, &content, &indirect)) return false;
  STACK_OF(X509)* signers = PKCS7_get0_signers(p7, nullptr, 0);
  if (signers == nullptr) return false;
  X509* cert = index < static_cast<unsigned>(sk_X509_num(signers)) ? sk_X509_value(signers, static_cast<int>(index))
                                                                    : nullptr;
  // The list borrows its certificates, so a reference of our own is taken before the list is
  // freed.
  X509Ptr held = cert ? Reference(cert) : nullptr;
  sk_X509_free(signers);
  if (!held) return false;
  BIO* in = BIO_new_mem_buf(content.data(), static_cast<int>(content.size()));
  // PKCS7_NOVERIFY leaves out the certificate chain, which is ChainToRoots' task, and PKCS7_BINARY
  // keeps the content from being changed as text would be.
  const int ok = PKCS7_verify(p7, nullptr, nullptr, in, nullptr, PKCS7_NOVERIFY | PKCS7_BINARY);
  BIO_free(in);
  if (ok != 1) return false;
  if (signer) *signer = std::move(held);
  return true;
}

// Takes the bytes SignedContent gives for an image, which begin directly with the first inner
// element because the outer header is already removed. Unexpected structure, an unknown algorithm
// or an unusable layout gives false.
bool ImageDigestMatches(const Bytes& c, const Bytes& image, const PeLayout& layout) {
  // SpcIndirectDataContent: { SpcAttributeTypeAndOptionalValue, DigestInfo { algorithm, digest } }.
  Tlv attribute, digest_info, algorithm, oid, digest;
  if (!ReadTlv(c, 0, c.size(), &attribute) || !ReadTlv(c, attribute.end(), c.size(), &digest_info) ||
      digest_info.tag != 0x30 || !ReadTlv(c, digest_info.content, digest_info.end(), &algorithm) ||
      algorithm.tag != 0x30 || !ReadTlv(c, algorithm.content, algorithm.end(), &oid) || oid.tag != 0x06 ||
      !ReadTlv(c, algorithm.end(), digest_info.end(), &digest) || digest.tag != 0x04) {
    return false;
  }
  // The object parser wants the whole element, so the pointer backs up over the tag and the
  // one-byte length.
  const unsigned char* p = c.data() + oid.content - 2;
  ASN1_OBJECT* object = d2i_ASN1_OBJECT(nullptr, &p, static_cast<long>(oid.length + 2));
  const EVP_MD* md = object ? EVP_get_digestbyobj(object) : nullptr;
  ASN1_OBJECT_free(object);
  // The recorded digest must have exactly the algorithm's size, for example 32 bytes for SHA-256,
  // so a shortened one cannot match.
  if (md == nullptr || static_cast<std::size_t>(EVP_MD_get_size(md)) != digest.length) return false;

  const std::size_t table = layout.table_offset;
  const std::size_t table_end = table + layout.table_size;
  // The table must begin after the security entry, or the length of the third hashed range would
  // wrap below zero.
  if (table == 0 || table_end > image.size() || table < layout.security_entry_at + 8) return false;
  std::unique_ptr<EVP_MD_CTX, MdCtxDeleter> ctx(EVP_MD_CTX_new());
  if (!ctx || EVP_DigestInit_ex(ctx.get(), md, nullptr) != 1) return false;
  const std::uint8_t* d = image.data();
  // Four ranges are hashed in file order: up to the checksum, on to the security entry, on to the
  // table, and whatever follows the table. The gaps are the 4-byte checksum, the 8-byte entry and
  // the table, since signing itself changes them. Bytes appended after the table therefore change
  // the digest.
  EVP_DigestUpdate(ctx.get(), d, layout.checksum_at);
  EVP_DigestUpdate(ctx.get(), d + layout.checksum_at + 4, layout.security_entry_at - layout.checksum_at - 4);
  EVP_DigestUpdate(ctx.get(), d + layout.security_entry_at + 8, table - layout.security_entry_at - 8);
  EVP_DigestUpdate(ctx.get(), d + table_end, image.size() - table_end);
  unsigned char actual[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  if (EVP_DigestFinal_ex(ctx.get(), actual, &n) != 1 || n != digest.length) return false;
  return std::memcmp(actual, c.data() + digest.content, n) == 0;
}

// Roots that do not parse are skipped. With no usable root the answer stays CERT_E_UNTRUSTEDROOT,
// without a chain being built.
LONG ChainToRoots(X509* signer, PKCS7* p7, const std::vector<Bytes>& roots) {
  X509_STORE* store = X509_STORE_new();
  int added = 0;
  for (const Bytes& root : roots) {
    X509Ptr cert = ParseCertificate(root);
    if (cert && X509_STORE_add_cert(store, cert.get()) == 1) ++added;
  }
  LONG result = CERT_E_UNTRUSTEDROOT;
  if (added > 0) {
    X509_STORE_CTX* ctx = X509_STORE_CTX_new();
    // The message's own certificates are passed as untrusted helpers: they can link the signer to
    // a root but never act as one.
    if (ctx != nullptr && X509_STORE_CTX_init(ctx, store, signer, p7->d.sign->cert) == 1) {
      if (X509_verify_cert(ctx) == 1) {
        result = 0;
      } else {
        switch (X509_STORE_CTX_get_error(ctx)) {
          case X509_V_ERR_CERT_HAS_EXPIRED:
          case X509_V_ERR_CERT_NOT_YET_VALID:
            result = CERT_E_EXPIRED;
            break;
          // These errors mean the chain stopped at an unknown issuer or at a self-signed
          // certificate outside the store; other failures, apart from the dates above, become
          // CERT_E_CHAINING.
          case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
          case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
          case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
          case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
            result = CERT_E_UNTRUSTEDROOT;
            break;
          default:
            result = CERT_E_CHAINING;
        }
      }
    }
    // The context refers to the store, so it is freed first.
    X509_STORE_CTX_free(ctx);
  }
  X509_STORE_free(store);
  return result;
}

// An entry that is present but empty counts as missing, and the search goes on. After the
// subject's fields, the first non-empty e-mail address in the alternative names is used; without
// one the name is empty.
std::u16string SimpleDisplayName(X509* cert) {
  X509_NAME* subject = X509_get_subject_name(cert);
  for (int nid : {NID_commonName, NID_organizationalUnitName, NID_organizationName, NID_pkcs9_emailAddress}) {
    std::u16string text = EntryText(subject, nid);
    if (!text.empty()) return text;
  }
  std::u16string email;
  GENERAL_NAMES* names = static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(cert, NID_subject_alt_name, nullptr, nullptr));
  for (int i = 0; names != nullptr && i < sk_GENERAL_NAME_num(names) && email.empty(); ++i) {
    const GENERAL_NAME* name = sk_GENERAL_NAME_value(names, i);
    if (name->type == GEN_EMAIL) {
      const ASN1_STRING* s = name->d.rfc822Name;
      email = KVStringUtils::Utf8ToWString(std::string_view(reinterpret_cast<const char*>(ASN1_STRING_get0_data(s)),
                                             static_cast<std::size_t>(ASN1_STRING_length(s))));
    }
  }
  GENERAL_NAMES_free(names);
  return email;
}

Bytes CertificateDer(X509* cert) {
  unsigned char* der = nullptr;
  const int n = i2d_X509(cert, &der);
  if (n <= 0) return {};
  Bytes out(der, der + n);
  OPENSSL_free(der);
  return out;
}

Bytes SubjectDer(X509* cert) { return NameDer(X509_get_subject_name(cert)); }
Bytes IssuerDer(X509* cert) { return NameDer(X509_get_issuer_name(cert)); }

namespace {
// OpenSSL stores the number with its highest byte first, so 01 02 03 becomes 03 02 01.
Bytes LittleEndian(const ASN1_INTEGER* serial) {
  Bytes out(serial->data, serial->data + serial->length);
  return Bytes(out.rbegin(), out.rend());
}
}  // namespace

Bytes SerialLittleEndian(X509* cert) { return LittleEndian(X509_get0_serialNumber(cert)); }

// Names the signer from the message alone, without verifying anything or needing its certificate.
// Both outputs are already overwritten when an empty issuer makes the result false.
bool SignerIssuerAndSerial(PKCS7* p7, unsigned index, Bytes* issuer, Bytes* serial) {
  STACK_OF(PKCS7_SIGNER_INFO)* infos = PKCS7_get_signer_info(p7);
  if (infos == nullptr || index >= static_cast<unsigned>(sk_PKCS7_SIGNER_INFO_num(infos))) return false;
  PKCS7_SIGNER_INFO* info = sk_PKCS7_SIGNER_INFO_value(infos, static_cast<int>(index));
  if (info == nullptr || info->issuer_and_serial == nullptr) return false;
  *issuer = NameDer(info->issuer_and_serial->issuer);
  *serial = LittleEndian(info->issuer_and_serial->serial);
  return !issuer->empty();
}

// Each element holds its own reference, so the list may outlive the message. It is empty when the
// message carries no certificates.
std::vector<X509Ptr> MessageCertificates(PKCS7* p7) {
  std::vector<X509Ptr> out;
  STACK_OF(X509)* certs = p7->d.sign->cert;
  for (int i = 0; certs != nullptr && i < sk_X509_num(certs); ++i) out.push_back(Reference(sk_X509_value(certs, i)));
  return out;
}

// Adds a count that the returned pointer gives back, leaving the caller's own hold untouched.
// `cert` must not be null.
X509Ptr Reference(X509* cert) {
  X509_up_ref(cert);
  return X509Ptr(cert);
}

Bytes Sha1(const Bytes& data) {
  Bytes out(20);
  unsigned int n = 0;
  EVP_Digest(data.data(), data.size(), out.data(), &n, EVP_sha1(), nullptr);
  return out;
}

}  // namespace win::authenticode
