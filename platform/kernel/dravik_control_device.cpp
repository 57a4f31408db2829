#include "platform/kernel/dravik_control_device.h"

#include "drivers/dravik_control_ioctl.h"
#include "platform/win/machine.h"

namespace simkernel {
namespace {

std::uint32_t U32At(const std::vector<std::uint8_t>& b, std::size_t at) {
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
}

// Decodes a stub launch request of at least its header's size; false when its path does not fit
// the buffer it came in.
bool DecodeStubLaunch(DravikToldCall* call) {
  const std::vector<std::uint8_t>& b = call->bytes;
  call->value = U32At(b, 4);
  call->create_process = U32At(b, 8);
  call->path_bytes = U32At(b, 16);
  if (std::uint64_t{dravik::kStubLaunchHeaderBytes} + call->path_bytes > b.size()) return false;
  for (std::size_t i = dravik::kStubLaunchHeaderBytes; i + 1 < dravik::kStubLaunchHeaderBytes + call->path_bytes;
       i += 2) {
    const char16_t c = static_cast<char16_t>(b[i] | b[i + 1] << 8);
    if (c == 0) break;
    call->path.push_back(c);
  }
  return true;
}

}  // namespace

std::shared_ptr<DravikControlDevice> DravikControlDevice::Install(win::Machine& m) {
  auto device = std::make_shared<DravikControlDevice>();
  if (!win::Devices(m).CreateDevice(dravik::kDeviceName, device)) return nullptr;
  return device;
}

win::DWORD DravikControlDevice::Control(const win::DeviceControlRequest& request, win::DWORD* returned) {
  *returned = 0;
  DravikToldCall call;
  call.code = request.code;
  const auto* in = static_cast<const std::uint8_t*>(request.in);
  call.bytes.assign(in, in + request.in_size);
  bool ok = false;
  if (request.code == dravik::kSetFeatureState) {
    ok = request.in_size == 4;
    if (ok) call.value = U32At(call.bytes, 0);
  } else if (request.code == dravik::kStubLaunch) {
    // The request names its own size; a mismatch is a malformed request.
    ok = request.in_size >= dravik::kStubLaunchHeaderBytes && U32At(call.bytes, 0) == request.in_size && DecodeStubLaunch(&call);
  } else {
    std::lock_guard<std::mutex> lock(mu_);
    ++refused_;
    return win::ERROR_INVALID_FUNCTION;
  }
  std::lock_guard<std::mutex> lock(mu_);
  if (!ok) {
    ++refused_;
    return win::ERROR_INVALID_PARAMETER;
  }
  if (fail_with_ != win::ERROR_SUCCESS) return fail_with_;
  told_.push_back(std::move(call));
  return win::ERROR_SUCCESS;
}

std::vector<DravikToldCall> DravikControlDevice::Told() const {
  std::lock_guard<std::mutex> lock(mu_);
  return told_;
}

std::size_t DravikControlDevice::Refused() const {
  std::lock_guard<std::mutex> lock(mu_);
  return refused_;
}

void DravikControlDevice::FailWith(win::DWORD error) {
  std::lock_guard<std::mutex> lock(mu_);
  fail_with_ = error;
}

std::string DravikControlDevice::Describe(const DravikToldCall& call) {
  if (call.code == dravik::kSetFeatureState) return "state " + std::to_string(call.value);
  if (call.value == 0) return "stub stop";
  std::string path;
  for (char16_t c : call.path) path.push_back(c < 0x80 ? static_cast<char>(c) : '?');
  return "stub launch " + path;
}

}  // namespace simkernel
