// What the decision benchmarks share: the id range of one engine rule, one file write decided
// through DecideEvent, and the timed loop that decides a write of C:\Data\report.docx per
// iteration.
#pragma once

#include <benchmark/benchmark.h>

#include <climits>
#include <cstdint>
#include <vector>

#include "engine/bulwark.h"
#include "engine/hips_event.h"
#include "foundation/codec/driver_events.h"
#include "foundation/match/range_list.h"
#include "foundation/text/fixed_text.h"

namespace decision_bench {

// The access mask of the decided file operation (1: write).
inline constexpr std::uint32_t kWriteMask = 0x2;
// For DecideFileWrites: any verdict will do.
inline constexpr int kAnyVerdict = INT_MIN;

// A policy rule's bound ids: the one engine rule `id`.
inline std::vector<IdRange> OnlyItem(std::int32_t id) {
  return {{static_cast<std::uint32_t>(id), static_cast<std::uint32_t>(id)}};
}

// The verdict of one file-write event of `record` (its acting image and paths as they stand).
inline int DecideFileWrite(CBulwark* engine, DriverEventType3& record) {
  HipsEvent event;
  event.type = kEventFile;
  event.record = &record;
  int verdict = -1;
  DecideEvent(&event, record.image_path, engine, kClassFile, kWriteMask, record.file_path, record.second_path,
              &verdict, nullptr);
  return verdict;
}

// Decides, once per iteration, a write of C:\Data\report.docx by `subject` as process `pid`;
// stops the run with an error on a verdict other than `expected_verdict` (unless kAnyVerdict).
inline void DecideFileWrites(benchmark::State& state, CBulwark* engine, const char16_t* subject, std::uint32_t pid,
                             int expected_verdict = kAnyVerdict) {
  DriverEventType3 record{};
  KVStringUtils::CopyToFixed(record.image_path, subject);
  KVStringUtils::CopyToFixed(record.file_path, u"C:\\Data\\report.docx");
  record.process_id = pid;
  record.operation = 1;
  for (auto _ : state) {
    const int verdict = DecideFileWrite(engine, record);
    if (expected_verdict != kAnyVerdict && verdict != expected_verdict) {
      state.SkipWithError("unexpected verdict");
      break;
    }
    benchmark::DoNotOptimize(verdict);
  }
  state.SetItemsProcessed(state.iterations());
}

}  // namespace decision_bench
