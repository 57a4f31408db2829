#include "platform/win/current_process.h"

#include <utility>

namespace win {

struct ScopedCurrentProcess::Frame {
  const Machine* machine;
  PlayedProcess process;
  Frame* previous;
};

namespace {
// Per thread: a program's thread plays its process while the starter goes on playing its own.
thread_local ScopedCurrentProcess::Frame* t_top = nullptr;
}  // namespace

ScopedCurrentProcess::ScopedCurrentProcess(Machine& m, PlayedProcess process)
    : frame_(new Frame{&m, std::move(process), t_top}) {
  t_top = frame_;
}

ScopedCurrentProcess::~ScopedCurrentProcess() {
  t_top = frame_->previous;
  delete frame_;
}

const PlayedProcess* PlayedProcessOf(const Machine& m) {
  for (const ScopedCurrentProcess::Frame* f = t_top; f; f = f->previous) {
    if (f->machine == &m) return &f->process;
  }
  return nullptr;
}

}  // namespace win
