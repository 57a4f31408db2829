// The simulated control device of the file-system filter driver, "DravikControl": it takes the
// feature state (0x22E0C8, exactly 4 bytes) and the stub launch request (0x22E0CC, a buffer whose
// first u32 is its size), keeps what it was told, decoded, and can be made to fail.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/win/devices.h"

namespace win {
class Machine;
}

namespace simkernel {

// One call the device accepted.
struct DravikToldCall {
  std::uint32_t code = 0;
  std::vector<std::uint8_t> bytes;  // the input as sent
  // 0x22E0C8: the state; 0x22E0CC: the request's mode word (1 launch, 0 stop).
  std::uint32_t value = 0;
  // 0x22E0CC only: CreateProcessW's address word, the path's byte count and the path.
  std::uint32_t create_process = 0;
  std::uint32_t path_bytes = 0;
  std::u16string path;
};

class DravikControlDevice final : public win::Device {
 public:
  // Creates the device on `m` (the driver is running since boot) and answers it; null when a
  // device of that name exists already.
  static std::shared_ptr<DravikControlDevice> Install(win::Machine& m);

  win::DWORD Control(const win::DeviceControlRequest& request, win::DWORD* returned) override;

  // Every call the device accepted, oldest first; and the ones it refused (size or code).
  std::vector<DravikToldCall> Told() const;
  std::size_t Refused() const;
  // A later call fails with `error` (ERROR_SUCCESS: none fails).
  void FailWith(win::DWORD error);

  // "state 1", "stub launch \??\C:\...\ORVStub.exe", "stub stop": one line per call.
  static std::string Describe(const DravikToldCall& call);

 private:
  mutable std::mutex mu_;
  std::vector<DravikToldCall> told_;
  std::size_t refused_ = 0;
  win::DWORD fail_with_ = 0;
};

}  // namespace simkernel
