// The machine's trust: the simulation of the trust calls (see trust.h), the "trust" part that
// keeps the settings and the recorded WinVerifyTrust calls, and the Win32-named calls.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <unordered_map>
#include <unordered_set>

#include <nlohmann/json.hpp>

#include "platform/win/authenticode.h"
#include "platform/win/files.h"
#include "platform/win/last_error.h"
#include "platform/win/machine.h"
#include "platform/win/path_text.h"
#include "platform/win/trust.h"

namespace win {
namespace {

namespace ac = authenticode;
using ac::Bytes;

// ---- Objects behind the opaque handles ----

struct SimCertContext : CERT_CONTEXT {
  // CERT_CONTEXT has to stay at the start of the object, because g_certs is keyed by the object's
  // address and later searched with the caller's PCCERT_CONTEXT. Adding a virtual function here
  // could shift the base and make those lookups miss.
  ac::X509Ptr x509;
  CERT_INFO info{};
  // These vectors back the raw pointers in the context and in info, so they must not be resized or
  // replaced once NewCertContext has set the pointers.
  Bytes der, serial, issuer, subject;
};
struct SimStore {
  std::vector<ac::X509Ptr> certs;
};
struct SimMessage {
  ac::Pkcs7Ptr p7;
};
struct SimCatalog {
  std::u16string path;
};
struct SimAdmin {};
struct SimMapping : KernelObject {
  Bytes bytes;                       // a read-only mapping's copy
  // A non-null file is what marks a mapping as read-write: MapViewOfFile tests it to choose
  // between sharing the file's bytes and copying from bytes.
  std::shared_ptr<FileObject> file;  // a read-write mapping's file
  ULONGLONG size = 0;                // a read-write mapping's size
};

// A mapped view: the read-only copy, or the file's shared bytes.
struct SimView {
  // One of the two members is set, depending on the kind of mapping. Destroying the SimView
  // releases whichever it holds, which is how unmapping works.
  std::unique_ptr<Bytes> copy;
  std::shared_ptr<void> shared;
};

// The 64 KB step that Windows requires for view offsets. MapSharedView enforces it.
constexpr ULONGLONG kAllocationGranularity = 0x10000;

// The objects handed out and not yet released, so that a stale or foreign pointer is refused
// instead of being freed.
template <class T>
class Live {
 public:
  // The table takes ownership and the raw address serves as both key and handle. The object lives
  // on the heap, so the address stays the same when the map rehashes.
  T* Add(std::unique_ptr<T> object) {
    std::lock_guard<std::mutex> lock(mu_);
    T* raw = object.get();
    objects_.emplace(raw, std::move(object));
    return raw;
  }
  // The pointer is compared as a key and never dereferenced before it is found, so a null, stale
  // or foreign value just yields nullptr. The result stays usable until Remove is called for the
  // same address, since the lock is gone once this returns.
  T* Find(const void* p) {
    std::lock_guard<std::mutex> lock(mu_);
    auto it = objects_.find(p);
    return it == objects_.end() ? nullptr : it->second.get();
  }
  bool Remove(const void* p) {
    // Declared before the lock so that it is destroyed after the lock is released: the object's
    // destructor then runs without holding the table's mutex.
    std::unique_ptr<T> doomed;
    std::lock_guard<std::mutex> lock(mu_);
    auto it = objects_.find(p);
    if (it == objects_.end()) return false;
    doomed = std::move(it->second);
    objects_.erase(it);
    return true;
  }

 private:
  std::mutex mu_;
  std::unordered_map<const void*, std::unique_ptr<T>> objects_;
};

// These tables belong to the process, not to one Machine. File mappings differ: they are kernel
// objects and live in the machine's own handle table.
Live<SimCertContext> g_certs;
Live<SimStore> g_stores;
Live<SimMessage> g_messages;
Live<SimCatalog> g_catalogs;
Live<SimAdmin> g_admins;

// Lets a call set the last error and return FALSE in one statement. Calls that return a pointer or
// handle use it for the error alone and then return nullptr themselves.
BOOL Fail(DWORD error) {
  SetLastError(error);
  return FALSE;
}

// Reads the whole file whatever the handle's current position, and leaves the file pointer after
// the last byte read. Callers that pass in a program's own handle therefore move its pointer.
bool ReadHandle(HANDLE file, Bytes* out) {
  LARGE_INTEGER size{};
  // The upper limit keeps the later casts of sizes to DWORD from losing bits.
  if (!GetFileSizeEx(file, &size) || size.QuadPart < 0 || size.QuadPart > 0x7FFFFFFF) return false;
  // INVALID_SET_FILE_POINTER can also be a legitimate position, so the last error has to confirm
  // the failure.
  if (SetFilePointer(file, 0, nullptr, 0) == INVALID_SET_FILE_POINTER && GetLastError() != NO_ERROR) return false;
  out->assign(static_cast<std::size_t>(size.QuadPart), 0);
  std::size_t done = 0;
  while (done < out->size()) {
    DWORD read = 0;
    if (!ReadFile(file, out->data() + done, static_cast<DWORD>(out->size() - done), &read, nullptr)) return false;
    // The file may end earlier than its reported size. If 100 bytes were announced and the reads
    // stop at 60, the resize below cuts the buffer to 60 instead of leaving 40 zero bytes at the
    // end.
    if (read == 0) break;
    done += read;
  }
  out->resize(done);
  return true;
}

bool ReadPath(const std::u16string& path, Bytes* out) {
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  const bool ok = ReadHandle(file, out);
  CloseHandle(file);
  return ok;
}

// Builds a context that owns its encoded bytes, so it does not depend on the message or store it
// came from. The caller releases it through CertFreeCertificateContext. The store is just noted in
// hCertStore and is not kept alive by it.
PCCERT_CONTEXT NewCertContext(ac::X509Ptr cert, HCERTSTORE store) {
  auto c = std::make_unique<SimCertContext>();
  // The byte vectors are filled first, because the blobs below take their data pointers. The
  // certificate is moved into the object after the last use of cert.
  c->der = ac::CertificateDer(cert.get());
  c->serial = ac::SerialLittleEndian(cert.get());
  c->issuer = ac::IssuerDer(cert.get());
  c->subject = ac::SubjectDer(cert.get());
  c->x509 = std::move(cert);
  c->info.dwVersion = 2;
  c->info.SerialNumber = {static_cast<DWORD>(c->serial.size()), c->serial.data()};
  c->info.Issuer = {static_cast<DWORD>(c->issuer.size()), c->issuer.data()};
  c->info.Subject = {static_cast<DWORD>(c->subject.size()), c->subject.data()};
  c->dwCertEncodingType = X509_ASN_ENCODING;
  c->pbCertEncoded = c->der.data();
  c->cbCertEncoded = static_cast<DWORD>(c->der.size());
  c->pCertInfo = &c->info;
  c->hCertStore = store;
  return g_certs.Add(std::move(c));
}

bool BlobEquals(const CRYPT_DATA_BLOB& blob, const Bytes& bytes) {
  // The size test comes first so that memcmp never reads past the shorter buffer, and empty values
  // are equal without looking at pbData, which may then be null.
  return blob.cbData == bytes.size() && (bytes.empty() || std::memcmp(blob.pbData, bytes.data(), bytes.size()) == 0);
}

// Gives two digits a byte, high half first: 0x3F becomes "3f". The catalog search compares this
// text exactly, so the case matters.
std::string LowerHex(const Bytes& bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  for (std::uint8_t b : bytes) {
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 0xF]);
  }
  return out;
}

class TrustPart;
// Declared early because SimTrust reads its settings from TrustPart, while TrustPart holds a
// SimTrust by value and needs the full class. The SimTrust methods that use PartOf are defined
// after TrustPart for the same reason.
TrustPart& PartOf(Machine& machine);

// The simulation of the trust calls on one machine.
class SimTrust final : public Trust {
 public:
  explicit SimTrust(Machine& machine) : machine_(machine) {}

  BOOL ImageGetCertificateHeader(HANDLE file, DWORD index, WIN_CERTIFICATE* header) override {
    ac::CertificateEntry entry;
    Bytes image;
    if (header == nullptr) return Fail(ERROR_INVALID_PARAMETER);
    // Entry has already set the last error when it fails, so FALSE is returned without another
    // Fail. The header gets the entry's length, revision and type, but none of the certificate's
    // bytes.
    if (!Entry(file, index, &image, &entry)) return FALSE;
    header->dwLength = entry.length;
    header->wRevision = entry.revision;
    header->wCertificateType = entry.type;
    return TRUE;
  }

  BOOL ImageGetCertificateData(HANDLE file, DWORD index, WIN_CERTIFICATE* certificate, DWORD* length) override {
    ac::CertificateEntry entry;
    Bytes image;
    if (length == nullptr) return Fail(ERROR_INVALID_PARAMETER);
    if (!Entry(file, index, &image, &entry)) return FALSE;
    // Supports the usual two calls: the first, with a null buffer or a short length, reports the
    // needed size with ERROR_INSUFFICIENT_BUFFER, and the second passes a buffer of that size.
    if (certificate == nullptr || *length < entry.length) {
      *length = entry.length;
      return Fail(ERROR_INSUFFICIENT_BUFFER);
    }
    // The entry's position is an offset into the file image, which is why Entry hands the image
    // back along with the entry.
    std::memcpy(certificate, image.data() + entry.at, entry.length);
    *length = entry.length;
    return TRUE;
  }

  BOOL CryptVerifyMessageSignature(const CRYPT_VERIFY_MESSAGE_PARA* para, DWORD index, const BYTE* blob, DWORD size,
                                   BYTE* decoded, DWORD* decoded_size, PCCERT_CONTEXT* signer) override {
    // Cleared before any check, so that on every failure the caller finds null and not an old
    // pointer that it might free.
    if (signer) *signer = nullptr;
    // 20 bytes is the record's size on 32-bit Windows, which its callers pass.
    if (para == nullptr || para->cbSize < 20) return Fail(ERROR_INVALID_PARAMETER);
    // Returning the decoded content is not supported: a caller may pass null, or a null buffer
    // with a size of zero, and anything else is refused.
    if (decoded != nullptr || (decoded_size != nullptr && *decoded_size != 0)) return Fail(ERROR_INVALID_PARAMETER);
    ac::Pkcs7Ptr p7 = ac::ParseSignedData(blob, size);
    if (!p7) return Fail(CRYPT_E_NO_MATCH);
    ac::X509Ptr cert;
    if (!ac::VerifySignature(p7.get(), index, &cert)) return Fail(static_cast<DWORD>(TRUST_E_BAD_DIGEST));
    // The signer belongs to no store, hence the null. When the caller does not ask for the signer,
    // the certificate is released with the local pointer.
    if (signer) *signer = NewCertContext(std::move(cert), nullptr);
    return TRUE;
  }

  DWORD CertGetNameStringW(PCCERT_CONTEXT cert, DWORD type, DWORD /*flags*/, void* /*type_para*/, LPWSTR name,
                           DWORD size) override {
    SimCertContext* c = g_certs.Find(cert);
    std::u16string text;
    // An unknown context or another name type leaves the text empty. The call then returns 1, the
    // count for the terminator alone, which is how Windows reports that no name was found.
    if (c != nullptr && type == CERT_NAME_SIMPLE_DISPLAY_TYPE) text = ac::SimpleDisplayName(c->x509.get());
    if (name == nullptr || size == 0) return static_cast<DWORD>(text.size() + 1);
    // One place is kept for the terminator, which copy does not write. With a 10-character name
    // and size 5, four characters are copied and 5 is returned; with no buffer the answer is 11.
    const std::size_t n = std::min<std::size_t>(text.size(), size - 1);
    text.copy(name, n);
    name[n] = 0;
    return static_cast<DWORD>(n + 1);
  }

  BOOL CertFreeCertificateContext(PCCERT_CONTEXT cert) override {
    // The result is TRUE even when the pointer is not in the table, so a second release of the
    // same context does nothing.
    if (cert != nullptr) g_certs.Remove(cert);
    return TRUE;
  }

  LONG WinVerifyTrust(HWND /*window*/, const GUID* action, void* data) override;

  BOOL CryptCATAdminAcquireContext(HCATADMIN* admin, const GUID* /*subsystem*/, DWORD /*flags*/) override {
    if (admin == nullptr) return Fail(ERROR_INVALID_PARAMETER);
    *admin = g_admins.Add(std::make_unique<SimAdmin>());
    return TRUE;
  }

  BOOL CryptCATAdminCalcHashFromFileHandle(HANDLE file, DWORD* length, BYTE* hash, DWORD /*flags*/) override {
    if (length == nullptr) return Fail(ERROR_INVALID_PARAMETER);
    Bytes bytes;
    if (!ReadHandle(file, &bytes)) return FALSE;
    // SHA-1 gives 20 bytes. A caller that passes a length of 16 gets 20 back with
    // ERROR_INSUFFICIENT_BUFFER, and nothing is written to its hash buffer.
    const Bytes digest = ac::Sha1(bytes);
    if (hash == nullptr || *length < digest.size()) {
      *length = static_cast<DWORD>(digest.size());
      return Fail(ERROR_INSUFFICIENT_BUFFER);
    }
    std::memcpy(hash, digest.data(), digest.size());
    *length = static_cast<DWORD>(digest.size());
    return TRUE;
  }

  HCATINFO CryptCATAdminEnumCatalogFromHash(HCATADMIN admin, const BYTE* hash, DWORD length, DWORD /*flags*/,
                                            HCATINFO* previous) override;

  BOOL CryptCATCatalogInfoFromContext(HCATINFO catalog, CATALOG_INFO* info, DWORD /*flags*/) override {
    SimCatalog* c = g_catalogs.Find(catalog);
    // The caller must fill in cbStruct beforehand, and it has to match this build's CATALOG_INFO
    // exactly.
    if (c == nullptr || info == nullptr || info->cbStruct != sizeof(CATALOG_INFO)) return Fail(ERROR_INVALID_PARAMETER);
    // A path too long for the fixed array is cut to MAX_PATH - 1 characters so that the terminator
    // still fits.
    const std::size_t n = std::min<std::size_t>(c->path.size(), MAX_PATH - 1);
    c->path.copy(info->wszCatalogFile, n);
    info->wszCatalogFile[n] = 0;
    return TRUE;
  }

  BOOL CryptCATAdminReleaseCatalogContext(HCATADMIN /*admin*/, HCATINFO catalog, DWORD /*flags*/) override {
    // Unlike the calls that free certificates, stores and messages, this one reports an unknown or
    // already released catalog as an error.
    return g_catalogs.Remove(catalog) ? TRUE : Fail(ERROR_INVALID_PARAMETER);
  }

  BOOL CryptQueryObject(DWORD object_type, const void* object, DWORD content_flags, DWORD format_flags,
                        DWORD /*flags*/, DWORD* encoding, DWORD* content_type, DWORD* format_type,
                        HCERTSTORE* store, HCRYPTMSG* message, const void** context) override {
    if (object_type != CERT_QUERY_OBJECT_FILE || object == nullptr) return Fail(ERROR_INVALID_PARAMETER);
    // Both masks must include the one form handled here, a PKCS #7 signature in binary format.
    // Other bits may be set as well and are ignored.
    if ((content_flags & CERT_QUERY_CONTENT_FLAG_PKCS7_SIGNED_EMBED) == 0 ||
        (format_flags & CERT_QUERY_FORMAT_FLAG_BINARY) == 0) {
      return Fail(CRYPT_E_NO_MATCH);
    }
    Bytes bytes;
    if (!ReadPath(static_cast<const char16_t*>(object), &bytes)) return FALSE;
    ac::Pkcs7Ptr p7 = ac::EmbeddedSignature(bytes);
    // A file without an embedded signature may itself be a signed message, as a catalog is, so the
    // whole content is tried next.
    if (!p7) p7 = ac::ParseSignedData(bytes.data(), bytes.size());
    if (!p7) return Fail(CRYPT_E_NO_MATCH);
    if (encoding) *encoding = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;
    if (content_type) *content_type = CERT_QUERY_CONTENT_PKCS7_SIGNED_EMBED;
    if (format_type) *format_type = CERT_QUERY_FORMAT_BINARY;
    if (context) *context = nullptr;
    if (store) {
      auto s = std::make_unique<SimStore>();
      // The certificates must be taken out before the message branch below, which moves p7 away.
      // The store and message are separate objects, and the caller closes each of them.
      s->certs = ac::MessageCertificates(p7.get());
      *store = g_stores.Add(std::move(s));
    }
    if (message) {
      auto m = std::make_unique<SimMessage>();
      m->p7 = std::move(p7);
      *message = g_messages.Add(std::move(m));
    }
    return TRUE;
  }

  BOOL CryptMsgGetParam(HCRYPTMSG message, DWORD param, DWORD index, void* data, DWORD* size) override {
    SimMessage* m = g_messages.Find(message);
    if (m == nullptr || size == nullptr || param != CMSG_SIGNER_INFO_PARAM) return Fail(ERROR_INVALID_PARAMETER);
    Bytes issuer, serial;
    // The index selects the signer. One that cannot be found ends the call before the size is
    // written.
    if (!ac::SignerIssuerAndSerial(m->p7.get(), index, &issuer, &serial)) return Fail(CRYPT_E_NOT_FOUND);
    // The needed size covers the record and both blobs. With a 100-byte issuer and a 16-byte
    // serial number it is sizeof(CMSG_SIGNER_INFO) + 116. A null data pointer is a size query and
    // succeeds, while a short buffer fails with ERROR_MORE_DATA; both report this size.
    const DWORD needed = static_cast<DWORD>(sizeof(CMSG_SIGNER_INFO) + issuer.size() + serial.size());
    if (data == nullptr) {
      *size = needed;
      return TRUE;
    }
    if (*size < needed) {
      *size = needed;
      return Fail(ERROR_MORE_DATA);
    }
    // The blobs follow the record inside the caller's buffer, as Windows lays them out.
    auto* info = static_cast<CMSG_SIGNER_INFO*>(data);
    // The blobs in the record point into the caller's buffer: the issuer directly after the
    // record, then the serial number. The record is therefore valid as long as that buffer stays
    // where it is, and a bytewise copy elsewhere would still point here.
    BYTE* tail = static_cast<BYTE*>(data) + sizeof(CMSG_SIGNER_INFO);
    std::memcpy(tail, issuer.data(), issuer.size());
    std::memcpy(tail + issuer.size(), serial.data(), serial.size());
    info->dwVersion = 1;
    info->Issuer = {static_cast<DWORD>(issuer.size()), tail};
    info->SerialNumber = {static_cast<DWORD>(serial.size()), tail + issuer.size()};
    *size = needed;
    return TRUE;
  }

  PCCERT_CONTEXT CertFindCertificateInStore(HCERTSTORE store, DWORD /*encoding*/, DWORD /*find_flags*/,
                                            DWORD find_type, const void* para, PCCERT_CONTEXT previous) override {
    SimStore* s = g_stores.Find(store);
    // The previous context is released before the arguments are checked, so the caller has given
    // it up even when the call fails.
    if (previous != nullptr) CertFreeCertificateContext(previous);
    if (s == nullptr || para == nullptr || find_type != CERT_FIND_SUBJECT_CERT) {
      Fail(ERROR_INVALID_PARAMETER);
      return nullptr;
    }
    // The caller passes a CERT_INFO of which just the issuer and serial number are read. These are
    // the two fields CryptMsgGetParam fills in for a signer, so its result can be used to pick the
    // signer's certificate from the store.
    const auto* wanted = static_cast<const CERT_INFO*>(para);
    for (const ac::X509Ptr& cert : s->certs) {
      if (BlobEquals(wanted->Issuer, ac::IssuerDer(cert.get())) &&
          BlobEquals(wanted->SerialNumber, ac::SerialLittleEndian(cert.get()))) {
        // The new context holds its own certificate pointer, because the store keeps the one in
        // its list.
        return NewCertContext(ac::Reference(cert.get()), store);
      }
    }
    Fail(CRYPT_E_NOT_FOUND);
    return nullptr;
  }

  BOOL CertCloseStore(HCERTSTORE store, DWORD /*flags*/) override {
    // Contexts found in this store carry their own bytes and remain usable after it is closed.
    if (store != nullptr) g_stores.Remove(store);
    return TRUE;
  }
  BOOL CryptMsgClose(HCRYPTMSG message) override {
    if (message != nullptr) g_messages.Remove(message);
    return TRUE;
  }

  HANDLE CreateFileMappingW(HANDLE file, LPSECURITY_ATTRIBUTES /*attributes*/, DWORD protect, DWORD max_high,
                            DWORD max_low, LPCWSTR name) override {
    // An unnamed read-write mapping shares the file's bytes. Named mappings of either kind fall
    // through to the refusal below.
    if (protect == PAGE_READWRITE && name == nullptr) return CreateSharedMapping(file, max_high, max_low);
    if (protect != PAGE_READONLY || name != nullptr) {
      Fail(ERROR_INVALID_PARAMETER);
      return nullptr;
    }
    auto mapping = std::make_shared<SimMapping>();
    // The content is captured here, so later writes to the file do not show up in views of a
    // read-only mapping.
    if (!ReadHandle(file, &mapping->bytes)) return nullptr;
    const std::uint64_t wanted = (static_cast<std::uint64_t>(max_high) << 32) | max_low;
    if (mapping->bytes.empty()) {
      Fail(ERROR_FILE_INVALID);
      return nullptr;
    }
    if (wanted > mapping->bytes.size()) {
      // A read-only mapping cannot grow the file.
      Fail(ERROR_NOT_ENOUGH_MEMORY);
      return nullptr;
    }
    // A maximum of zero means the whole file. A smaller one trims the copy: for a 10000-byte file
    // and a maximum of 4096, views can reach the first 4096 bytes.
    if (wanted != 0) mapping->bytes.resize(static_cast<std::size_t>(wanted));
    return machine_.handles().Insert(std::move(mapping));
  }

  LPVOID MapViewOfFile(HANDLE mapping, DWORD access, DWORD offset_high, DWORD offset_low, SIZE_T bytes) override {
    std::shared_ptr<SimMapping> m = machine_.handles().GetAs<SimMapping>(mapping);
    if (!m) {
      Fail(ERROR_INVALID_HANDLE);
      return nullptr;
    }
    const std::uint64_t offset = (static_cast<std::uint64_t>(offset_high) << 32) | offset_low;
    if (m->file) return MapSharedView(*m, access, offset, bytes);
    // The offset is tested first so that the subtraction cannot wrap, and subtracting instead of
    // adding offset and bytes avoids overflow for huge requests.
    if (access != FILE_MAP_READ || offset >= m->bytes.size() || bytes > m->bytes.size() - offset) {
      Fail(ERROR_INVALID_PARAMETER);
      return nullptr;
    }
    // Zero bytes means up to the end: in a 100-byte mapping, offset 60 gives a view of 40 bytes.
    const std::size_t n = bytes == 0 ? m->bytes.size() - static_cast<std::size_t>(offset) : bytes;
    SimView view;
    // The view gets a copy of its own and so survives the closing of the mapping handle.
    view.copy = std::make_unique<Bytes>(m->bytes.begin() + static_cast<std::ptrdiff_t>(offset),
                                        m->bytes.begin() + static_cast<std::ptrdiff_t>(offset + n));
    // Moving the view into the table moves the unique_ptr and not the buffer, so this address
    // stays valid.
    void* address = view.copy->data();
    return Remember(std::move(view), address);
  }

  BOOL UnmapViewOfFile(LPCVOID view) override {
    // Declared before the lock so that the view's memory, or its share in the file, is released
    // after the mutex is free again.
    SimView doomed;
    std::lock_guard<std::mutex> lock(views_mu_);
    // The lookup needs the exact address that MapViewOfFile returned; a pointer into the middle of
    // a view is refused.
    auto it = views_.find(view);
    if (it == views_.end()) return Fail(ERROR_INVALID_ADDRESS);
    doomed = std::move(it->second);
    views_.erase(it);
    return TRUE;
  }

 private:
  static constexpr DWORD ERROR_INVALID_ADDRESS = 487;

  // Views are known by their address.
  void* Remember(SimView view, void* address) {
    std::lock_guard<std::mutex> lock(views_mu_);
    views_[address] = std::move(view);
    return address;
  }

  HANDLE CreateSharedMapping(HANDLE file, DWORD max_high, DWORD max_low) {
    std::shared_ptr<FileObject> f = machine_.handles().GetAs<FileObject>(file);
    if (!f) {
      Fail(ERROR_INVALID_HANDLE);
      return nullptr;
    }
    // Zero-byte I/O tells the handle's access without touching the file.
    std::uint8_t probe = 0;
    DWORD moved = 0;
    ULONGLONG size = 0;
    // A read-write mapping needs a handle with both kinds of access. The first step that fails
    // decides the error, since later ones are skipped once e is set.
    DWORD e = f->Read(&probe, 0, &moved);
    if (!e) e = f->Write(&probe, 0, &moved);
    if (!e) e = f->GetSize(&size);
    if (e) {
      Fail(e);
      return nullptr;
    }
    const ULONGLONG wanted = (static_cast<ULONGLONG>(max_high) << 32) | max_low;
    if (wanted == 0 && size == 0) {
      Fail(ERROR_FILE_INVALID);
      return nullptr;
    }
    // For a file of 0x3000 bytes, a maximum of 0x5000 grows the file to 0x5000, a maximum of
    // 0x1000 limits the mapping and leaves the file alone, and zero takes 0x3000.
    if (wanted > size) {
      // The mapping grows the file, leaving the handle's file pointer where it was.
      ULONGLONG position = 0;
      e = f->Seek(0, FILE_CURRENT, &position);
      if (!e) e = f->Seek(static_cast<LONGLONG>(wanted), FILE_BEGIN, nullptr);
      if (!e) e = f->SetEnd();
      // Runs even when growing failed, and its own result is ignored so that e still holds the
      // first error.
      f->Seek(static_cast<LONGLONG>(position), FILE_BEGIN, nullptr);
      if (e) {
        Fail(e);
        return nullptr;
      }
    }
    auto mapping = std::make_shared<SimMapping>();
    mapping->file = std::move(f);
    // The size is fixed now: growing the file later does not extend the range that views of this
    // mapping may cover.
    mapping->size = wanted == 0 ? size : wanted;
    return machine_.handles().Insert(std::move(mapping));
  }

  LPVOID MapSharedView(const SimMapping& m, DWORD access, ULONGLONG offset, SIZE_T bytes) {
    // Either access bit is enough, and the range is checked without overflow as in MapViewOfFile.
    if ((access & (FILE_MAP_WRITE | FILE_MAP_READ)) == 0 || offset >= m.size || bytes > m.size - offset) {
      Fail(ERROR_INVALID_PARAMETER);
      return nullptr;
    }
    // Offset 0x20000 passes, while 0x18000 lies halfway between two steps and is refused.
    if (offset % kAllocationGranularity != 0) {
      Fail(ERROR_MAPPED_ALIGNMENT);
      return nullptr;
    }
    SimView view;
    const SIZE_T n = bytes == 0 ? static_cast<SIZE_T>(m.size - offset) : bytes;
    if (DWORD e = m.file->MapShared(offset, n, &view.shared)) {
      Fail(e);
      return nullptr;
    }
    void* address = view.shared.get();
    return Remember(std::move(view), address);
  }

  // The shared first half of the two certificate calls: reads the file, parses it as a PE image
  // and picks the entry at the zero-based index. On a parse or index failure it sets the last
  // error itself.
  bool Entry(HANDLE file, DWORD index, Bytes* image, ac::CertificateEntry* entry) {
    if (!ReadHandle(file, image)) return false;
    ac::PeLayout layout;
    // Fail returns FALSE, and comparing it with 0 turns that into the bool false while still
    // recording the error.
    if (!ac::ParsePe(*image, &layout)) return Fail(ERROR_BAD_FORMAT_PE) != 0;
    const std::vector<ac::CertificateEntry> entries = ac::CertificateEntries(*image, layout);
    if (index >= entries.size()) return Fail(ERROR_NO_MORE_ITEMS) != 0;
    *entry = entries[index];
    return true;
  }
  static constexpr DWORD ERROR_BAD_FORMAT_PE = 11;

  std::vector<Bytes> Roots();

  Machine& machine_;
  std::mutex views_mu_;
  std::unordered_map<const void*, SimView> views_;
};

class TrustPart final : public MachinePart {
 public:
  explicit TrustPart(Machine& machine) : sim_(machine) {
    const nlohmann::json* section = machine.ProfileSection("trust");
    // Without a usable section the settings keep their defaults. Below, a value of the wrong JSON
    // type is skipped in the same way, so one bad root does not discard the others.
    if (section == nullptr || !section->is_object()) return;
    if (auto it = section->find("roots"); it != section->end() && it->is_array()) {
      for (const auto& r : *it) {
        if (r.is_string()) settings_.roots.push_back(path_text::ProfileText(r.get<std::string>(), "trust root"));
      }
    }
    if (auto it = section->find("catalog_folder"); it != section->end() && it->is_string()) {
      settings_.catalog_folder = path_text::ProfileText(it->get<std::string>(), "catalog folder");
    }
  }

  void SaveProfile(nlohmann::json& section) const override {
    // Works on a copy, so the mutex is not held while the text is converted. The keys written must
    // match the ones the constructor reads.
    const TrustSettings s = Settings();
    nlohmann::json roots = nlohmann::json::array();
    for (const auto& r : s.roots) roots.push_back(path_text::ProfileUtf8(r));
    section = {{"roots", roots}, {"catalog_folder", path_text::ProfileUtf8(s.catalog_folder)}};
  }

  // Returns a copy, so callers can read files at length without holding the lock or seeing a
  // change halfway through.
  TrustSettings Settings() const {
    std::lock_guard<std::mutex> lock(mu_);
    return settings_;
  }
  void SetSettings(const TrustSettings& s) {
    std::lock_guard<std::mutex> lock(mu_);
    settings_ = s;
  }
  void Record(VerifyTrustCall call) {
    std::lock_guard<std::mutex> lock(mu_);
    calls_.push_back(std::move(call));
  }
  std::vector<VerifyTrustCall> Calls() const {
    std::lock_guard<std::mutex> lock(mu_);
    return calls_;
  }
  void ClearCalls() {
    std::lock_guard<std::mutex> lock(mu_);
    calls_.clear();
  }
  Trust& Active() {
    // The acquire load pairs with the release store in SetOverride, so a thread that sees the new
    // pointer also sees the object's finished construction.
    Trust* o = override_.load(std::memory_order_acquire);
    return o ? *o : sim_;
  }
  // The pointer is not owned: the object must outlive its use here. Passing null brings the
  // simulation back.
  void SetOverride(Trust* t) { override_.store(t, std::memory_order_release); }

 private:
  mutable std::mutex mu_;
  TrustSettings settings_;
  std::vector<VerifyTrustCall> calls_;
  SimTrust sim_;
  std::atomic<Trust*> override_{nullptr};
};

TrustPart& PartOf(Machine& machine) { return machine.Part<TrustPart>("trust"); }

std::vector<Bytes> SimTrust::Roots() {
  std::vector<Bytes> roots;
  // Settings and root files are read afresh on each call, so a change takes effect at the next
  // check. A root that cannot be read is left out, and the chain is then judged against the rest.
  for (const std::u16string& path : PartOf(machine_).Settings().roots) {
    Bytes bytes;
    if (ReadPath(path, &bytes)) roots.push_back(std::move(bytes));
  }
  return roots;
}

LONG SimTrust::WinVerifyTrust(HWND /*window*/, const GUID* action, void* data) {
  VerifyTrustCall call{};
  LONG result = 0;
  const auto* wtd = static_cast<const WINTRUST_DATA*>(data);
  // What the caller passed is copied before any check, so that refused calls are recorded with
  // their arguments too. The flags and choices are recorded but do not influence the result.
  if (action != nullptr) call.action = *action;
  if (wtd != nullptr) {
    call.struct_size = wtd->cbStruct;
    call.ui_choice = wtd->dwUIChoice;
    call.revocation_checks = wtd->fdwRevocationChecks;
    call.union_choice = wtd->dwUnionChoice;
    call.provider_flags = wtd->dwProvFlags;
    call.state_action = wtd->dwStateAction;
    if (wtd->dwUnionChoice == WTD_CHOICE_FILE && wtd->pFile != nullptr && wtd->pFile->pcwszFilePath != nullptr) {
      call.path = wtd->pFile->pcwszFilePath;
    }
  }
  Bytes image;
  ac::PeLayout layout;
  ac::Pkcs7Ptr p7;
  Bytes content;
  bool indirect = false;
  ac::X509Ptr signer;
  // The order of the tests matters: each step uses what an earlier one produced, from path to
  // image, layout, message, and then content and signer. The first that fails sets the result, and
  // the later ones do not run.
  if (action == nullptr || std::memcmp(action, &WINTRUST_ACTION_GENERIC_VERIFY_V2, sizeof(GUID)) != 0) {
    result = TRUST_E_PROVIDER_UNKNOWN;
  } else if (wtd == nullptr || call.path.empty()) {
    result = static_cast<LONG>(0x80070057u);  // E_INVALIDARG
  } else if (!ReadPath(call.path, &image)) {
    result = CRYPT_E_FILE_ERROR;
  } else if (!ac::ParsePe(image, &layout)) {
    result = TRUST_E_SUBJECT_FORM_UNKNOWN;
  } else if (!(p7 = ac::EmbeddedSignature(image))) {
    result = TRUST_E_NOSIGNATURE;
  } else if (!ac::SignedContent(p7.get(), &content, &indirect) || !indirect ||
             !ac::VerifySignature(p7.get(), 0, &signer) || !ac::ImageDigestMatches(content, image, layout)) {
    result = TRUST_E_BAD_DIGEST;
  } else {
    // Reached with a verified signature and a matching digest, so what remains to decide is
    // whether the signer leads to one of the configured roots.
    result = ac::ChainToRoots(signer.get(), p7.get(), Roots());
  }
  call.result = result;
  // Every path through the function arrives here, so each call leaves one record, in the order in
  // which the calls finish.
  PartOf(machine_).Record(std::move(call));
  return result;
}

HCATINFO SimTrust::CryptCATAdminEnumCatalogFromHash(HCATADMIN admin, const BYTE* hash, DWORD length, DWORD /*flags*/,
                                                    HCATINFO* previous) {
  if (g_admins.Find(admin) == nullptr || hash == nullptr || length == 0) {
    Fail(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  if (previous != nullptr && *previous != nullptr) {
    // Only the first catalog is ever asked for.
    g_catalogs.Remove(*previous);
    *previous = nullptr;
  }
  const std::string wanted = LowerHex(Bytes(hash, hash + length));
  const std::u16string folder = PartOf(machine_).Settings().catalog_folder;
  // Loaded once before the loop, so all catalogs in one search are judged against the same roots.
  const std::vector<Bytes> roots = Roots();
  WIN32_FIND_DATAW found{};
  HANDLE find = FindFirstFileW((folder + u"\\*.cat").c_str(), &found);
  if (find != INVALID_HANDLE_VALUE) {
    do {
      const std::u16string path = folder + u"\\" + found.cFileName;
      Bytes bytes, content;
      bool indirect = false;
      ac::X509Ptr signer;
      // In this do-while loop, continue goes on to the FindNextFileW test, so an unreadable or
      // rejected catalog is passed over and the search moves to the next file.
      if (!ReadPath(path, &bytes)) continue;
      ac::Pkcs7Ptr p7 = ac::ParseSignedData(bytes.data(), bytes.size());
      // A catalog's content must be direct, the opposite of what WinVerifyTrust demands of an
      // image's signature. Its hashes are looked at after the signature and the chain to the roots
      // have both held.
      if (!p7 || !ac::SignedContent(p7.get(), &content, &indirect) || indirect ||
          !ac::VerifySignature(p7.get(), 0, &signer) || ac::ChainToRoots(signer.get(), p7.get(), roots) != 0) {
        continue;
      }
      // One member hash a line, lower-case hexadecimal.
      std::string text(content.begin(), content.end());
      std::size_t at = 0;
      while (at < text.size()) {
        std::size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(at, end - at);
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
        // The whole line must match: the hash bytes AB 12 give "ab12", which matches a line "ab12"
        // followed by a carriage return, but neither "AB12" nor "ab1234".
        if (line == wanted) {
          // The early return skips the FindClose after the loop, so the search handle is closed
          // here. The caller then owns the catalog context until it releases it or passes it back
          // as previous.
          FindClose(find);
          auto c = std::make_unique<SimCatalog>();
          c->path = path;
          return g_catalogs.Add(std::move(c));
        }
        at = end + 1;
      }
    } while (FindNextFileW(find, &found));
    FindClose(find);
  }
  // Set after the search is closed, so that the caller sees this error and not one left by the
  // file calls.
  Fail(ERROR_NOT_FOUND);
  return nullptr;
}

}  // namespace

TrustSettings GetTrustSettings(Machine& machine) { return PartOf(machine).Settings(); }
void SetTrustSettings(Machine& machine, const TrustSettings& settings) { PartOf(machine).SetSettings(settings); }
std::vector<VerifyTrustCall> VerifyTrustCalls(Machine& machine) { return PartOf(machine).Calls(); }
void ClearVerifyTrustCalls(Machine& machine) { PartOf(machine).ClearCalls(); }
Trust& MachineTrust(Machine& machine) { return PartOf(machine).Active(); }
void SetTrustOverride(Machine& machine, Trust* trust) { PartOf(machine).SetOverride(trust); }

namespace {
// Looked up anew for each Win32-named call below, so a change of current machine or override
// applies from the next call. A handle should go back to the same Trust that issued it.
Trust& Current() { return MachineTrust(CurrentMachine()); }
}  // namespace

BOOL ImageGetCertificateHeader(HANDLE f, DWORD i, WIN_CERTIFICATE* h) { return Current().ImageGetCertificateHeader(f, i, h); }
BOOL ImageGetCertificateData(HANDLE f, DWORD i, WIN_CERTIFICATE* c, DWORD* n) {
  return Current().ImageGetCertificateData(f, i, c, n);
}
BOOL CryptVerifyMessageSignature(const CRYPT_VERIFY_MESSAGE_PARA* p, DWORD i, const BYTE* b, DWORD n, BYTE* d,
                                 DWORD* dn, PCCERT_CONTEXT* s) {
  return Current().CryptVerifyMessageSignature(p, i, b, n, d, dn, s);
}
DWORD CertGetNameStringW(PCCERT_CONTEXT c, DWORD t, DWORD f, void* tp, LPWSTR n, DWORD s) {
  return Current().CertGetNameStringW(c, t, f, tp, n, s);
}
BOOL CertFreeCertificateContext(PCCERT_CONTEXT c) { return Current().CertFreeCertificateContext(c); }
LONG WinVerifyTrust(HWND w, const GUID* a, void* d) { return Current().WinVerifyTrust(w, a, d); }
BOOL CryptCATAdminAcquireContext(HCATADMIN* a, const GUID* s, DWORD f) { return Current().CryptCATAdminAcquireContext(a, s, f); }
BOOL CryptCATAdminCalcHashFromFileHandle(HANDLE f, DWORD* n, BYTE* h, DWORD fl) {
  return Current().CryptCATAdminCalcHashFromFileHandle(f, n, h, fl);
}
HCATINFO CryptCATAdminEnumCatalogFromHash(HCATADMIN a, const BYTE* h, DWORD n, DWORD f, HCATINFO* p) {
  return Current().CryptCATAdminEnumCatalogFromHash(a, h, n, f, p);
}
BOOL CryptCATCatalogInfoFromContext(HCATINFO c, CATALOG_INFO* i, DWORD f) {
  return Current().CryptCATCatalogInfoFromContext(c, i, f);
}
BOOL CryptCATAdminReleaseCatalogContext(HCATADMIN a, HCATINFO c, DWORD f) {
  return Current().CryptCATAdminReleaseCatalogContext(a, c, f);
}
BOOL CryptQueryObject(DWORD ot, const void* o, DWORD cf, DWORD ff, DWORD f, DWORD* e, DWORD* ct, DWORD* ft,
                      HCERTSTORE* s, HCRYPTMSG* m, const void** c) {
  return Current().CryptQueryObject(ot, o, cf, ff, f, e, ct, ft, s, m, c);
}
BOOL CryptMsgGetParam(HCRYPTMSG m, DWORD p, DWORD i, void* d, DWORD* n) { return Current().CryptMsgGetParam(m, p, i, d, n); }
PCCERT_CONTEXT CertFindCertificateInStore(HCERTSTORE s, DWORD e, DWORD ff, DWORD ft, const void* p, PCCERT_CONTEXT pr) {
  return Current().CertFindCertificateInStore(s, e, ff, ft, p, pr);
}
BOOL CertCloseStore(HCERTSTORE s, DWORD f) { return Current().CertCloseStore(s, f); }
BOOL CryptMsgClose(HCRYPTMSG m) { return Current().CryptMsgClose(m); }
HANDLE CreateFileMappingW(HANDLE f, LPSECURITY_ATTRIBUTES a, DWORD p, DWORD h, DWORD l, LPCWSTR n) {
  return Current().CreateFileMappingW(f, a, p, h, l, n);
}
LPVOID MapViewOfFile(HANDLE m, DWORD a, DWORD h, DWORD l, SIZE_T b) { return Current().MapViewOfFile(m, a, h, l, b); }
BOOL UnmapViewOfFile(LPCVOID v) { return Current().UnmapViewOfFile(v); }

void* LocalAlloc(UINT flags, SIZE_T bytes) {
  // malloc may return null for zero bytes, which a caller would take for a lack of memory, so at
  // least one byte is requested.
  void* p = std::malloc(bytes == 0 ? 1 : bytes);
  if (p != nullptr && (flags & LMEM_ZEROINIT) != 0) std::memset(p, 0, bytes);
  return p;
}
// Pairs with LocalAlloc above, both using the C heap, and accepts null. Returning null is how
// LocalFree reports success.
void* LocalFree(void* memory) {
  std::free(memory);
  return nullptr;
}

}  // namespace win
