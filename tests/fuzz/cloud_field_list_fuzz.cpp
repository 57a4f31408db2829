// The cloud field lists (CDataPackHelper) on any received bytes, both halves: the reader takes
// items as the packet readers do (while bytes are left, until the first failure), each a copy of
// the bytes it claims, never past the buffer; the writer, given the items read, writes exactly the
// bytes they were read from; and a text value that reads as UTF-16 writes back as UTF-8 that
// reads as the same text.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/codec/data_pack.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

bool HasLoneSurrogate(const std::u16string& text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char16_t c = text[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      return true;
    }
  }
  return false;
}

void CheckText(const DataPackTlv& item) {
  auto wide = CDataPackHelper::Utf8ToWideAlloc(item.value.get(), item.length);
  fuzz::Check((wide != nullptr) == (item.length != 0), "a text value without its conversion");
  if (!wide) return;
  const std::u16string text(wide.get());
  if (text.empty() || HasLoneSurrogate(text)) return;
  DataPackTlv again;
  fuzz::Check(CDataPackHelper::SetUtf8String(&again, text.c_str()) == 1, "a read text cannot be written");
  auto back = CDataPackHelper::Utf8ToWideAlloc(again.value.get(), again.length);
  fuzz::Check(back && text == back.get(), "a text does not read back as it was written");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The reader's own copy of exactly the received bytes.
  const std::vector<std::uint8_t> bytes(data, data + size);
  CDataPackHelper reader;
  reader.SetReadData(bytes.empty() ? nullptr : bytes.data(), bytes.size());
  CDataPackHelper writer;
  std::size_t good = 0;
  while (reader.read_offset() < reader.read_size()) {
    DataPackTlv item;
    const std::size_t at = reader.read_offset();
    if (reader.ReadTlv(&item) != 1) {
      fuzz::Check(reader.error(), "a failed read without the error flag");
      break;
    }
    fuzz::Check(reader.read_offset() == at + 4 + item.length && reader.read_offset() <= size, "an item past the buffer");
    fuzz::Check(item.length == 0 || std::memcmp(item.value.get(), bytes.data() + at + 4, item.length) == 0,
                "an item's value is not its bytes");
    CheckText(item);
    fuzz::Check(writer.AppendTlv(item) == 1, "an item read cannot be written");
    good = reader.read_offset();
  }
  fuzz::Check(reader.read_offset() <= size || reader.error(), "the reader left the buffer");
  fuzz::Check(writer.size() == good && (good == 0 || std::memcmp(writer.data(), bytes.data(), good) == 0),
              "the items read write back otherwise");
  return 0;
}
