// Counts the file-fact calls that took 500 ms or more (digests, trust and catalog queries, the
// engine cache's calls); a slow call changes nothing else.
#pragma once

#include <cstdint>

#include "platform/win/clock.h"

namespace file_facts {

// Calls of 500 ms or more since the process started.
std::uint64_t SlowCallCount();
// Counts the call that began at tick `start` when it was slow.
void NoteCallFrom(win::DWORD start);

// Runs `call`, counting it when it was slow, and hands back its result.
template <class F>
auto TimedCall(F&& call) {
  const win::DWORD start = win::GetTickCount();
  auto result = call();
  NoteCallFrom(start);
  return result;
}

}  // namespace file_facts
