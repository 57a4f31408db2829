// Trust on the simulated machine: the image-help, crypt-message, certificate, catalog and
// WinVerifyTrust calls over real PKCS #7 (OpenSSL), and the read-only file mapping. Signer names
// come from the file's own certificate table; whether a signature or a catalog is trusted comes
// from the profile's "trust" section (its roots), so by default nothing is trusted.
#pragma once

#include <string>
#include <vector>

#include "platform/win/process_memory.h"
#include "platform/win/types.h"

namespace win {

class Machine;

// ---- Records and constants of the calls ----

struct WIN_CERTIFICATE {
  DWORD dwLength;  // of the whole entry, this 8-byte header included
  WORD wRevision;
  WORD wCertificateType;
  BYTE bCertificate[1];
};
constexpr WORD WIN_CERT_REVISION_2_0 = 0x0200;
constexpr WORD WIN_CERT_REVISION_1_0 = 0x0100;
constexpr WORD WIN_CERT_TYPE_PKCS_SIGNED_DATA = 0x0002;

struct CRYPT_DATA_BLOB {
  DWORD cbData;
  BYTE* pbData;
};
using CERT_NAME_BLOB = CRYPT_DATA_BLOB;
using CRYPT_INTEGER_BLOB = CRYPT_DATA_BLOB;

// The fields of a certificate's information that the system reads, in their order. The serial
// number is little-endian, as Windows keeps it; names are DER.
struct CERT_INFO {
  DWORD dwVersion;
  CRYPT_INTEGER_BLOB SerialNumber;
  CERT_NAME_BLOB Issuer;
  CERT_NAME_BLOB Subject;
};

using HCERTSTORE = void*;
using HCRYPTMSG = void*;
using HCATADMIN = void*;
using HCATINFO = void*;
using HWND = void*;

struct CERT_CONTEXT {
  DWORD dwCertEncodingType;
  BYTE* pbCertEncoded;
  DWORD cbCertEncoded;
  CERT_INFO* pCertInfo;
  HCERTSTORE hCertStore;
};
using PCCERT_CONTEXT = const CERT_CONTEXT*;

struct CMSG_SIGNER_INFO {
  DWORD dwVersion;
  CERT_NAME_BLOB Issuer;
  CRYPT_INTEGER_BLOB SerialNumber;
};

// 20 bytes on Windows: the size, the encodings, and the provider and callback the system leaves
// empty.
struct CRYPT_VERIFY_MESSAGE_PARA {
  DWORD cbSize;
  DWORD dwMsgAndCertEncodingType;
  void* hCryptProv;
  void* pfnGetSignerCertificate;
  void* pvGetArg;
};

constexpr DWORD X509_ASN_ENCODING = 0x1;
constexpr DWORD PKCS_7_ASN_ENCODING = 0x10000;
constexpr DWORD CERT_NAME_SIMPLE_DISPLAY_TYPE = 4;
constexpr DWORD CERT_QUERY_OBJECT_FILE = 1;
constexpr DWORD CERT_QUERY_CONTENT_PKCS7_SIGNED_EMBED = 10;
constexpr DWORD CERT_QUERY_CONTENT_FLAG_PKCS7_SIGNED_EMBED = 1u << 10;
constexpr DWORD CERT_QUERY_FORMAT_BINARY = 1;
constexpr DWORD CERT_QUERY_FORMAT_FLAG_BINARY = 1u << 1;
constexpr DWORD CMSG_SIGNER_INFO_PARAM = 6;
constexpr DWORD CERT_FIND_SUBJECT_CERT = 0xB0000;

struct WINTRUST_FILE_INFO {
  DWORD cbStruct;
  LPCWSTR pcwszFilePath;
  HANDLE hFile;
  const GUID* pgKnownSubject;
};

// 48 bytes on Windows (32-bit): the fields in their order.
struct WINTRUST_DATA {
  DWORD cbStruct;
  void* pPolicyCallbackData;
  void* pSIPClientData;
  DWORD dwUIChoice;
  DWORD fdwRevocationChecks;
  DWORD dwUnionChoice;
  WINTRUST_FILE_INFO* pFile;
  DWORD dwStateAction;
  HANDLE hWVTStateData;
  LPCWSTR pwszURLReference;
  DWORD dwProvFlags;
  DWORD dwUIContext;
};
constexpr DWORD WTD_UI_NONE = 2;
constexpr DWORD WTD_REVOKE_NONE = 0;
constexpr DWORD WTD_CHOICE_FILE = 1;
constexpr DWORD WTD_REVOCATION_CHECK_NONE = 0x10;

// {00AAC56B-CD44-11D0-8CC2-00C04FC295EE}
inline constexpr GUID WINTRUST_ACTION_GENERIC_VERIFY_V2 = {
    0x00AAC56B, 0xCD44, 0x11D0, {0x8C, 0xC2, 0x00, 0xC0, 0x4F, 0xC2, 0x95, 0xEE}};

struct CATALOG_INFO {
  DWORD cbStruct;  // 524
  WCHAR wszCatalogFile[MAX_PATH];
};

// WinVerifyTrust's answers other than 0.
constexpr LONG TRUST_E_NOSIGNATURE = static_cast<LONG>(0x800B0100u);
constexpr LONG TRUST_E_SUBJECT_FORM_UNKNOWN = static_cast<LONG>(0x800B0003u);
constexpr LONG TRUST_E_PROVIDER_UNKNOWN = static_cast<LONG>(0x800B0001u);
constexpr LONG TRUST_E_BAD_DIGEST = static_cast<LONG>(0x80096010u);
constexpr LONG TRUST_E_NO_SIGNER_CERT = static_cast<LONG>(0x80096002u);
constexpr LONG CERT_E_EXPIRED = static_cast<LONG>(0x800B0101u);
constexpr LONG CERT_E_UNTRUSTEDROOT = static_cast<LONG>(0x800B0109u);
constexpr LONG CERT_E_CHAINING = static_cast<LONG>(0x800B010Au);
constexpr LONG CRYPT_E_FILE_ERROR = static_cast<LONG>(0x80092003u);
constexpr DWORD CRYPT_E_NO_MATCH = 0x80092009u;
constexpr DWORD CRYPT_E_NOT_FOUND = 0x80092004u;
constexpr DWORD ERROR_NOT_FOUND = 1168;
constexpr DWORD ERROR_FILE_INVALID = 1006;

// Page protections of mappings (PAGE_READONLY, PAGE_READWRITE) come with process_memory.h.
constexpr DWORD FILE_MAP_WRITE = 0x0002;
constexpr DWORD FILE_MAP_READ = 0x0004;
constexpr DWORD FILE_MAP_ALL_ACCESS = 0xF001F;
constexpr DWORD ERROR_MAPPED_ALIGNMENT = 1132;

// What the machine trusts: root certificate files (PEM or DER, Windows paths on the machine) and
// the folder whose signed catalogs list member hashes. Profile section "trust":
// {"roots": ["C:\\Trust\\root.pem"], "catalog_folder": "C:\\Windows\\System32\\CatRoot\\..."}.
struct TrustSettings {
  std::vector<std::u16string> roots;
  std::u16string catalog_folder =
      u"C:\\Windows\\System32\\CatRoot\\{F750E6C3-38EE-11D1-85E5-00C04FC295EE}";
};

// One WinVerifyTrust call as it was made (tests read them).
struct VerifyTrustCall {
  GUID action;
  DWORD struct_size;
  DWORD ui_choice;
  DWORD revocation_checks;
  DWORD union_choice;
  DWORD provider_flags;
  DWORD state_action;
  std::u16string path;
  LONG result;
};

// The trust concern as an abstract class (after LevelDB's Env): each call behaves as its Windows
// namesake, sets the thread's last error on failure, and is safe from several threads.
class Trust {
 public:
  Trust() = default;
  Trust(const Trust&) = delete;
  Trust& operator=(const Trust&) = delete;
  virtual ~Trust() = default;

  // The header of certificate entry `index` of the image open as `file` (its length, revision
  // and type); FALSE with ERROR_NO_MORE_ITEMS when the image has no such entry or is no PE.
  virtual BOOL ImageGetCertificateHeader(HANDLE file, DWORD index, WIN_CERTIFICATE* header) = 0;
  // The whole entry (header and bytes) into `certificate`, whose capacity is `*length`; a short
  // capacity fails with ERROR_INSUFFICIENT_BUFFER and `*length` the size needed.
  virtual BOOL ImageGetCertificateData(HANDLE file, DWORD index, WIN_CERTIFICATE* certificate, DWORD* length) = 0;
  // Verifies the signature of signer `index` of the PKCS #7 blob over its content (no trust
  // decision); TRUE with the signer certificate in `*signer` (free it with
  // CertFreeCertificateContext). `decoded` must be null.
  virtual BOOL CryptVerifyMessageSignature(const CRYPT_VERIFY_MESSAGE_PARA* para, DWORD index, const BYTE* blob,
                                           DWORD size, BYTE* decoded, DWORD* decoded_size, PCCERT_CONTEXT* signer) = 0;
  // The simple display name (CN, else OU, else O, else e-mail) with its terminator into `name`
  // (cut to `size`); the characters stored with the terminator, or the size needed when `name`
  // is null. 1 (an empty name) when the certificate names nobody.
  virtual DWORD CertGetNameStringW(PCCERT_CONTEXT cert, DWORD type, DWORD flags, void* type_para, LPWSTR name,
                                   DWORD size) = 0;
  virtual BOOL CertFreeCertificateContext(PCCERT_CONTEXT cert) = 0;
  // 0 only when the file's embedded signature verifies, its image digest matches the file's bytes
  // and its signer chains to a root of the trust settings; else TRUST_E_NOSIGNATURE (no
  // signature), TRUST_E_SUBJECT_FORM_UNKNOWN (no image), TRUST_E_BAD_DIGEST (changed after
  // signing or a bad signature), CERT_E_UNTRUSTEDROOT, CERT_E_EXPIRED or CERT_E_CHAINING.
  // Every call is recorded.
  virtual LONG WinVerifyTrust(HWND window, const GUID* action, void* data) = 0;
  virtual BOOL CryptCATAdminAcquireContext(HCATADMIN* admin, const GUID* subsystem, DWORD flags) = 0;
  // The SHA-1 of the file's bytes (20 bytes; the catalogs list the same hash).
  virtual BOOL CryptCATAdminCalcHashFromFileHandle(HANDLE file, DWORD* length, BYTE* hash, DWORD flags) = 0;
  // The first catalog of the catalog folder whose signer is trusted and that lists `hash`, or
  // null (ERROR_NOT_FOUND).
  virtual HCATINFO CryptCATAdminEnumCatalogFromHash(HCATADMIN admin, const BYTE* hash, DWORD length, DWORD flags,
                                                    HCATINFO* previous) = 0;
  virtual BOOL CryptCATCatalogInfoFromContext(HCATINFO catalog, CATALOG_INFO* info, DWORD flags) = 0;
  virtual BOOL CryptCATAdminReleaseCatalogContext(HCATADMIN admin, HCATINFO catalog, DWORD flags) = 0;
  // A file holding PKCS #7 signed data, as the embedded signature of an image or as the file's
  // whole bytes (a catalog): its message and its certificate store.
  virtual BOOL CryptQueryObject(DWORD object_type, const void* object, DWORD content_flags, DWORD format_flags,
                                DWORD flags, DWORD* encoding, DWORD* content_type, DWORD* format_type,
                                HCERTSTORE* store, HCRYPTMSG* message, const void** context) = 0;
  // CMSG_SIGNER_INFO_PARAM only: the signer information, its blobs stored behind the record.
  virtual BOOL CryptMsgGetParam(HCRYPTMSG message, DWORD param, DWORD index, void* data, DWORD* size) = 0;
  // CERT_FIND_SUBJECT_CERT only: the certificate of the issuer and serial number in `para`.
  virtual PCCERT_CONTEXT CertFindCertificateInStore(HCERTSTORE store, DWORD encoding, DWORD find_flags,
                                                    DWORD find_type, const void* para, PCCERT_CONTEXT previous) = 0;
  virtual BOOL CertCloseStore(HCERTSTORE store, DWORD flags) = 0;
  virtual BOOL CryptMsgClose(HCRYPTMSG message) = 0;

  // The file mapping, a handle (CloseHandle); an empty file cannot be mapped (ERROR_FILE_INVALID).
  // PAGE_READONLY: a read-only copy of the file's bytes taken when the mapping is made (FILE_MAP_READ
  // views). PAGE_READWRITE (the file opened for reading and writing): a shared mapping that grows
  // a shorter file to the asked size; its views (FILE_MAP_WRITE or FILE_MAP_ALL_ACCESS, at offsets
  // that are multiples of 64 KiB, else ERROR_MAPPED_ALIGNMENT) are the file's own bytes, so writes
  // through them reach the file, and they stay valid after the mapping and file handles are closed,
  // until UnmapViewOfFile.
  virtual HANDLE CreateFileMappingW(HANDLE file, LPSECURITY_ATTRIBUTES attributes, DWORD protect, DWORD max_high,
                                    DWORD max_low, LPCWSTR name) = 0;
  virtual LPVOID MapViewOfFile(HANDLE mapping, DWORD access, DWORD offset_high, DWORD offset_low, SIZE_T bytes) = 0;
  virtual BOOL UnmapViewOfFile(LPCVOID view) = 0;
};

// Forwards every call to `target`: a test derives from it and overrides the one call it fails or
// answers itself.
class TrustWrapper : public Trust {
 public:
  explicit TrustWrapper(Trust* target) : target_(target) {}
  BOOL ImageGetCertificateHeader(HANDLE f, DWORD i, WIN_CERTIFICATE* h) override {
    return target_->ImageGetCertificateHeader(f, i, h);
  }
  BOOL ImageGetCertificateData(HANDLE f, DWORD i, WIN_CERTIFICATE* c, DWORD* n) override {
    return target_->ImageGetCertificateData(f, i, c, n);
  }
  BOOL CryptVerifyMessageSignature(const CRYPT_VERIFY_MESSAGE_PARA* p, DWORD i, const BYTE* b, DWORD n, BYTE* d,
                                   DWORD* dn, PCCERT_CONTEXT* s) override {
    return target_->CryptVerifyMessageSignature(p, i, b, n, d, dn, s);
  }
  DWORD CertGetNameStringW(PCCERT_CONTEXT c, DWORD t, DWORD f, void* tp, LPWSTR n, DWORD s) override {
    return target_->CertGetNameStringW(c, t, f, tp, n, s);
  }
  BOOL CertFreeCertificateContext(PCCERT_CONTEXT c) override { return target_->CertFreeCertificateContext(c); }
  LONG WinVerifyTrust(HWND w, const GUID* a, void* d) override { return target_->WinVerifyTrust(w, a, d); }
  BOOL CryptCATAdminAcquireContext(HCATADMIN* a, const GUID* s, DWORD f) override {
    return target_->CryptCATAdminAcquireContext(a, s, f);
  }
  BOOL CryptCATAdminCalcHashFromFileHandle(HANDLE f, DWORD* n, BYTE* h, DWORD fl) override {
    return target_->CryptCATAdminCalcHashFromFileHandle(f, n, h, fl);
  }
  HCATINFO CryptCATAdminEnumCatalogFromHash(HCATADMIN a, const BYTE* h, DWORD n, DWORD f, HCATINFO* p) override {
    return target_->CryptCATAdminEnumCatalogFromHash(a, h, n, f, p);
  }
  BOOL CryptCATCatalogInfoFromContext(HCATINFO c, CATALOG_INFO* i, DWORD f) override {
    return target_->CryptCATCatalogInfoFromContext(c, i, f);
  }
  BOOL CryptCATAdminReleaseCatalogContext(HCATADMIN a, HCATINFO c, DWORD f) override {
    return target_->CryptCATAdminReleaseCatalogContext(a, c, f);
  }
  BOOL CryptQueryObject(DWORD ot, const void* o, DWORD cf, DWORD ff, DWORD f, DWORD* e, DWORD* ct, DWORD* ft,
                        HCERTSTORE* s, HCRYPTMSG* m, const void** c) override {
    return target_->CryptQueryObject(ot, o, cf, ff, f, e, ct, ft, s, m, c);
  }
  BOOL CryptMsgGetParam(HCRYPTMSG m, DWORD p, DWORD i, void* d, DWORD* n) override {
    return target_->CryptMsgGetParam(m, p, i, d, n);
  }
  PCCERT_CONTEXT CertFindCertificateInStore(HCERTSTORE s, DWORD e, DWORD ff, DWORD ft, const void* p,
                                            PCCERT_CONTEXT pr) override {
    return target_->CertFindCertificateInStore(s, e, ff, ft, p, pr);
  }
  BOOL CertCloseStore(HCERTSTORE s, DWORD f) override { return target_->CertCloseStore(s, f); }
  BOOL CryptMsgClose(HCRYPTMSG m) override { return target_->CryptMsgClose(m); }
  HANDLE CreateFileMappingW(HANDLE f, LPSECURITY_ATTRIBUTES a, DWORD p, DWORD h, DWORD l, LPCWSTR n) override {
    return target_->CreateFileMappingW(f, a, p, h, l, n);
  }
  LPVOID MapViewOfFile(HANDLE m, DWORD a, DWORD h, DWORD l, SIZE_T b) override {
    return target_->MapViewOfFile(m, a, h, l, b);
  }
  BOOL UnmapViewOfFile(LPCVOID v) override { return target_->UnmapViewOfFile(v); }

 private:
  Trust* target_;
};

// The machine's trust settings (read from its profile on first use); thread-safe.
TrustSettings GetTrustSettings(Machine& machine);
void SetTrustSettings(Machine& machine, const TrustSettings& settings);
// The WinVerifyTrust calls made on the machine, oldest first; and clearing them.
std::vector<VerifyTrustCall> VerifyTrustCalls(Machine& machine);
void ClearVerifyTrustCalls(Machine& machine);
// The active trust of the machine: its simulation, unless a test installed a wrapper (set back
// with null).
Trust& MachineTrust(Machine& machine);
void SetTrustOverride(Machine& machine, Trust* trust);

// The Win32 calls, on the current machine's active trust.
BOOL ImageGetCertificateHeader(HANDLE file, DWORD index, WIN_CERTIFICATE* header);
BOOL ImageGetCertificateData(HANDLE file, DWORD index, WIN_CERTIFICATE* certificate, DWORD* length);
BOOL CryptVerifyMessageSignature(const CRYPT_VERIFY_MESSAGE_PARA* para, DWORD index, const BYTE* blob, DWORD size,
                                 BYTE* decoded, DWORD* decoded_size, PCCERT_CONTEXT* signer);
DWORD CertGetNameStringW(PCCERT_CONTEXT cert, DWORD type, DWORD flags, void* type_para, LPWSTR name, DWORD size);
BOOL CertFreeCertificateContext(PCCERT_CONTEXT cert);
LONG WinVerifyTrust(HWND window, const GUID* action, void* data);
BOOL CryptCATAdminAcquireContext(HCATADMIN* admin, const GUID* subsystem, DWORD flags);
BOOL CryptCATAdminCalcHashFromFileHandle(HANDLE file, DWORD* length, BYTE* hash, DWORD flags);
HCATINFO CryptCATAdminEnumCatalogFromHash(HCATADMIN admin, const BYTE* hash, DWORD length, DWORD flags,
                                          HCATINFO* previous);
BOOL CryptCATCatalogInfoFromContext(HCATINFO catalog, CATALOG_INFO* info, DWORD flags);
BOOL CryptCATAdminReleaseCatalogContext(HCATADMIN admin, HCATINFO catalog, DWORD flags);
BOOL CryptQueryObject(DWORD object_type, const void* object, DWORD content_flags, DWORD format_flags, DWORD flags,
                      DWORD* encoding, DWORD* content_type, DWORD* format_type, HCERTSTORE* store,
                      HCRYPTMSG* message, const void** context);
BOOL CryptMsgGetParam(HCRYPTMSG message, DWORD param, DWORD index, void* data, DWORD* size);
PCCERT_CONTEXT CertFindCertificateInStore(HCERTSTORE store, DWORD encoding, DWORD find_flags, DWORD find_type,
                                          const void* para, PCCERT_CONTEXT previous);
BOOL CertCloseStore(HCERTSTORE store, DWORD flags);
BOOL CryptMsgClose(HCRYPTMSG message);
HANDLE CreateFileMappingW(HANDLE file, LPSECURITY_ATTRIBUTES attributes, DWORD protect, DWORD max_high,
                          DWORD max_low, LPCWSTR name);
LPVOID MapViewOfFile(HANDLE mapping, DWORD access, DWORD offset_high, DWORD offset_low, SIZE_T bytes);
BOOL UnmapViewOfFile(LPCVOID view);

// LocalAlloc (LMEM_ZEROINIT is the only flag read) and LocalFree, for the buffers handed between
// the system's helpers.
constexpr UINT LMEM_ZEROINIT = 0x40;
void* LocalAlloc(UINT flags, SIZE_T bytes);
void* LocalFree(void* memory);

}  // namespace win
