// The feature-switch table: its rows in their stored order, and every switch with types 1, 2 and
// 3 on a 32-bit and a 64-bit machine, each judged by what it answered and everything it changed
// (switch words, kept switches, network values, registry values, the devices and the libraries).
#include "engine/feature_switch_table.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "drivers/kernel_protect_ioctl.h"
#include "engine/bulwark.h"
#include "engine/feature_switches.h"
#include "engine/registries/network_cmd.h"
#include "platform/kernel/dravik_control_device.h"
#include "platform/libs/orvfileflt/orvfileflt.h"
#include "platform/win/devices.h"
#include "platform/win/known_folders.h"
#include "platform/win/machine.h"
#include "platform/win/registry.h"
#include "platform/win/stand_in_calls.h"
#include "scan/asyn_report_mgr.h"

namespace {

TEST(FeatureSwitchTable, HoldsThirtyFourRowsInTheirStoredOrder) {
  const std::uint32_t order[] = {8010, 8100, 8200, 9010, 8400, 8500, 8600, 7016, 7017, 8800, 9011, 9021,
                                 9910, 9911, 9914, 9915, 9918, 9916, 9012, 8888, 8700, 8887, 9912, 8601,
                                 8883, 8886, 8701, 8702, 8703, 8704, 8602, 7014, 7015, 9020};
  const auto rows = FeatureSwitchRows();
  ASSERT_EQ(rows.size(), std::size(order));
  for (std::size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(rows[i].id, order[i]) << i;
    EXPECT_EQ(rows[i].one, 1u) << rows[i].id;
    EXPECT_NE(rows[i].handler, nullptr) << rows[i].id;
    EXPECT_EQ(FindFeatureSwitch(order[i]), &rows[i]);
  }
  // In the bit table only: switched through SetFeatureSwitch, not through a row of their own.
  for (std::uint32_t id : {8885u, 9913u, 9917u, 4242u}) EXPECT_EQ(FindFeatureSwitch(id), nullptr) << id;
}

// A kernel-protect device that keeps the 4-byte values it is told.
class RecordingKernelDevice final : public win::Device {
 public:
  win::DWORD Control(const win::DeviceControlRequest& r, win::DWORD* returned) override {
    *returned = 0;
    if (r.in_size != 4) return win::ERROR_INVALID_PARAMETER;
    const auto* b = static_cast<const std::uint8_t*>(r.in);
    std::lock_guard<std::mutex> lock(mu);
    told.push_back(r.code);
    told.push_back(b[0] | b[1] << 8 | b[2] << 16 | static_cast<std::uint32_t>(b[3]) << 24);
    return win::ERROR_SUCCESS;
  }
  std::mutex mu;
  std::vector<std::uint32_t> told;  // code, value, code, value, ...
};

struct RegistryProbe {
  const char* label;
  const char16_t* key;
  const char16_t* name;
};
constexpr RegistryProbe kRegistryProbes[] = {
    {"RaVadIze\\dws", u"System\\CurrentControlSet\\Services\\RaVadIze", u"dws"},
    {"RaVadIze\\thm", u"System\\CurrentControlSet\\Services\\RaVadIze", u"thm"},
    {"ORVSysMonX64\\dws", u"System\\CurrentControlSet\\Services\\ORVSysMonX64", u"dws"},
    {"ORVSysMon\\DWS\\DwsBak", u"SYSTEM\\CurrentControlSet\\services\\ORVSysMon\\DWS", u"DwsBak"},
    {"ORVSysMon\\DWS\\ExpLim", u"SYSTEM\\CurrentControlSet\\services\\ORVSysMon\\DWS", u"ExpLim"},
    {"ORVSysMonX64\\DWS\\DwsBak", u"SYSTEM\\CurrentControlSet\\services\\ORVSysMonX64\\DWS", u"DwsBak"},
    {"ORVSysMonX64\\DWS\\ExpLim", u"SYSTEM\\CurrentControlSet\\services\\ORVSysMonX64\\DWS", u"ExpLim"},
    {"ORVRTP\\ZuDiroraZirivWOW64", u"System\\CurrentControlSet\\Services\\ORVRTP", u"ZuDiroraZirivWOW64"},
    {"ORVRTP\\PenetrateEnable", u"System\\CurrentControlSet\\Services\\ORVRTP", u"PenetrateEnable"},
};

std::atomic<std::int32_t>* const kNetworkValues[] = {
    &CNetworkCmd::Instance()->switch_8100, &CNetworkCmd::Instance()->switch_8200, &CNetworkCmd::Instance()->switch_8400,
    &CNetworkCmd::Instance()->switch_8500, &CNetworkCmd::Instance()->switch_8600};
constexpr std::uint32_t kNetworkIds[] = {8100, 8200, 8400, 8500, 8600};

// One switch applied on a fresh machine through the singleton engine, as the host control does.
class SwitchRun {
 public:
  explicit SwitchRun(bool is_64bit) {
    machine_->os().is_64bit = is_64bit;
    orvfileflt::Register(*machine_);
    orvfileflt::Reset();
    dravik_ = simkernel::DravikControlDevice::Install(*machine_);
    kernel_ = std::make_shared<RecordingKernelDevice>();
    win::Devices().CreateDevice(u"RKKSP", kernel_);
    engine_ = CBulwark::Instance();
    engine_->ReadSystemFlags();
    engine_->driver_ready_ = 0;
    engine_->events_started_ = 0;
    engine_->network_requested_early_ = 0;
    engine_->network_switch_state_ = 0;
    engine_->duza_failed_.store(0);
    engine_->pending_switches_.clear();
    for (auto& w : g_feature_switch_words) w.store(0);
    // A value no switch writes, so that an "off" shows too.
    for (auto* v : kNetworkValues) v->store(-1);
  }
  ~SwitchRun() {
    CAsynReportMgr::Instance()->Stop();
    engine_->pending_switches_.clear();
    for (auto& w : g_feature_switch_words) w.store(0);
    for (auto* v : kNetworkValues) v->store(0);
    CNetworkCmd::Instance()->switch_8400.store(1);
    CNetworkCmd::Instance()->switch_8600.store(1);
  }

  int Apply(std::uint32_t id, std::uint32_t type) {
    const FeatureSwitchRow* row = FindFeatureSwitch(id);
    return row ? row->handler(row->parameter, type) : -99;
  }

  // Everything the switch changed, in a fixed order.
  std::string Effects() {
    std::vector<std::string> out;
    if (std::uint32_t w = g_feature_switch_words[0].load()) {
      char text[24];
      std::snprintf(text, sizeof text, "word0 0x%X", w);
      out.push_back(text);
    }
    for (const auto& [id, on] : engine_->pending_switches_) out.push_back("pending " + std::to_string(id) + "=" + std::to_string(on));
    for (std::size_t i = 0; i < std::size(kNetworkValues); ++i) {
      if (kNetworkValues[i]->load() != -1) out.push_back("cmd " + std::to_string(kNetworkIds[i]) + "=" + std::to_string(kNetworkValues[i]->load()));
    }
    if (engine_->network_requested_early_) out.push_back("network requested");
    if (CAsynReportMgr::Instance()->state() != CAsynReportMgr::kStopped) out.push_back("reports running");
    for (const win::StandInCall& c : win::StandInCalls(*machine_)) out.push_back(c.library + "!" + c.function + "(" + c.args + ")");
    for (const simkernel::DravikToldCall& c : dravik_->Told()) out.push_back("dravik " + simkernel::DravikControlDevice::Describe(c));
    for (std::size_t i = 0; i + 1 < kernel_->told.size(); i += 2) {
      char text[40];
      std::snprintf(text, sizeof text, "rkksp 0x%X %u", kernel_->told[i], kernel_->told[i + 1]);
      out.push_back(text);
    }
    for (const RegistryProbe& p : kRegistryProbes) {
      win::DWORD value = 0, size = sizeof value;
      win::HKEY h = nullptr;
      if (win::RegOpenKeyExW(win::HKEY_LOCAL_MACHINE, p.key, 0, win::KEY_READ, &h) != win::ERROR_SUCCESS) continue;
      if (win::RegQueryValueExW(h, p.name, nullptr, nullptr, reinterpret_cast<win::BYTE*>(&value), &size) ==
          win::ERROR_SUCCESS) {
        out.push_back(std::string(p.label) + "=" + std::to_string(value));
      }
      win::RegCloseKey(h);
    }
    if (engine_->duza_failed_.load()) out.push_back("duza failed");
    std::string joined;
    for (const std::string& s : out) joined += (joined.empty() ? "" : "; ") + s;
    return joined;
  }

  std::string StubPath() {
    std::string path = "\\??\\";
    for (char16_t c : win::ProductProgramFolder()) path.push_back(static_cast<char>(c));
    return path + "ORVStub.exe";
  }

 private:
  win::ScopedMachine machine_;
  std::shared_ptr<simkernel::DravikControlDevice> dravik_;
  std::shared_ptr<RecordingKernelDevice> kernel_;
  CBulwark* engine_ = nullptr;
};

enum Systems { kBoth, k32Only, k64Only };

// What one switch answers to types 1, 2 and 3 and what each changes. "{stub}" stands for the
// NT path of the program folder's ORVStub.exe.
struct SwitchCase {
  std::uint32_t id;
  Systems systems;
  int answers[3];
  const char* effects[3];
};

#define FEATURE_BIT(id, word) \
  SwitchCase { id, kBoth, {1, 1, 0}, {word "; pending " #id "=1", "pending " #id "=0", ""} }
#define NETWORK_VALUE(id) \
  SwitchCase { id, kBoth, {1, 1, 0}, {"cmd " #id "=1", "cmd " #id "=0", ""} }
#define FILTER_DUZA(on, off)                                                                     \
  "ORVFileFlt.dll!DUZACreateInstance(); ORVFileFlt.dll!DUZA.SetEnabled(" on                     \
  "); ORVFileFlt.dll!DUZADeleteInstance()"

const SwitchCase kCases[] = {
    {8010, kBoth, {0, 1, 0}, {"network requested", "", ""}},  // before Start: requested for Start
    NETWORK_VALUE(8100),
    NETWORK_VALUE(8200),
    {9010, kBoth, {0, 0, 0}, {"", "", ""}},
    NETWORK_VALUE(8400),
    NETWORK_VALUE(8500),
    NETWORK_VALUE(8600),
    // 7016 and 7017 switch nothing on a 32-bit Windows 7; on 64-bit systems they belong to the
    // system-kit switch and its delayed proxy, tested beside them.
    {7016, k32Only, {0, 0, 0}, {"", "", ""}},
    {7017, k32Only, {0, 0, 0}, {"", "", ""}},
    {8800, kBoth, {1, 1, 1}, {"reports running", "", ""}},
    {9011, kBoth, {1, 1, 1}, {"dravik state 1", "dravik state 0", ""}},
    {9021, k32Only, {1, 1, 1}, {"dravik stub launch {stub}", "dravik stub stop", ""}},
    {9021, k64Only, {1, 1, 1}, {"", "", ""}},  // under WOW64 the stub is not launched
    {9910, kBoth, {1, 1, 1}, {"ORVFileFlt.dll!ZELChangeKernelModeCheckState(1)", "ORVFileFlt.dll!ZELChangeKernelModeCheckState(0)", ""}},
    {9911, kBoth, {1, 1, 1}, {"ORVFileFlt.dll!ZELChangeShareAccessFixer(1)", "ORVFileFlt.dll!ZELChangeShareAccessFixer(0)", ""}},
    FEATURE_BIT(9914, "word0 0x400"),
    FEATURE_BIT(9915, "word0 0x1000"),
    FEATURE_BIT(9918, "word0 0x2000"),
    {9916, kBoth, {1, 0, 0}, {"", "", ""}},
    {9012, k32Only, {1, 1, 1}, {"rkksp 0x22E104 1", "rkksp 0x22E104 0", ""}},
    {9012, k64Only, {1, 1, 1}, {"ORVFileFlt.dll!ZELChangeDisableSpByOutRtpState(1)", "ORVFileFlt.dll!ZELChangeDisableSpByOutRtpState(0)", ""}},
    FEATURE_BIT(8888, "word0 0x1"),
    FEATURE_BIT(8700, "word0 0x2"),
    FEATURE_BIT(8887, "word0 0x10"),
    FEATURE_BIT(9912, "word0 0x8"),
    FEATURE_BIT(8601, "word0 0x4"),
    FEATURE_BIT(8883, "word0 0x200"),
    FEATURE_BIT(8886, "word0 0x40"),
    // "dws" on clears only a value that is there; off sets it, creating the key.
    {8701, k32Only, {1, 1, 0}, {"", "RaVadIze\\dws=1", ""}},
    {8701, k64Only, {1, 1, 0}, {"", "ORVSysMonX64\\dws=1", ""}},
    {8702, k32Only, {1, 1, 0}, {"", "RaVadIze\\thm=1", ""}},
    {8702, k64Only, {0, 0, 0}, {"", "", ""}},
    {8703, k32Only, {1, 1, 1}, {"ORVSysMon\\DWS\\DwsBak=1", "ORVSysMon\\DWS\\DwsBak=2", "ORVSysMon\\DWS\\DwsBak=3"}},
    {8703, k64Only, {1, 1, 1}, {"ORVSysMonX64\\DWS\\DwsBak=1", "ORVSysMonX64\\DWS\\DwsBak=2", "ORVSysMonX64\\DWS\\DwsBak=3"}},
    {8704, k32Only, {1, 1, 1}, {"ORVSysMon\\DWS\\ExpLim=1", "ORVSysMon\\DWS\\ExpLim=2", "ORVSysMon\\DWS\\ExpLim=3"}},
    {8704, k64Only, {1, 1, 1}, {"ORVSysMonX64\\DWS\\ExpLim=1", "ORVSysMonX64\\DWS\\ExpLim=2", "ORVSysMonX64\\DWS\\ExpLim=3"}},
    FEATURE_BIT(8602, "word0 0x100"),
    {7014, k32Only, {1, 1, 1}, {"ORVRTP\\ZuDiroraZirivWOW64=0", "ORVRTP\\ZuDiroraZirivWOW64=0", "ORVRTP\\ZuDiroraZirivWOW64=0"}},
    {7014, k64Only, {1, 1, 1}, {"ORVRTP\\ZuDiroraZirivWOW64=1", "ORVRTP\\ZuDiroraZirivWOW64=0", "ORVRTP\\ZuDiroraZirivWOW64=0"}},
    {7015, kBoth, {1, 1, 1}, {"ORVRTP\\PenetrateEnable=1", "ORVRTP\\PenetrateEnable=0", "ORVRTP\\PenetrateEnable=0"}},
    {9020, kBoth, {1, 1, 0}, {FILTER_DUZA("1", ""), FILTER_DUZA("0", ""), ""}},
};

#undef FEATURE_BIT
#undef NETWORK_VALUE
#undef FILTER_DUZA

TEST(FeatureSwitchTable, EverySwitchWithEachTypeOnBothSystems) {
  for (const bool is_64bit : {false, true}) {
    std::vector<std::uint32_t> seen;
    for (const SwitchCase& c : kCases) {
      if ((c.systems == k32Only && is_64bit) || (c.systems == k64Only && !is_64bit)) continue;
      seen.push_back(c.id);
      for (std::uint32_t type = 1; type <= 3; ++type) {
        SCOPED_TRACE(testing::Message() << c.id << " type " << type << (is_64bit ? " on 64-bit" : " on 32-bit"));
        SwitchRun run(is_64bit);
        EXPECT_EQ(run.Apply(c.id, type), c.answers[type - 1]);
        std::string expected = c.effects[type - 1];
        if (const auto at = expected.find("{stub}"); at != std::string::npos) expected.replace(at, 6, run.StubPath());
        EXPECT_EQ(run.Effects(), expected);
      }
    }
    // Every row is covered (7016 and 7017 on 64-bit by the system-kit switch's own tests).
    EXPECT_EQ(seen.size(), FeatureSwitchRows().size() - (is_64bit ? 2 : 0));
  }
}

}  // namespace
