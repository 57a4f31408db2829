// The autorun examination on any registry data: the bytes read for a Run value or a service's
// ImagePath (the input after its first byte, at most the 2048 bytes the enumeration reads), and
// the same bytes as a registry event's value data for the handler of new autorun values. The
// first byte's bit 0 builds the system-folder patterns first, bit 1 marks the system 64-bit.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "engine/autorun_monitor.h"
#include "engine/bulwark.h"
#include "engine/hips_event.h"
#include "foundation/codec/driver_events.h"
#include "handlers/autorun_handler.h"
#include "tests/fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  win::Machine& machine = fuzz::TargetMachine();
  static CBulwark* engine = new CBulwark;  // no driver manager: nothing is sent anywhere
  if (size == 0) return 0;
  const std::uint8_t flags = data[0];
  ++data;
  --size;
  machine.os().is_64bit = (flags & 2) != 0;
  ResetAutorunStateForTesting();
  if (flags & 1) EnumAutorunFiles(engine);

  const std::uint32_t read = static_cast<std::uint32_t>(std::min<std::size_t>(size, kAutorunDataBytes));
  ExamineAutorunValue(data, read, nullptr);

  std::u16string text = AutorunDataText(data, read);
  fuzz::Check(text.size() * 2 <= read, "the data's text runs past what was read");
  const bool fitted = text.size() < kAutorunTextUnits;
  ExpandAutorunPath(&text);
  fuzz::Check(!fitted || text.size() < kAutorunTextUnits, "an expansion outgrew its buffer");
  IsAutorunFileExtension(text.c_str());

  DriverEventType2 record{};
  std::memcpy(record.value_data, data, std::min<std::size_t>(size, sizeof record.value_data));
  HipsEvent event;
  event.type = kEventRegistry;
  event.record = &record;
  int verdict = 0;
  engine->autorun_monitoring_ = 1;
  fuzz::Check(MonitorNewAutorunFile(nullptr, nullptr, engine, &event, &verdict, nullptr) == 0 && verdict == 0,
              "the autorun handler decided");
  return 0;
}
