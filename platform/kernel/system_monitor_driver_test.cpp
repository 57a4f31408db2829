#include "platform/kernel/system_monitor_driver.h"

#include <gtest/gtest.h>

#include <vector>

#include "platform/kernel/filter_control.h"
#include "platform/win/filter_ports.h"
#include "platform/win/handles.h"
#include "platform/win/machine.h"

namespace simkernel {
namespace {

std::uint32_t U32(const std::vector<std::uint8_t>& b, std::size_t at) {
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
}

class SystemMonitor : public ::testing::Test {
 protected:
  void SetUp() override {
    driver_ = SystemMonitorDriver::Install(*machine_);
    ASSERT_EQ(driver_->Load(u"ORVSysMon"), win::ERROR_SUCCESS);
    ASSERT_EQ(win::FilterConnectCommunicationPort(kSystemMonitorPortName, 0, nullptr, 0, nullptr, &port_), win::S_OK);
  }
  void TearDown() override { win::CloseHandle(port_); }
  // Sends one control command; the answer's result word.
  std::uint32_t Command(std::uint32_t command, std::uint32_t a, std::uint32_t b, std::vector<std::uint8_t> payload = {},
                        std::uint32_t* value = nullptr) {
    std::vector<std::uint8_t> in(12);
    for (int i = 0; i < 4; ++i) {
      in[i] = static_cast<std::uint8_t>(command >> (8 * i));
      in[4 + i] = static_cast<std::uint8_t>(a >> (8 * i));
      in[8 + i] = static_cast<std::uint8_t>(b >> (8 * i));
    }
    in.insert(in.end(), payload.begin(), payload.end());
    std::vector<std::uint8_t> out(8);
    win::DWORD returned = 0;
    EXPECT_EQ(win::FilterSendMessage(port_, in.data(), static_cast<win::DWORD>(in.size()), out.data(), 8, &returned),
              win::S_OK);
    if (value) *value = U32(out, 4);
    return U32(out, 0);
  }
  // Takes the next message; its id.
  std::uint64_t Take(std::vector<std::uint8_t>* body = nullptr) {
    std::vector<std::uint8_t> buffer(4096);
    EXPECT_EQ(win::FilterGetMessage(port_, buffer.data(), 4096, nullptr), win::S_OK);
    if (body) body->assign(buffer.begin() + 16, buffer.end());
    std::uint64_t id = 0;
    for (int i = 7; i >= 0; --i) id = id << 8 | buffer[8 + i];
    return id;
  }
  win::HRESULT Reply(std::uint64_t id, std::uint32_t verdict, std::uint32_t size = kFilterReplyBytes) {
    std::vector<std::uint8_t> r(size, 0);
    for (int i = 0; i < 8; ++i) r[8 + i] = static_cast<std::uint8_t>(id >> (8 * i));
    if (size > 16) r[16] = static_cast<std::uint8_t>(verdict);
    return win::FilterReplyMessage(port_, r.data(), size);
  }

  win::ScopedMachine machine_;
  std::shared_ptr<SystemMonitorDriver> driver_;
  win::HANDLE port_ = nullptr;
};

TEST_F(SystemMonitor, MessagesAreLaidOutByteExactAndRepliesAreChecked) {
  FilterMessage m;
  m.id = kFilterRegistryMessage;
  m.format = 0;
  m.sender_pid = 77;
  m.rule_id = 2002;
  RegistryArea area;
  area.operation = 261;
  area.key = u"K";
  area.value_name = u"VN";
  area.value_data = {1, 2, 3};
  area.pid = 900;
  area.thread_id = 901;
  m.field_area = RegistryFieldArea(area);
  EXPECT_EQ(driver_->Submit(m).get().outcome, Outcome::kNoChannel);  // filtering is off
  ASSERT_EQ(Command(kFilterSetState, 7, 7), 1u);
  VerdictFuture f = driver_->Submit(m);
  std::vector<std::uint8_t> body;
  const std::uint64_t id = Take(&body);
  EXPECT_EQ(U32(body, 0), 40u);
  EXPECT_EQ(U32(body, 4), 32u + 2 + 4 + 3);
  EXPECT_EQ(U32(body, 16), 2000u);
  EXPECT_EQ(U32(body, 24), 77u);
  EXPECT_EQ(U32(body, 28), 2002u);
  EXPECT_EQ(U32(body, 40), 261u);
  EXPECT_EQ(U32(body, 52), 2u);
  EXPECT_EQ(U32(body, 56), 4u);
  EXPECT_EQ(body[60], 3);
  EXPECT_EQ(U32(body, 64), 900u);
  EXPECT_EQ(U32(body, 68), 901u);
  EXPECT_EQ(body[72], 'K');
  EXPECT_EQ(body[74], 'V');
  EXPECT_EQ(body[78], 1);

  EXPECT_NE(Reply(id, 1, 16), win::S_OK);  // short: malformed, still waiting
  EXPECT_FALSE(f.ready());
  EXPECT_EQ(Reply(id, 1), win::S_OK);
  EXPECT_EQ(f.get().verdict, 1u);
  EXPECT_NE(Reply(id, 1), win::S_OK);       // duplicate
  EXPECT_NE(Reply(id + 50, 0), win::S_OK);  // unknown
  const auto v = driver_->Violations();
  ASSERT_EQ(v.size(), 3u);
  EXPECT_EQ(v[0].kind, ProtocolViolation::kMalformedReply);
  EXPECT_EQ(v[1].kind, ProtocolViolation::kDuplicateReply);
  EXPECT_EQ(v[2].kind, ProtocolViolation::kUnknownReply);
  // The library going away ends what waits and switches filtering off.
  VerdictFuture pending = driver_->Submit(m);
  win::CloseHandle(port_);
  port_ = nullptr;
  EXPECT_EQ(pending.get().outcome, Outcome::kUnanswered);
  EXPECT_FALSE(driver_->filtering());
}

TEST_F(SystemMonitor, ControlCommandsAreReadWithTheDriversOwnReader) {
  std::uint32_t value = 0;
  EXPECT_EQ(Command(kFilterGetVersion, 0, 0, {}, &value), 1u);
  EXPECT_EQ(value, 5u);
  EXPECT_EQ(Command(kFilterSetState, 0, 9 | 0x80000000u), 1u);
  EXPECT_EQ(driver_->FeatureSwitches(), (std::vector<std::uint32_t>{9 | 0x80000000u}));
  EXPECT_EQ(Command(kFilterSetState, 8, 8), 1u);
  EXPECT_EQ(Command(kFilterGetState, 8, 0, {}, &value), 1u);
  EXPECT_EQ(value, 8u);
  const std::vector<std::uint8_t> packet = {20, 0, 1, 0, 2, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 16, 0, 0, 0};
  EXPECT_EQ(Command(kFilterAddMonitorInfo, 0, 0, packet), 0u);  // kind 2 with an empty rule: refused
  std::vector<std::uint8_t> white = packet;
  white[4] = 0;
  EXPECT_EQ(Command(kFilterAddWhiteList, 0, 0, white), 1u);
  EXPECT_EQ(Command(kFilterSetRegRule, 0, 0, std::vector<std::uint8_t>(1048, 0)), 1u);
  EXPECT_EQ(Command(kFilterSetRegRule, 0, 0, std::vector<std::uint8_t>(1000, 0)), 0u);
  EXPECT_EQ(Command(kFilterSetModuleProtect, 1, 0, std::vector<std::uint8_t>(530, 0)), 1u);
  EXPECT_EQ(Command(kFilterSetModuleProtect, 0, 0, std::vector<std::uint8_t>(530, 0)), 0u);
  EXPECT_EQ(Command(kFilterDeleteWhiteList, 55, 0), 1u);
  EXPECT_EQ(driver_->pushes().WhiteLists().size(), 1u);
  EXPECT_EQ(driver_->pushes().RegistryRules().size(), 1u);
  EXPECT_EQ(driver_->pushes().ModuleRecords().size(), 1u);
  EXPECT_EQ(driver_->WhiteListDeletions().size(), 1u);
  EXPECT_EQ(driver_->ViolationCount(), 3u);  // the three refusals
}

}  // namespace
}  // namespace simkernel
