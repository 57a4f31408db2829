#include "foundation/sign/file_sign_hlp.h"

#include <vector>

#include "foundation/sign/file_access.h"
#include "foundation/sign/pe_certificate_table.h"
#include "foundation/sign/slow_calls.h"
#include "foundation/sign/trusted_signer.h"
#include "platform/win/clock.h"
#include "platform/win/files.h"
#include "platform/win/trust.h"

namespace {

constexpr win::DWORD kEntryHeader = 8;

// The embedded signer's name from the open image's first certificate entry.
int EmbeddedSignerOf(win::HANDLE file, char16_t* out) {
  win::WIN_CERTIFICATE header{};
  header.dwLength = 0;
  header.wRevision = win::WIN_CERT_REVISION_1_0;
  if (!win::ImageGetCertificateHeader(file, 0, &header)) return 0;
  const win::DWORD length = header.dwLength;
  // An entry no longer than its header has no signature (and length - 8 would wrap); one longer
  // than the table is damaged.
  std::uint32_t table_offset = 0, table_size = 0;
  if (length <= kEntryHeader || !file_facts::ReadCertificateDirectory(file, &table_offset, &table_size) ||
      length > table_size) {
    return 0;
  }
  std::vector<std::uint64_t> storage((length + 7) / 8, 0);
  auto* entry = reinterpret_cast<win::WIN_CERTIFICATE*>(storage.data());
  entry->dwLength = length;
  entry->wRevision = win::WIN_CERT_REVISION_1_0;
  win::DWORD size = length;
  if (!win::ImageGetCertificateData(file, 0, entry, &size)) return 0;
  win::CRYPT_VERIFY_MESSAGE_PARA para{};
  para.cbSize = 20;
  para.dwMsgAndCertEncodingType = win::X509_ASN_ENCODING | win::PKCS_7_ASN_ENCODING;
  win::PCCERT_CONTEXT signer = nullptr;
  const auto* blob = reinterpret_cast<const win::BYTE*>(storage.data()) + kEntryHeader;
  int result = 0;
  if (win::CryptVerifyMessageSignature(&para, 0, blob, length - kEntryHeader, nullptr, nullptr, &signer) &&
      signer != nullptr && signer->pCertInfo != nullptr && signer->pCertInfo->Subject.cbData != 0) {
    result = win::CertGetNameStringW(signer, win::CERT_NAME_SIMPLE_DISPLAY_TYPE, 0, nullptr, out, 259) != 0 ? 1 : 0;
  }
  if (signer != nullptr) win::CertFreeCertificateContext(signer);
  return result;
}

}  // namespace

int CHipsFileSignHlp::GetEmbeddedSigner(const char16_t* path, char16_t* out) {
  if (path == nullptr || path[0] == 0 || out == nullptr) return 0;
  const win::DWORD start = win::GetTickCount();
  int result = 0;
  win::HANDLE file = file_facts::OpenForRead(path, win::FILE_ATTRIBUTE_NORMAL);
  if (file != win::INVALID_HANDLE_VALUE) {
    result = EmbeddedSignerOf(file, out);
    win::CloseHandle(file);
  }
  file_facts::NoteCallFrom(start);
  return result;
}

int CHipsFileSignHlp::GetTrustedSigner(SignerCache* cache, const std::u16string& path, std::u16string* out) {
  if (out == nullptr) return 0;
  if (!out->empty()) return 1;
  if (path.empty()) return 0;
  if (FindCachedSigner(cache, path, out)) return 1;
  char16_t buffer[260] = {};
  int result;
  {
    file_facts::ScopedUserRead as_user(path);
    result = QueryTrustedSigner(path.c_str(), buffer);
  }
  if (result == 0) {
    StoreCachedSigner(cache, path.c_str(), u"");
    return 0;
  }
  StoreCachedSigner(cache, path.c_str(), buffer);
  *out = buffer;
  return 1;
}

int CHipsFileSignHlp::GetTrustedSignerBuf(SignerCache* cache, const char16_t* path, char16_t* out) {
  if (path == nullptr || out == nullptr) return 0;
  bool ok = FindCachedSignerBuf(cache, path, out) != 0;
  if (!ok) {
    {
      file_facts::ScopedUserRead as_user(path);
      if (path[0] != 0) ok = QueryTrustedSigner(path, out) != 0;
    }
    StoreCachedSigner(cache, path, ok ? out : u"");
  }
  return ok && out[0] != 0 ? 1 : 0;
}
