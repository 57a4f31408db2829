// What the machine's trust reads out of signed files: the PE layout around the certificate
// table, the table's entries, the image digest the signature covers, and PKCS #7 signed data
// (content, signature check, signer, chain to the trusted roots) through OpenSSL.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/win/types.h"

typedef struct pkcs7_st PKCS7;
typedef struct x509_st X509;

namespace win::authenticode {

using Bytes = std::vector<std::uint8_t>;

// Where an image keeps its checksum, its security directory entry and the certificate table.
struct PeLayout {
  std::size_t checksum_at = 0;
  std::size_t security_entry_at = 0;
  std::uint32_t table_offset = 0;
  std::uint32_t table_size = 0;
};
// False when `image` is no PE32 or PE32+ image.
bool ParsePe(const Bytes& image, PeLayout* layout);

// One entry of the certificate table: where it starts and its length field.
struct CertificateEntry {
  std::size_t at = 0;
  std::uint32_t length = 0;
  std::uint16_t revision = 0;
  std::uint16_t type = 0;
};
// The entries of the table that lie wholly inside the file, in order.
std::vector<CertificateEntry> CertificateEntries(const Bytes& image, const PeLayout& layout);

struct Pkcs7Deleter {
  void operator()(PKCS7* p) const;
};
struct X509Deleter {
  void operator()(X509* x) const;
};
using Pkcs7Ptr = std::unique_ptr<PKCS7, Pkcs7Deleter>;
using X509Ptr = std::unique_ptr<X509, X509Deleter>;

// DER PKCS #7; null when the bytes are not signed data.
Pkcs7Ptr ParseSignedData(const std::uint8_t* data, std::size_t size);
// The first embedded signature of an image, null without one.
Pkcs7Ptr EmbeddedSignature(const Bytes& image);
// The bytes the signature covers: the data of plain signed data, or the inner bytes of an image's
// indirect-data content. `indirect` tells which.
bool SignedContent(PKCS7* p7, Bytes* content, bool* indirect);
// Checks the signature of signer `index` over the content (no trust decision) and hands out the
// signer's certificate (a new reference).
bool VerifySignature(PKCS7* p7, unsigned index, X509Ptr* signer);
// True when the image digest recorded in the indirect-data content matches the image's bytes
// (checksum, security entry and certificate table left out, as signing does).
bool ImageDigestMatches(const Bytes& indirect_content, const Bytes& image, const PeLayout& layout);
// 0 when `signer` chains (through the message's certificates) to one of the root certificates
// (PEM or DER bytes each); else CERT_E_UNTRUSTEDROOT, CERT_E_EXPIRED or CERT_E_CHAINING.
LONG ChainToRoots(X509* signer, PKCS7* p7, const std::vector<Bytes>& roots);

// The simple display name of a certificate: CN, else OU, else O, else the e-mail address.
std::u16string SimpleDisplayName(X509* cert);
// DER of the certificate, of its subject and issuer names, and its serial number little-endian.
Bytes CertificateDer(X509* cert);
Bytes SubjectDer(X509* cert);
Bytes IssuerDer(X509* cert);
Bytes SerialLittleEndian(X509* cert);
// The issuer and serial number of signer `index` of the message.
bool SignerIssuerAndSerial(PKCS7* p7, unsigned index, Bytes* issuer, Bytes* serial);
// The certificates the message carries (new references).
std::vector<X509Ptr> MessageCertificates(PKCS7* p7);
X509Ptr Reference(X509* cert);

// SHA-1 of the bytes.
Bytes Sha1(const Bytes& data);

}  // namespace win::authenticode
