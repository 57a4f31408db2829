// The trust calls' own contracts: the certificate-entry buffer protocol, the signer-information
// sizes, stale handles refused, and the read-only file mapping.
#include "platform/win/trust.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <vector>

#include "platform/win/files.h"
#include "platform/win/files_test_support.h"
#include "platform/win/handles.h"
#include "platform/win/last_error.h"
#include "platform/win/machine.h"

namespace {

// Reads the whole file as raw bytes. A file that cannot be opened gives an empty vector instead of
// an error, so a missing fixture first shows up in a test's own assertions.
std::vector<std::uint8_t> Fixture(const char* name) {
  std::ifstream in(std::string(BULWARK_FIXTURES_DIR) + "/" + name, std::ios::binary);
  return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void Put(const std::u16string& path, const std::vector<std::uint8_t>& bytes) {
  win_testing::WriteMachineFile(path, bytes);
}

// Opens an existing file for reading and shares it with other readers only. Failure comes back as
// INVALID_HANDLE_VALUE, not null, which the read-write mapping test relies on.
win::HANDLE Open(const std::u16string& path) {
  return win::CreateFileW(path.c_str(), win::GENERIC_READ, win::FILE_SHARE_READ, nullptr, win::OPEN_EXISTING, 0,
                          nullptr);
}

TEST(Trust, CertificateEntriesComeWholeIntoABufferLargeEnough) {
  win::ScopedMachine machine;
  Put(u"C:\\signed.exe", Fixture("signed32.exe"));
  Put(u"C:\\plain.exe", Fixture("unsigned32.exe"));
  win::HANDLE file = Open(u"C:\\signed.exe");
  win::WIN_CERTIFICATE header{};
  ASSERT_TRUE(win::ImageGetCertificateHeader(file, 0, &header));
  EXPECT_GT(header.dwLength, 8u);
  EXPECT_EQ(header.wCertificateType, win::WIN_CERT_TYPE_PKCS_SIGNED_DATA);
  // The fixture carries a single entry, so index 1 is the first one past the end.
  EXPECT_FALSE(win::ImageGetCertificateHeader(file, 1, &header));
  EXPECT_EQ(win::GetLastError(), win::ERROR_NO_MORE_ITEMS);
  // Elements of 64 bits keep the record's DWORD and WORD fields aligned, which a byte vector would
  // not promise. Dividing by 8 and adding 1 always leaves room: a length of 1500 gives 188
  // elements, or 1504 bytes.
  std::vector<std::uint64_t> storage(header.dwLength / 8 + 1);
  auto* entry = reinterpret_cast<win::WIN_CERTIFICATE*>(storage.data());
  // One byte short is the closest failing capacity. The refused call writes the needed length back
  // into `size`, and the retry below passes that same variable as its capacity.
  win::DWORD size = header.dwLength - 1;
  EXPECT_FALSE(win::ImageGetCertificateData(file, 0, entry, &size));
  EXPECT_EQ(win::GetLastError(), win::ERROR_INSUFFICIENT_BUFFER);
  EXPECT_EQ(size, header.dwLength);
  ASSERT_TRUE(win::ImageGetCertificateData(file, 0, entry, &size));
  EXPECT_EQ(entry->dwLength, header.dwLength);
  win::CloseHandle(file);
  win::HANDLE plain = Open(u"C:\\plain.exe");
  EXPECT_FALSE(win::ImageGetCertificateHeader(plain, 0, &header));
  win::CloseHandle(plain);
}

TEST(Trust, SignerInformationSizesAndStaleHandles) {
  win::ScopedMachine machine;
  Put(u"C:\\signed.exe", Fixture("signed32.exe"));
  win::HCERTSTORE store = nullptr;
  win::HCRYPTMSG message = nullptr;
  win::DWORD encoding = 0, content = 0, format = 0;
  // With CERT_QUERY_OBJECT_FILE the object argument is the path itself. The call hands out a store
  // and a message, and each is closed by its own call further down.
  ASSERT_TRUE(win::CryptQueryObject(win::CERT_QUERY_OBJECT_FILE, u"C:\\signed.exe",
                                    win::CERT_QUERY_CONTENT_FLAG_PKCS7_SIGNED_EMBED,
                                    win::CERT_QUERY_FORMAT_FLAG_BINARY, 0, &encoding, &content, &format, &store,
                                    &message, nullptr));
  win::DWORD size = 0;
  // A null buffer asks only for the size. It must exceed the bare record because the issuer and
  // serial number bytes are stored behind it.
  ASSERT_TRUE(win::CryptMsgGetParam(message, win::CMSG_SIGNER_INFO_PARAM, 0, nullptr, &size));
  EXPECT_GT(size, sizeof(win::CMSG_SIGNER_INFO));
  std::vector<std::uint64_t> buffer(size / 8 + 1);
  // A separate variable takes the short capacity, so the refused call cannot change `size`.
  win::DWORD short_size = size - 1;
  EXPECT_FALSE(win::CryptMsgGetParam(message, win::CMSG_SIGNER_INFO_PARAM, 0, buffer.data(), &short_size));
  EXPECT_EQ(win::GetLastError(), win::ERROR_MORE_DATA);
  // The image has one signer, so index 1 fails even when only the size is asked for.
  EXPECT_FALSE(win::CryptMsgGetParam(message, win::CMSG_SIGNER_INFO_PARAM, 1, nullptr, &size));
  ASSERT_TRUE(win::CryptMsgClose(message));
  // A closed message is refused, not read.
  EXPECT_FALSE(win::CryptMsgGetParam(message, win::CMSG_SIGNER_INFO_PARAM, 0, nullptr, &size));
  win::CertCloseStore(store, 0);
  // CertCloseStore takes the handle by value and cannot clear it, so `store` still holds the old
  // value here and the lookup has to refuse it.
  EXPECT_EQ(win::CertFindCertificateInStore(store, 0, 0, win::CERT_FIND_SUBJECT_CERT, buffer.data(), nullptr),
            nullptr);
  win::CATALOG_INFO info{};
  info.cbStruct = sizeof(info);
  // The address of a local is a non-null value that no catalog search handed out, so it must be
  // refused as a catalog handle.
  EXPECT_FALSE(win::CryptCATCatalogInfoFromContext(reinterpret_cast<win::HCATINFO>(&info), &info, 0));
}

TEST(Trust, MappingsAreReadOnlyCopiesAndAnEmptyFileCannotBeMapped) {
  win::ScopedMachine machine;
  Put(u"C:\\data.bin", {1, 2, 3, 4, 5});
  Put(u"C:\\empty.bin", {});
  win::HANDLE file = Open(u"C:\\data.bin");
  // A read-only mapping cannot grow its file: asking for 6 bytes of a 5-byte file fails, while a
  // size of 0 below takes the file's own length.
  EXPECT_EQ(win::CreateFileMappingW(file, nullptr, win::PAGE_READONLY, 0, 6, nullptr), nullptr);
  win::HANDLE mapping = win::CreateFileMappingW(file, nullptr, win::PAGE_READONLY, 0, 0, nullptr);
  ASSERT_NE(mapping, nullptr);
  EXPECT_EQ(win::MapViewOfFile(mapping, win::FILE_MAP_READ, 0, 5, 0), nullptr);  // offset at the end
  EXPECT_EQ(win::MapViewOfFile(mapping, win::FILE_MAP_READ, 0, 1, 5), nullptr);  // beyond the end
  // Offset 1 with 3 bytes covers the values 2, 3 and 4. The 64 KiB offset rule of read-write
  // mappings does not apply to this read-only copy.
  const auto* view = static_cast<const std::uint8_t*>(win::MapViewOfFile(mapping, win::FILE_MAP_READ, 0, 1, 3));
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(view[0], 2);
  EXPECT_EQ(view[2], 4);
  EXPECT_TRUE(win::UnmapViewOfFile(view));
  // The first call ended the view, so the same address no longer names one.
  EXPECT_FALSE(win::UnmapViewOfFile(view));
  EXPECT_TRUE(win::CloseHandle(mapping));
  win::CloseHandle(file);
  win::HANDLE empty = Open(u"C:\\empty.bin");
  EXPECT_EQ(win::CreateFileMappingW(empty, nullptr, win::PAGE_READONLY, 0, 0, nullptr), nullptr);
  EXPECT_EQ(win::GetLastError(), win::ERROR_FILE_INVALID);
  win::CloseHandle(empty);
}

// A read-write mapping is the file's own bytes: it grows a short file, its view writes reach the
// file (also after the mapping and the file handle are closed), and the file's own I/O shows
// through the view.
TEST(Trust, ReadWriteMappingsShareTheFilesBytes) {
  win::ScopedMachine machine;
  Put(u"C:\\index.bin", {1, 2, 3});
  win::HANDLE file = win::CreateFileW(u"C:\\index.bin", win::GENERIC_READ | win::GENERIC_WRITE, 0, nullptr,
                                      win::OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(file, win::INVALID_HANDLE_VALUE);
  win::HANDLE read_only = Open(u"C:\\index.bin");
  EXPECT_EQ(read_only, win::INVALID_HANDLE_VALUE);  // no sharing
  // The position is moved off 0 for two later checks: growing the file must leave it at 2, and the
  // WriteFile below must land on the third byte.
  win::SetFilePointer(file, 2, nullptr, win::FILE_BEGIN);
  win::HANDLE mapping = win::CreateFileMappingW(file, nullptr, win::PAGE_READWRITE, 0, 0x20000, nullptr);
  ASSERT_NE(mapping, nullptr);
  win::LARGE_INTEGER size{};
  ASSERT_TRUE(win::GetFileSizeEx(file, &size));
  EXPECT_EQ(size.QuadPart, 0x20000);  // grown with zero bytes
  // Moving by 0 from the current position changes nothing and returns where the pointer stands.
  EXPECT_EQ(win::SetFilePointer(file, 0, nullptr, win::FILE_CURRENT), 2u);  // the pointer stays

  // 0x1000 is 4096, not a multiple of 65536, so the offset is refused although it lies well inside
  // the mapping.
  EXPECT_EQ(win::MapViewOfFile(mapping, win::FILE_MAP_ALL_ACCESS, 0, 0x1000, 0), nullptr);
  EXPECT_EQ(win::GetLastError(), win::ERROR_MAPPED_ALIGNMENT);
  // One byte more than the mapping's 0x20000, from offset 0, is already too long.
  EXPECT_EQ(win::MapViewOfFile(mapping, win::FILE_MAP_ALL_ACCESS, 0, 0, 0x20001), nullptr);
  // Only the offset has to be a multiple of 64 KiB: this length is one and a half times that. The
  // last valid index is 0x17FFF.
  auto* view = static_cast<std::uint8_t*>(win::MapViewOfFile(mapping, win::FILE_MAP_ALL_ACCESS, 0, 0, 0x18000));
  ASSERT_NE(view, nullptr);
  // The mapping handle is closed before the view is first touched, so each access below shows that
  // the view does not depend on it.
  EXPECT_TRUE(win::CloseHandle(mapping));
  EXPECT_EQ(view[0], 1);
  EXPECT_EQ(view[3], 0);
  const std::uint8_t nine = 9;
  win::DWORD done = 0;
  ASSERT_TRUE(win::WriteFile(file, &nine, 1, &done, nullptr));  // at offset 2
  EXPECT_EQ(view[2], 9);
  view[0] = 7;
  // The view's last byte lies far beyond the file's first 3 bytes, so this write reaches the part
  // that the mapping added.
  view[0x17FFF] = 8;
  EXPECT_TRUE(win::CloseHandle(file));
  view[1] = 6;  // the view outlives the handles
  EXPECT_TRUE(win::UnmapViewOfFile(view));
  EXPECT_FALSE(win::UnmapViewOfFile(view));

  // This open succeeds where the earlier one failed, because the handle that shared nothing is now
  // closed. Reading through a new handle shows that the writes reached the file and not just the
  // view.
  win::HANDLE again = Open(u"C:\\index.bin");
  std::vector<std::uint8_t> bytes(0x20000);
  ASSERT_TRUE(win::ReadFile(again, bytes.data(), static_cast<win::DWORD>(bytes.size()), &done, nullptr));
  EXPECT_EQ(done, 0x20000u);
  EXPECT_EQ(bytes[0], 7);
  EXPECT_EQ(bytes[1], 6);
  EXPECT_EQ(bytes[2], 9);
  EXPECT_EQ(bytes[0x17FFF], 8);
  // A read-only handle cannot back a read-write mapping.
  EXPECT_EQ(win::CreateFileMappingW(again, nullptr, win::PAGE_READWRITE, 0, 0, nullptr), nullptr);
  EXPECT_EQ(win::GetLastError(), win::ERROR_ACCESS_DENIED);
  win::CloseHandle(again);
}

}  // namespace
