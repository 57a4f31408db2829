// The cloud's stored answer as the cloud query reads and applies it. The input is four bytes
// {type, result kind, level, the slots whose records the query linked (one bit a slot)} and then
// the answer's result blob. The blob is read into the six sub-results, copied into the query's
// linked record, written into the event's records (names, kinds, the configuration's
// description) and turned into a decision. Every linked record that the answer describes
// carries the answer's kind and name, and the verdict is one that the answer's type can give.
#include <cstddef>
#include <cstdint>

#include "engine/match_context.h"
#include "engine/object_info.h"
#include "scan/cloud_manager.h"
#include "scan/cloud_packets.h"
#include "scan/cloud_query.h"
#include "tests/fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::TargetMachine();
  if (size < 4) return 0;
  CloudCacheRecord row;
  row.type = static_cast<std::int8_t>(data[0]);
  row.result_kind = static_cast<std::int8_t>(data[1]);
  row.level = static_cast<std::int8_t>(data[2]);
  const std::uint8_t linked_slots = data[3];
  ParseCloudResultBlobBytes(data + 4, size - 4, &row);

  MatchContext match;
  match.objects = new EventObjectSet();
  CloudCacheRecord answer;
  for (int slot = 0; slot < CloudCacheRecord::kSlots; ++slot) {
    if ((linked_slots & (1u << slot)) == 0) continue;
    ObjectInfo* record = new ObjectInfo(slot + 1, u"C:\\Data\\file" + std::u16string(1, u'0' + slot) + u".exe", -1);
    match.objects->objects[slot] = record;
    answer.sub_results[static_cast<std::size_t>(slot)] = std::make_unique<CloudSubResult>();
    answer.sub_results[static_cast<std::size_t>(slot)]->object = record;
  }
  CopyCloudAnswer(row, &answer);
  CloudQuery query;
  query.objects = match.objects;
  CCloudManager manager;
  manager.ApplyFileConfig(query, answer);
  CCloudQueryContext context(&manager);
  constexpr int kUntouched = 7;
  int verdict = kUntouched;
  const int decided = ApplyCloudAnswer(&query, answer, &match, &verdict);
  TouchKnownFiles(answer);
  NotifyCloudCallbacks(&context, answer);

  fuzz::Check(match.objects->cloud_value == static_cast<std::uint32_t>(row.value), "the answer's value was not kept");
  for (int slot = 0; slot < CloudCacheRecord::kSlots; ++slot) {
    const CloudSubResult* told = row.sub_results[static_cast<std::size_t>(slot)].get();
    ObjectInfo* record = match.objects->objects[slot];
    if (told == nullptr || record == nullptr) continue;
    fuzz::Check((record->flags & object_flags::kClassified) != 0, "a described record is not classified");
    fuzz::Check(record->file_kind == told->kind && record->cloud_name == told->name,
                "a described record lacks the answer's kind or name");
  }
  fuzz::Check(verdict == kUntouched || verdict == 0 || verdict == 1, "a verdict no answer gives");
  fuzz::Check(decided == 0 || row.type == 1 || row.type == 2, "an answer that cannot decide decided");
  fuzz::Check(decided == 0 || verdict == row.type - 1, "the verdict is not the answer's");
  return 0;
}
