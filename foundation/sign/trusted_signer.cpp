#include "foundation/sign/trusted_signer.h"

#include <atomic>
#include <mutex>
#include <vector>

#include "foundation/sign/pe_certificate_table.h"
#include "foundation/sign/slow_calls.h"
#include "platform/win/files.h"
#include "platform/win/trust.h"

namespace {

constexpr std::size_t kNameUnits = 260;
constexpr std::size_t kLongestQueryPath = 519;

// The catalog administrator context, acquired on first use and kept for the process. Two threads
// asking together acquire it once: the acquisition runs under the lock, and a failed one leaves
// the next caller to try again.
std::mutex g_catalog_mu;
std::atomic<win::HCATADMIN> g_catalog_admin{nullptr};

win::HCATADMIN CatalogAdmin() { return g_catalog_admin.load(std::memory_order_acquire); }

void CopyName(const char16_t* from, char16_t* to, std::size_t limit) {
  // lstrcpynW: at most limit - 1 characters and the terminator.
  std::size_t n = 0;
  while (n + 1 < limit && from[n] != 0) {
    to[n] = from[n];
    ++n;
  }
  to[n] = 0;
}

// The handles ReadSignerCertificate obtains, each released at the end.
struct SignerQuery {
  win::HCERTSTORE store = nullptr;
  win::HCRYPTMSG message = nullptr;
  win::PCCERT_CONTEXT cert = nullptr;
  ~SignerQuery() {
    if (cert != nullptr) win::CertFreeCertificateContext(cert);
    if (store != nullptr) win::CertCloseStore(store, 0);
    if (message != nullptr) win::CryptMsgClose(message);
  }
};

}  // namespace

int AcquireCatalogAdminContext() {
  if (CatalogAdmin() != nullptr) return 1;
  std::lock_guard<std::mutex> lock(g_catalog_mu);
  if (CatalogAdmin() != nullptr) return 1;
  win::HCATADMIN admin = nullptr;
  try {
    if (!win::CryptCATAdminAcquireContext(&admin, nullptr, 0)) admin = nullptr;
  } catch (...) {
    admin = nullptr;
  }
  if (admin == nullptr) return 0;
  g_catalog_admin.store(admin, std::memory_order_release);
  return 1;
}

void ForgetCatalogAdminContext() {
  std::lock_guard<std::mutex> lock(g_catalog_mu);
  g_catalog_admin.store(nullptr, std::memory_order_release);
}

win::LONG VerifyEmbeddedSignature(const char16_t* path) {
  if (CheckPeCertificateTable(path) == 0) return -1;
  win::WINTRUST_FILE_INFO file{};
  file.cbStruct = 16;
  file.pcwszFilePath = path;
  win::WINTRUST_DATA data{};
  data.cbStruct = 48;
  data.dwUIChoice = win::WTD_UI_NONE;
  data.fdwRevocationChecks = win::WTD_REVOKE_NONE;
  data.dwUnionChoice = win::WTD_CHOICE_FILE;
  data.pFile = &file;
  data.dwProvFlags = win::WTD_REVOCATION_CHECK_NONE;
  win::GUID action = win::WINTRUST_ACTION_GENERIC_VERIFY_V2;
  try {
    return win::WinVerifyTrust(win::INVALID_HANDLE_VALUE, &action, &data);
  } catch (...) {
    return -1;
  }
}

bool CalcCatalogHash(const char16_t* path, win::DWORD* length, win::BYTE** hash) {
  if (path == nullptr || length == nullptr || hash == nullptr) return false;
  win::HANDLE file =
      win::CreateFileW(path, win::GENERIC_READ, win::FILE_SHARE_READ, nullptr, win::OPEN_EXISTING, 0, nullptr);
  if (file == win::INVALID_HANDLE_VALUE) return false;
  auto* buffer = static_cast<win::BYTE*>(win::LocalAlloc(win::LMEM_ZEROINIT, 100));
  win::DWORD size = 100;
  const bool ok = buffer != nullptr && file_facts::TimedCall([&] {
                    return win::CryptCATAdminCalcHashFromFileHandle(file, &size, buffer, 0) != 0;
                  });
  win::CloseHandle(file);
  if (!ok) {
    if (buffer != nullptr) win::LocalFree(buffer);
    return false;
  }
  *length = size;
  *hash = buffer;
  return true;
}

win::HRESULT ReadSignerCertificate(const char16_t* path, char16_t* subject) {
  if (path == nullptr || subject == nullptr) return win::E_FAIL;
  std::size_t path_length = 0;
  while (path[path_length] != 0) ++path_length;
  // A longer path would be cut into the name of another file.
  if (path_length > kLongestQueryPath) return win::E_FAIL;
  SignerQuery q;
  win::DWORD encoding = 0, content = 0, format = 0;
  if (!win::CryptQueryObject(win::CERT_QUERY_OBJECT_FILE, path, win::CERT_QUERY_CONTENT_FLAG_PKCS7_SIGNED_EMBED,
                             win::CERT_QUERY_FORMAT_FLAG_BINARY, 0, &encoding, &content, &format, &q.store,
                             &q.message, nullptr)) {
    return win::E_FAIL;
  }
  win::DWORD info_size = 0;
  if (!win::CryptMsgGetParam(q.message, win::CMSG_SIGNER_INFO_PARAM, 0, nullptr, &info_size) || info_size == 0) {
    return win::E_FAIL;
  }
  std::vector<std::uint64_t> info_buffer((info_size + 7) / 8);
  if (!win::CryptMsgGetParam(q.message, win::CMSG_SIGNER_INFO_PARAM, 0, info_buffer.data(), &info_size)) {
    return win::E_FAIL;
  }
  const auto* info = reinterpret_cast<const win::CMSG_SIGNER_INFO*>(info_buffer.data());
  win::CERT_INFO wanted{};
  wanted.Issuer = info->Issuer;
  wanted.SerialNumber = info->SerialNumber;
  q.cert = win::CertFindCertificateInStore(q.store, win::X509_ASN_ENCODING | win::PKCS_7_ASN_ENCODING, 0,
                                           win::CERT_FIND_SUBJECT_CERT, &wanted, nullptr);
  if (q.cert == nullptr) return win::E_FAIL;
  const win::DWORD units = win::CertGetNameStringW(q.cert, win::CERT_NAME_SIMPLE_DISPLAY_TYPE, 0, nullptr, nullptr, 0);
  if (units == 0) return win::E_FAIL;
  std::vector<char16_t> name(units, 0);
  if (win::CertGetNameStringW(q.cert, win::CERT_NAME_SIMPLE_DISPLAY_TYPE, 0, nullptr, name.data(), units) == 0) {
    return win::E_FAIL;
  }
  CopyName(name.data(), subject, kNameUnits);
  return win::S_OK;
}

int QueryTrustedSigner(const char16_t* path, char16_t* out) {
  if (path == nullptr || out == nullptr || !AcquireCatalogAdminContext()) return 0;
  std::u16string signed_object;
  win::HCATINFO catalog = nullptr;
  win::BYTE* hash = nullptr;
  if (file_facts::TimedCall([&] { return VerifyEmbeddedSignature(path); }) == 0) {
    signed_object = path;
  } else {
    win::DWORD length = 0;
    if (!CalcCatalogHash(path, &length, &hash)) return 0;
    catalog = win::CryptCATAdminEnumCatalogFromHash(CatalogAdmin(), hash, length, 0, nullptr);
    if (catalog == nullptr) {
      win::LocalFree(hash);
      return 0;
    }
    win::CATALOG_INFO info{};
    info.cbStruct = sizeof(win::CATALOG_INFO);
    if (win::CryptCATCatalogInfoFromContext(catalog, &info, 0)) signed_object = info.wszCatalogFile;
  }
  if (!signed_object.empty()) {
    char16_t subject[kNameUnits] = {};
    const win::HRESULT hr = file_facts::TimedCall([&] { return ReadSignerCertificate(signed_object.c_str(), subject); });
    if (hr == win::S_OK) CopyName(subject, out, 259);
  }
  if (catalog != nullptr) win::CryptCATAdminReleaseCatalogContext(CatalogAdmin(), catalog, 0);
  if (hash != nullptr) win::LocalFree(hash);
  return 1;
}

int IsFileSignedOrCatalogued(const char16_t* path) {
  if (path == nullptr || !AcquireCatalogAdminContext()) return 0;
  if (VerifyEmbeddedSignature(path) == 0) return 1;
  win::DWORD length = 0;
  win::BYTE* hash = nullptr;
  if (!CalcCatalogHash(path, &length, &hash)) return 0;
  win::HCATINFO catalog = win::CryptCATAdminEnumCatalogFromHash(CatalogAdmin(), hash, length, 0, nullptr);
  win::LocalFree(hash);
  if (catalog == nullptr) return 0;
  win::CryptCATAdminReleaseCatalogContext(CatalogAdmin(), catalog, 0);
  return 1;
}
