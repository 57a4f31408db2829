#include "foundation/sys/process_params_reader.h"

#include "foundation/sys/process_query_setup.h"
#include "platform/libs/tessel/file_cmd_helper.h"
#include "platform/win/handles.h"
#include "platform/win/last_error.h"
#include "platform/win/processes.h"

namespace {

// How much of the PEB each road reads, and where the block's address lies in it.
constexpr std::size_t kPeb32Bytes = 472;
constexpr std::size_t kPeb64Bytes = 200;
constexpr std::size_t kPeb32Params = 0x10;
constexpr std::size_t kPeb64Params = 0x20;

// The UNICODE_STRINGs of the block: command line, window title, current folder (its DosPath).
constexpr std::size_t kCommandLine32 = 0x40, kCommandLine64 = 0x70;
constexpr std::size_t kWindowTitle32 = 0x70, kWindowTitle64 = 0xB0;
constexpr std::size_t kCurrentDirectory32 = 0x24, kCurrentDirectory64 = 0x38;

void Store(std::uint8_t* bytes, std::uint64_t value, std::size_t width) {
  for (std::size_t i = 0; i < width; ++i) bytes[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

// Adds the block's address to a string's buffer field that holds an offset from the block.
void Rebase(std::uint8_t* block, std::size_t string_offset, std::size_t pointer_width, std::uint64_t block_address) {
  std::uint8_t* field = block + string_offset + pointer_width;
  const std::uint64_t address = LoadLittleEndian(field, pointer_width);
  if (address < block_address) {
    const std::uint64_t mask = pointer_width == 8 ? ~std::uint64_t{0} : 0xFFFFFFFFu;
    Store(field, (address + block_address) & mask, pointer_width);
  }
}

}  // namespace

ProcessParamsReader::~ProcessParamsReader() { Close(); }

void ProcessParamsReader::Close() {
  if (process_ != nullptr) win::CloseHandle(process_);
  process_ = nullptr;
  block32_.reset();
  block64_.reset();
}

int ProcessParamsReader::Open(std::uint32_t process_id) {
  Close();
  const ProcessQuerySetup::Facts& facts = ProcessQueryFacts();
  if (!facts.usable) return 0;
  KVFileCmdHelper::KVEnableDebugPrivilege(1);
  const win::HANDLE process = win::OpenProcess(win::PROCESS_QUERY_INFORMATION | win::PROCESS_VM_READ, win::FALSE,
                                               process_id);
  KVFileCmdHelper::KVEnableDebugPrivilege(0);
  if (process == nullptr) return 0;
  process_ = process;

  std::uint64_t peb = 0;
  if (!QueryBasicInformation(facts, process_, &peb, nullptr)) {
    Close();
    return 0;
  }
  const std::size_t width = facts.wow64 ? 8 : 4;
  std::array<std::uint8_t, kPeb32Bytes> peb_copy{};
  const std::size_t peb_bytes = facts.wow64 ? kPeb64Bytes : kPeb32Bytes;
  if (!ReadOtherProcess(facts, process_, peb, peb_copy.data(), peb_bytes)) {
    Close();
    return 0;
  }
  const std::uint64_t block = LoadLittleEndian(peb_copy.data() + (facts.wow64 ? kPeb64Params : kPeb32Params), width);
  if (facts.wow64) {
    auto copy = std::make_unique<std::array<std::uint8_t, 240>>();
    if (!ReadOtherProcess(facts, process_, block, copy->data(), copy->size())) {
      Close();
      return 0;
    }
    for (std::size_t s : {kCommandLine64, kWindowTitle64, kCurrentDirectory64}) Rebase(copy->data(), s, 8, block);
    block64_ = std::move(copy);
  } else {
    auto copy = std::make_unique<std::array<std::uint8_t, 144>>();
    if (!ReadOtherProcess(facts, process_, block, copy->data(), copy->size())) {
      Close();
      return 0;
    }
    for (std::size_t s : {kCommandLine32, kWindowTitle32, kCurrentDirectory32}) Rebase(copy->data(), s, 4, block);
    block32_ = std::move(copy);
  }
  return 1;
}

int ProcessParamsReader::ReadText(std::size_t offset32, std::size_t offset64, char16_t* buffer,
                                  std::uint32_t* bytes) {
  if (buffer == nullptr || bytes == nullptr || process_ == nullptr) return 0;
  std::uint64_t length = 0;
  std::uint64_t address = 0;
  if (block64_) {
    length = LoadLittleEndian(block64_->data() + offset64, 2);
    address = LoadLittleEndian(block64_->data() + offset64 + 8, 8);
  } else if (block32_) {
    length = LoadLittleEndian(block32_->data() + offset32, 2);
    address = LoadLittleEndian(block32_->data() + offset32 + 4, 4);
  } else {
    return 0;
  }
  // The buffer holds 520 bytes: 518 and the terminator. An odd length would leave half a unit
  // before the terminator.
  if (length > kMaxTextBytes || length % 2 != 0) return 0;
  if (length > 0 && !ReadOtherProcess(ProcessQueryFacts(), process_, address, buffer, length)) return 0;
  buffer[length / 2] = 0;
  *bytes = static_cast<std::uint32_t>(length);
  return 1;
}

int ProcessParamsReader::GetCommandLine(char16_t* buffer, std::uint32_t* bytes) {
  return ReadText(kCommandLine32, kCommandLine64, buffer, bytes);
}
int ProcessParamsReader::GetWindowTitle(char16_t* buffer, std::uint32_t* bytes) {
  return ReadText(kWindowTitle32, kWindowTitle64, buffer, bytes);
}
int ProcessParamsReader::GetCurrentDirectory(char16_t* buffer, std::uint32_t* bytes) {
  return ReadText(kCurrentDirectory32, kCurrentDirectory64, buffer, bytes);
}
