// The simulated system-monitor filter driver: the image "ORVSysMon.sys" ("ORVSysMonX64.sys" on
// 64-bit Windows) that the filter library installs. Its start creates the filter port; it
// answers the library's control messages (states, rule packets, white lists, registry rules,
// module records, its version) and reports operations as filter messages, each waiting for the
// engine's verdict through the port.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/kernel/kernel_protect_driver.h"
#include "platform/kernel/pushed_rules.h"
#include "platform/win/devices.h"
#include "platform/win/filter_ports.h"

namespace win {
class Machine;
}

namespace simkernel {

// Message ids of filter messages.
enum FilterMessageId : std::uint32_t {
  kFilterFileMessage = 1000,
  kFilterFileTwinMessage = 1001,
  kFilterRegistryMessage = 2000,
  kFilterProcessMessage = 3000,
  kFilterProcessAccessMessage = 3001,
};

// The byte sizes of the message header and of the reply the engine sends.
constexpr std::uint32_t kFilterMessageHeader = 40;
constexpr std::uint32_t kFilterReplyBytes = 8248;

// One item of a message's counted field list.
struct FilterField {
  static FilterField Int(std::uint32_t v);
  // Characters and their NUL.
  static FilterField Text(const std::u16string& s);
  std::uint32_t type = 0;
  std::vector<std::uint8_t> value;
};

// What the driver tells the filter library of a module load beside a file message, for the
// library's result record: the module rule the load matched, and its size and attribute values.
// It travels after the field area, its byte count (12) at byte 8 of the header, which the
// engine's client does not read.
struct FilterModuleLoad {
  std::uint32_t rule_id = 0;
  std::uint32_t size = 0;
  std::uint32_t attribute = 0;
};
constexpr std::uint32_t kFilterModuleLoadBytes = 12;
constexpr std::uint32_t kFilterModuleLoadSizeOffset = 8;

// A filter message before the driver lays it out.
struct FilterMessage {
  std::uint32_t id = kFilterFileMessage;
  std::uint32_t format = 1;
  std::uint32_t sender_pid = 0;
  std::uint32_t rule_id = 0;  // id 2000
  std::vector<std::uint8_t> field_area;
  std::uint32_t header_size = kFilterMessageHeader;  // a test may damage it
  std::optional<FilterModuleLoad> module_load;        // id 1000 of a module load
};

// The counted field list {u32 count, items of u32 type, u32 length, value}.
std::vector<std::uint8_t> FilterFieldList(const std::vector<FilterField>& fields);
// The fixed field area of a registry message; the three lengths are those of the texts and data
// unless given.
struct RegistryArea {
  std::uint32_t operation = 257;
  std::u16string key;
  std::u16string value_name;
  std::vector<std::uint8_t> value_data;
  std::uint32_t pid = 0;
  std::uint32_t thread_id = 0;
  std::int64_t key_bytes = -1;
  std::int64_t value_name_bytes = -1;
  std::int64_t value_data_bytes = -1;
};
std::vector<std::uint8_t> RegistryFieldArea(const RegistryArea& area);

struct FilterDriverSettings {
  std::uint32_t driver_version = 5;  // answered to the library's version query
};

// Thread-safe.
class SystemMonitorDriver final : public win::DriverImage,
                                  public win::FilterPortServer,
                                  public std::enable_shared_from_this<SystemMonitorDriver> {
 public:
  static constexpr char16_t kImageName[] = u"ORVSysMon.sys";
  static constexpr char16_t kImageName64[] = u"ORVSysMonX64.sys";

  // Registered with `m` under both image names (any inert image of those names is replaced).
  static std::shared_ptr<SystemMonitorDriver> Install(win::Machine& m, const FilterDriverSettings& settings = {});

  explicit SystemMonitorDriver(const FilterDriverSettings& settings);
  ~SystemMonitorDriver() override;

  win::DWORD Load(const std::u16string& service_name) override;
  win::DWORD Unload() override;

  win::HRESULT OnConnect(std::uint64_t connection) override;
  void OnDisconnect(std::uint64_t connection) override;
  win::HRESULT OnUserMessage(std::uint64_t connection, const void* in, win::DWORD in_size, void* out,
                             win::DWORD out_size, win::DWORD* returned) override;
  win::HRESULT OnReply(std::uint64_t connection, const void* reply, win::DWORD size) override;

  // Lays the message out byte-exact and delivers it to the library while filtering is on (state
  // 7 non-zero) and the library is connected; otherwise the future ends at once as kNoChannel.
  VerdictFuture Submit(const FilterMessage& message);
  // The bytes Submit delivers (the 40-byte header, the field area, then any module-load record).
  static std::vector<std::uint8_t> LayOut(const FilterMessage& message);

  bool loaded() const;
  bool filtering() const;
  bool connected() const;
  std::uint32_t State(std::uint32_t id) const;
  std::vector<std::uint32_t> FeatureSwitches() const;
  std::vector<ProtocolViolation> Violations() const;
  std::size_t ViolationCount() const;
  std::size_t AwaitingCount() const;
  const PushLog& pushes() const { return pushes_; }
  // Process ids the library asked to drop from the white list, with the value given.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> WhiteListDeletions() const;
  std::string service_name() const;

 private:
  struct Pending {
    std::shared_ptr<VerdictFuture::State> state = std::make_shared<VerdictFuture::State>();
    void End(const Verdict& v);
    std::atomic<bool> ended{false};
    ~Pending();
  };

  void Violation(ProtocolViolation::Kind kind, std::uint64_t id, std::string detail);
  void EndAll();

  FilterDriverSettings settings_;
  mutable std::mutex mu_;
  bool loaded_ = false;
  std::string service_name_;
  std::uint64_t connection_ = 0;
  std::map<std::uint32_t, std::uint32_t> states_;
  std::vector<std::uint32_t> switches_;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> white_deletions_;
  std::uint64_t next_id_ = 0;
  std::map<std::uint64_t, std::shared_ptr<Pending>> awaiting_;
  std::set<std::uint64_t> answered_;
  std::vector<ProtocolViolation> violations_;
  PushLog pushes_;
};

}  // namespace simkernel
