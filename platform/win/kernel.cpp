#include "platform/win/kernel.h"

#include <algorithm>

namespace win {

std::shared_ptr<KernelObject> Kernel::FindOrCreateNamed(
    const std::u16string& name, const std::function<std::shared_ptr<KernelObject>()>& make, bool* existed) {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = named_.find(name);
  if (it != named_.end()) {
    if (auto live = it->second.lock()) {
      *existed = true;
      return live;
    }
  }
  *existed = false;
  auto object = make();
  if (!object) return nullptr;
  named_[name] = object;
  // Names of objects whose last handle closed stay as dead entries until a sweep; sweeping when
  // the table has doubled keeps the cost per creation constant.
  if (named_.size() >= sweep_at_) {
    std::erase_if(named_, [](const auto& entry) { return entry.second.expired(); });
    sweep_at_ = std::max<std::size_t>(64, named_.size() * 2);
  }
  return object;
}

}  // namespace win
