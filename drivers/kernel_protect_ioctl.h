// The control codes of the kernel-protect device "RKKSP" (device type 0x22, buffered transfer,
// read and write access), shared by its client and by the simulated driver that answers them.
#pragma once

#include <cstdint>

namespace rkksp {

// Device name and the forms under which it is opened.
inline constexpr char16_t kDeviceName[] = u"RKKSP";

// Every code is CTL_CODE(0x22, function, METHOD_BUFFERED, FILE_READ_ACCESS | FILE_WRITE_ACCESS).
constexpr std::uint32_t ControlCode(std::uint32_t function) {
  return (0x22u << 16) | (3u << 14) | (function << 2);
}

enum Ioctl : std::uint32_t {
  kAddRulePath = 0x22E010,            // path
  kSendPath805 = 0x22E014,            // path
  kSetMonitorFlags = 0x22E01C,        // 3 x u32
  kSendRoutedDword = 0x22E028,        // u32
  kSendDword80B = 0x22E02C,           // u32
  kAddSubjectOnlyPath = 0x22E030,     // path, or a whole path buffer at load
  kAddModulePath = 0x22E038,          // path buffer
  kSendRoutedPath811 = 0x22E044,      // path
  kSendPath812 = 0x22E048,            // path
  kSendPath813 = 0x22E04C,            // path
  kSendPath814 = 0x22E050,            // path
  kSendPathPair816 = 0x22E058,        // two path buffers
  kFirstCall = 0x22E064,              // u32 0 in, u32 answer out
  kSetShellPath = 0x22E06C,           // path buffer
  kSetDriverState = 0x22E070,         // u32
  kSetCreateServiceA = 0x22E074,      // u32
  kSetCreateServiceW = 0x22E078,      // u32
  kSetNdrClientCall2 = 0x22E07C,      // u32
  kSetTaskManagerPath = 0x22E080,     // path buffer
  kAddRegistryRule = 0x22E084,        // RegistryRuleRecord
  kAddProcessEntry = 0x22E08C,        // 8 bytes
  kAddFileMonitorItem = 0x22E090,     // 530-byte item
  kSetFilePrivilegeTable = 0x22E094,  // caller's size
  kExchangeVersion = 0x22E09C,        // u32 client version in, u32 driver version out
  kQueryDriverState = 0x22E0A0,       // u32 out
  kReadDriverData = 0x22E0A4,         // caller's size out
  kReadDriverData32 = 0x22E0C0,       // 32 bytes out
  kRegisterSemaphore = 0x22E0C4,      // u32 semaphore handle
  kReadRequest = 0x22E0C8,            // 4096 in and out
  kSendReply = 0x22E0CC,              // 4096 in
  kChannelEnd = 0x22E0D0,             // nothing
  kWorkerStart = 0x22E0DC,            // u32 thread id
  kWorkerEnd = 0x22E0E0,              // u32 thread id
  kSendBlock839 = 0x22E0E4,           // caller's bytes
  kWebFirewallExclusion = 0x22E0E8,   // path
  kWebFirewallDataFile = 0x22E0F0,    // path
  kSendTriple840 = 0x22E100,          // 12 bytes
  kFeatureSwitch9012 = 0x22E104,      // u32
  kAddMonitorRules = 0x22E400,        // rule packet
  kAddWhiteList = 0x22E404,           // white-list packet
  kSetFeatureSwitch = 0x22E410,       // u32 id | on << 31
  kMessengerAccountFolder = 0x22E414,  // digits, no terminator
  kWmiAttribution = 0x22E418,         // 8 in, 8 out
  kSyncObjectName = 0x22E41C,         // name, no terminator
  kSelfProtectItem = 0x22E420,        // 1072 bytes
};

static_assert(ControlCode(0x804) == kAddRulePath);
static_assert(ControlCode(0x901) == kAddWhiteList);

// Sizes of the fixed inputs.
constexpr std::uint32_t kPathBufferUnits = 260;
constexpr std::uint32_t kPathBufferBytes = kPathBufferUnits * 2;
constexpr std::uint32_t kPathPairBytes = 2 * kPathBufferBytes;
constexpr std::uint32_t kRegistryRuleRecordBytes = 2 * kPathBufferBytes + 8;
constexpr std::uint32_t kFileMonitorItemBytes = 530;
constexpr std::uint32_t kSelfProtectItemBytes = 1072;
constexpr std::uint32_t kDriverData32Bytes = 32;
// The client version that the client announces.
constexpr std::uint32_t kClientVersion = 4;
// The most requests the driver may have queued unread (the semaphore's maximum).
constexpr std::int32_t kMaxQueuedRequests = 8192;

}  // namespace rkksp
