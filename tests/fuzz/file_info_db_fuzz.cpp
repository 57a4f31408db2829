// "FileInfo.db" opened from arbitrary file bytes, then read, written, reopened and deleted from.
// The first byte picks the file: with bit 7 set the rest is the whole file as it stands (cut or
// grown by the open); otherwise a blank file whose first entries and slots the rest fills (a
// byte of entry count, that many 12-byte entries, then their 512-byte slots in order), with each
// non-zero key (top bit clear) turned into the key of one of eight known paths, so that reads
// find the entries the input made.
// A read answers only what fits the caller's buffer, terminated; a string stored is read back
// as it was stored, before and after the file is closed and opened again; a removed entry is
// found no more.
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "engine/feature_switches.h"
#include "platform/libs/tessel/path_helper.h"
#include "platform/win/files.h"
#include "scan/file_info_db.h"
#include "scan/file_info_entry.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

using namespace file_info;

constexpr int kPaths = 8;

std::u16string PathOf(int i) { return u"C:\\Program Files\\Acme\\tool" + std::u16string(1, u'0' + i) + u".exe"; }

// The database file's host path, its folder made on the target's machine.
const std::filesystem::path& DbFile() {
  static const std::filesystem::path file = [] {
    fuzz::TargetMachine();
    const std::u16string folder = std::u16string(fshelper::PathHelper::GetAppDataFolder()) + u"Varnholt";
    for (std::size_t cut = folder.find(u'\\', 3); cut != std::u16string::npos; cut = folder.find(u'\\', cut + 1)) {
      win::CreateDirectoryW(folder.substr(0, cut).c_str(), nullptr);
    }
    win::CreateDirectoryW(folder.c_str(), nullptr);
    return win::HostPathOf(folder + u"\\FileInfo.db").value();
  }();
  return file;
}

std::vector<std::uint8_t> FileBytes(const std::uint8_t* data, std::size_t size) {
  if (data[0] & 0x80) return std::vector<std::uint8_t>(data + 1, data + size);
  std::vector<std::uint8_t> file(kFileBytes, 0);
  std::size_t at = 1;
  const std::size_t count = at < size ? data[at++] : 0;
  for (std::size_t i = 0; i < count && at + kEntryBytes <= size; ++i, at += kEntryBytes) {
    std::uint8_t* entry = file.data() + i * kEntryBytes;
    std::copy(data + at, data + at + kEntryBytes, entry);
    FileInfoDbEntry e = DecodeEntry(entry);
    if (e.key != 0 && (e.key & 0x80000000u) == 0) e.key = KeyOf(PathOf(static_cast<int>(e.key % kPaths)));
    EncodeEntry(e, entry);
  }
  for (std::size_t i = 0; i < count && at < size; ++i, at += kSlotBytes) {
    const std::size_t n = std::min<std::size_t>(kSlotBytes, size - at);
    std::copy(data + at, data + at + n, file.data() + SlotOffset(static_cast<std::uint32_t>(i)));
  }
  return file;
}

struct Stored {
  std::u16string signer;
  bool has_signer = false;
  VersionMap version;
  bool has_version = false;
};

// Reads path i and checks what the reads answer; `expect` holds what this run stored.
void ReadBack(FileInfoDb& db, int i, const Stored& expect) {
  char16_t buffer[kSlotUnits + 2];
  for (std::uint32_t size : {std::uint32_t{8}, std::uint32_t{kSlotUnits + 1}}) {
    constexpr char16_t kUnwritten = u'\xFFFF';
    std::fill(std::begin(buffer), std::end(buffer), kUnwritten);
    if (db.ReadSignerName(PathOf(i), buffer, size)) {
      const std::u16string_view within(buffer, size);
      // A name is written with its terminator inside the buffer; a stored empty name leaves the
      // buffer as it was.
      fuzz::Check(buffer[size] == kUnwritten, "a signer name past its buffer");
      fuzz::Check(within.find(u'\0') != std::u16string_view::npos ||
                      within.find_first_not_of(kUnwritten) == std::u16string_view::npos,
                  "a signer name without its terminator");
      if (expect.has_signer && size > expect.signer.size()) {
        fuzz::Check(std::u16string(buffer) == expect.signer, "a stored signer name reads back otherwise");
      }
    } else {
      fuzz::Check(!expect.has_signer || size <= expect.signer.size(), "a stored signer name is not found");
    }
  }
  VersionMap map;
  int no_version = -1;
  if (db.ReadVersionInfo(PathOf(i), &map, &no_version)) {
    for (const auto& [name, value] : map) fuzz::Check(!value.empty(), "an empty version value");
    if (expect.has_version) fuzz::Check(map == expect.version && no_version == 0, "stored versions read otherwise");
  } else {
    fuzz::Check(!expect.has_version, "stored versions are not found");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::filesystem::path& file = DbFile();
  {
    const std::vector<std::uint8_t> bytes = FileBytes(data, size);
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
  g_feature_switch_words[0].store(kFileInfoCacheSwitchBit);
  FileInfoDb db;
  fuzz::Check(db.Open() == 1, "the database does not open");
  Stored stored[kPaths];
  for (int i = 0; i < kPaths; ++i) ReadBack(db, i, Stored());

  // Each path gets a signer name and a version text of its own, where the file leaves room.
  for (int i = 0; i < kPaths; ++i) {
    const std::u16string signer = u"Signer " + std::u16string(static_cast<std::size_t>(i) * 30, u'x');
    if (db.WriteSignerName(PathOf(i), signer.c_str())) stored[i].signer = signer, stored[i].has_signer = true;
    const VersionMap version = {{u"ProductName", u"Tool " + std::u16string(1, u'0' + i)}};
    if (db.WriteVersionInfo(PathOf(i), version, 0)) stored[i].version = version, stored[i].has_version = true;
  }
  for (int i = 0; i < kPaths; ++i) ReadBack(db, i, stored[i]);
  db.Close();
  fuzz::Check(db.Open() == 1, "the database does not open again");
  for (int i = 0; i < kPaths; ++i) ReadBack(db, i, stored[i]);

  std::u16string path = PathOf(0);
  const bool had = stored[0].has_signer || stored[0].has_version;
  fuzz::Check(db.DeleteRecord(path.data()) == 1 || !had, "a stored entry cannot be removed");
  char16_t buffer[kSlotUnits + 1];
  VersionMap map;
  int no_version = 0;
  fuzz::Check(!db.ReadSignerName(PathOf(0), buffer, kSlotUnits + 1) && !db.ReadVersionInfo(PathOf(0), &map, &no_version),
              "a removed entry is still found");
  db.Close();
  g_feature_switch_words[0].store(0);
  return 0;
}
