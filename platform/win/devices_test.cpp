/*
 * Checks devices from open to close through the Windows-style calls: a path opens a device, the
 * handle carries control requests to it, and closing the handle reports the end of that open.
 * EchoDevice records what reaches it, so the tests can tell a call refused on the way from one the
 * driver answered. Filter port replies and the separation between machines are covered too.
 */
#include "platform/win/devices.h"

#include <gtest/gtest.h>

#include <cstring>
#include <mutex>
#include <vector>

#include "platform/win/file_system.h"
#include "platform/win/files.h"
#include "platform/win/handles.h"
#include "platform/win/last_error.h"
#include "platform/win/machine.h"
#include "platform/win/services.h"

namespace win {
namespace {

// Echoes its input reversed; refuses opens without write access; records closes.
class EchoDevice final : public Device {
 public:
  DWORD Open(std::uint64_t open_id, DWORD access, DWORD) override {
    // A refused open is not recorded, so `opens` holds only the ids of opens that went ahead.
    if (!(access & GENERIC_WRITE)) return ERROR_ACCESS_DENIED;
    std::lock_guard<std::mutex> l(mu);
    opens.push_back(open_id);
    return ERROR_SUCCESS;
  }
  DWORD Control(const DeviceControlRequest& r, DWORD* returned) override {
    std::lock_guard<std::mutex> l(mu);
    codes.push_back(r.code);
    last_open = r.open_id;
    // The code by which a test asks for a driver failure. It is recorded first, and `*returned` is
    // left as it was.
    if (r.code == 0x99) return ERROR_GEN_FAILURE;
    // The shorter size limits the copy: input {1, 2, 3} with 8 bytes of output gives n = 3 and
    // output 3, 2, 1. With n = 0 neither buffer is touched, so both may be null.
    const DWORD n = r.in_size < r.out_size ? r.in_size : r.out_size;
    for (DWORD i = 0; i < n; ++i) {
      static_cast<std::uint8_t*>(r.out)[i] = static_cast<const std::uint8_t*>(r.in)[r.in_size - 1 - i];
    }
    *returned = n;
    return ERROR_SUCCESS;
  }
  void Close(std::uint64_t open_id) override {
    std::lock_guard<std::mutex> l(mu);
    closes.push_back(open_id);
  }

  std::mutex mu;
  std::vector<std::uint64_t> opens, closes;
  std::vector<DWORD> codes;
  std::uint64_t last_open = 0;
};

HANDLE OpenPath(const char16_t* path, DWORD access = GENERIC_READ | GENERIC_WRITE) {
  return CreateFileW(path, access, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

TEST(Devices, BothPathFormsOpenTheDeviceAndControlCallsReachIt) {
  ScopedMachine machine;
  auto device = std::make_shared<EchoDevice>();
  ASSERT_TRUE(Devices().CreateDevice(u"Echo", device));
  // Names are folded to upper case before they are stored, so this is a duplicate of "Echo".
  EXPECT_FALSE(Devices().CreateDevice(u"ECHO", device));

  const HANDLE a = OpenPath(u"\\\\.\\echo");
  const HANDLE b = OpenPath(u"\\\\.\\Global\\ECHO");
  ASSERT_NE(a, INVALID_HANDLE_VALUE);
  ASSERT_NE(b, INVALID_HANDLE_VALUE);
  std::uint8_t in[3] = {1, 2, 3}, out[8] = {};
  DWORD returned = 0;
  EXPECT_TRUE(DeviceIoControl(b, 0x10, in, 3, out, 8, &returned, nullptr));
  EXPECT_EQ(returned, 3u);
  EXPECT_EQ(out[0], 3);
  // `b` was opened second, so its id is at index 1; the request must carry the id of the handle
  // used, not that of `a`.
  EXPECT_EQ(device->last_open, device->opens.at(1));

  EXPECT_FALSE(DeviceIoControl(a, 0x99, nullptr, 0, nullptr, 0, &returned, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_GEN_FAILURE);
  // Still 3 from the call before, so the 0 must come from the failing call.
  EXPECT_EQ(returned, 0u);

  CloseHandle(a);
  EXPECT_EQ(device->closes, std::vector<std::uint64_t>{device->opens.at(0)});
  CloseHandle(b);
  EXPECT_EQ(device->closes.size(), 2u);
}

TEST(Devices, RefusedAndUnknownOpensAndBadCallsFail) {
  ScopedMachine machine;
  auto device = std::make_shared<EchoDevice>();
  Devices().CreateDevice(u"Echo", device);
  EXPECT_EQ(OpenPath(u"\\\\.\\Echo", GENERIC_READ), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_EQ(OpenPath(u"\\\\.\\Nothing"), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);

  const HANDLE h = OpenPath(u"\\\\.\\Echo");
  std::uint8_t byte = 0;
  DWORD returned = 0;
  // Every control call is synchronous, and a size needs its buffer.
  OVERLAPPED* overlapped = reinterpret_cast<OVERLAPPED*>(&byte);
  // The pointer is only tested for null and never read, so the address of a single byte is enough.
  EXPECT_FALSE(DeviceIoControl(h, 1, &byte, 1, nullptr, 0, &returned, overlapped));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_FALSE(DeviceIoControl(h, 1, nullptr, 4, nullptr, 0, &returned, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  // A valid handle to an object of another type, which the typed lookup must turn down.
  const HANDLE not_a_device = machine->handles().Insert(std::make_shared<KernelObject>());
  EXPECT_FALSE(DeviceIoControl(not_a_device, 1, nullptr, 0, nullptr, 0, &returned, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  // EchoDevice records each code before anything else, so an empty list proves that the refused
  // calls never got to the driver.
  EXPECT_TRUE(device->codes.empty());

  // A deleted device takes no new opens; the open handle still reaches it.
  EXPECT_TRUE(Devices().DeleteDevice(u"echo"));
  EXPECT_EQ(OpenPath(u"\\\\.\\Echo"), INVALID_HANDLE_VALUE);
  // Works because the open file object shares ownership of the device; deleting it only removed
  // the name and its opener.
  EXPECT_TRUE(DeviceIoControl(h, 2, &byte, 1, &byte, 1, &returned, nullptr));
  CloseHandle(h);
  CloseHandle(not_a_device);
}

TEST(Devices, EachMachineHasItsOwnNamespace) {
  ScopedMachine first;
  Devices().CreateDevice(u"Echo", std::make_shared<EchoDevice>());
  {
    ScopedMachine second;
    EXPECT_EQ(Devices().FindDevice(u"Echo"), nullptr);
    EXPECT_EQ(OpenPath(u"\\\\.\\Echo"), INVALID_HANDLE_VALUE);
  }
  // Names the machine explicitly, so the lookup does not depend on which machine is current after
  // the inner scope.
  EXPECT_NE(Devices(*first).FindDevice(u"Echo"), nullptr);
}

TEST(Devices, TheNamespaceAndTheServiceManagerTakeNoHandle) {
  ScopedMachine machine;
  // Registering null for an unknown name removes nothing; the call just makes the machine build
  // its namespace.
  Devices().RegisterDriverImage(u"Demo.sys", nullptr);
  SimServices(*machine).ServiceNames();
  EXPECT_EQ(machine->handles().OpenCount(), 0u);
}

class CountingPort final : public FilterPort {
 public:
  HRESULT Reply(const void*, DWORD size) override {
    last_size = size;
    return S_OK;
  }
  DWORD last_size = 0;
};

TEST(Devices, FilterReplyGoesToThePort) {
  ScopedMachine machine;
  auto port = std::make_shared<CountingPort>();
  const HANDLE h = machine->handles().Insert(port);
  std::uint8_t reply[16] = {};
  EXPECT_EQ(FilterReplyMessage(h, reply, 16), S_OK);
  EXPECT_EQ(port->last_size, 16u);
  EXPECT_EQ(FilterReplyMessage(h, nullptr, 16), E_INVALIDARG);
  const HANDLE other = machine->handles().Insert(std::make_shared<KernelObject>());
  EXPECT_EQ(FilterReplyMessage(other, reply, 16), E_HANDLE);
  CloseHandle(h);
  CloseHandle(other);
}

}  // namespace
}  // namespace win
