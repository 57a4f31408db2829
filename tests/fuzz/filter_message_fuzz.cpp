// The filter library's messages (file, twin file, registry, process and process-access) as the
// file-filter client reads them on the library's thread, decided by an engine whose items cover
// every operation. The input is the message: its 40-byte header (zero-filled when shorter), then
// the field area. The library hands over a message whose field area is as long as its header says,
// so a shorter input is zero-filled to that length (as far as the library's 128 KiB buffer
// goes); the buffer is exactly that long, so that any read past the message is caught.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "drivers/check_work_thread.h"
#include "drivers/file_filter.h"
#include "foundation/codec/rkksp_request.h"
#include "tests/fuzz/deciding_engine.h"

namespace {

constexpr std::size_t kHeader = 40;
constexpr std::size_t kLibraryBuffer = 0x20000;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<std::uint8_t> message(data, data + size);
  if (message.size() < kHeader) message.resize(kHeader, 0);
  const std::size_t declared = rkksp::LoadU32(message.data() + 4);
  if (declared <= kLibraryBuffer - kHeader && message.size() < kHeader + declared) message.resize(kHeader + declared, 0);
  // The copy's own storage, of exactly the message's size.
  message.shrink_to_fit();

  fuzz::DecidingEngine decider;
  // The watchdog brackets each message; it is never started, so it never answers one itself.
  static CCheckWorkThread watchdog;
  FileFilterSettings settings;
  settings.watchdog = &watchdog;
  CFileFilter* filter = new CFileFilter(2, settings);
  filter->SetEventSink(decider.engine(), nullptr);

  // The library's result record of the message, which the decision may fill.
  std::vector<std::uint8_t> result(4096, 0);
  void* out = result.data();
  CFileFilter::OnFilterMessage(message.data(), filter, &out);
  // A process-creation message hands the library a value of its own, which it frees.
  if (out != result.data()) std::free(out);
  filter->Release();
  return 0;
}
