// A prompt from end to end: a file event decided by the engine under a rule whose actionId is
// a tray prompt, the request through the IPC library to the host's scripted tray, the tray's
// answer back into the verdict, and the answer remembered for the process.
#include <gtest/gtest.h>

#include "engine/bulwark.h"
#include "engine/decision_test_support.h"
#include "foundation/codec/driver_events.h"
#include "foundation/text/fixed_text.h"
#include "host/tray_responder.h"
#include "platform/libs/tidelink/sync_ipc_client.h"
#include "platform/libs/tidelink/tray_settings.h"
#include "platform/win/machine.h"
#include "policy/hips_policy.h"

namespace {

namespace tray = IPC::OrvTrayMsg;
using event_road_testing::EngineUnderTest;
using event_road_testing::Item;

constexpr char16_t kTrayPromptActionId[] = u"{D533E309-F4D5-4c20-A0A4-28C034540B31}";
// The mask is the bit of the operation code: 1 << 1 is 0x2. Write stores the code in the record
// and passes the mask to DecideEvent, so the two must change together.
constexpr std::uint32_t kWrite = 0x2;  // file class, operation code 1

// Every test starts with an active policy whose one rule covers writes to any file, and with a
// running tray that has no replies queued. Tests queue their replies before the first write.
class TrayPromptEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    tidelink::TraySettings s = tidelink::GetTraySettings(*machine_);
    s.timeout_ms = 5000;
    tidelink::SetTraySettings(*machine_, s);
    // The log of IPC calls is not owned by this fixture, so it is cleared here. The tests count
    // its entries from zero.
    tidelink::ResetCalls();
    engine_->RegisterRuleHandlers();
    // These values come back in the prompt: 1301 as monitorid, the group as groupname and the
    // notifyType as tipstype.
    MonitorItem item = Item(1301, kClassFile, kWrite, u"*", 0);
    item.group = u"DriverFiles";
    item.notifyType = u"DriverWrite";
    engine_under_test_.AddItems({item});
    HipsPolicy* policy = engine_under_test_.NewPolicy(u"{0C0FFEE0-1111-2222-3333-444455556666}");
    policy->userBehaviourLifetime = 30;
    EngineUnderTest::AddRule(policy, 1, 3, kTrayPromptActionId, {{0, 0}});
    ASSERT_EQ(engine_->ActivatePolicy(policy), 1);
    std::string error;
    ASSERT_TRUE(tray_.Start(&error)) << error;
  }

  // The verdict of a write of `file` by process `pid` running `subject`.
  int Write(std::uint32_t pid, const std::u16string& subject, const std::u16string& file) {
    // The braces zero every member, so second_path stays empty. The event only points at this
    // record, which must therefore live until DecideEvent returns.
    DriverEventType3 record{};
    record.operation = 1;
    record.process_id = pid;
    KVStringUtils::CopyToFixed(record.image_path, subject);
    KVStringUtils::CopyToFixed(record.file_path, file);
    HipsEvent event;
    event.type = kEventFile;
    event.record = &record;
    // Neither allow (0) nor block (1), so a verdict that was never written fails the caller's
    // check.
    int verdict = -1;
    EXPECT_EQ(DecideEvent(&event, record.image_path, engine_, kClassFile, kWrite, record.file_path,
                          record.second_path, &verdict, nullptr),
              0);
    return verdict;
  }

  // The order of these members matters: tray_ is built from the machine and engine_ is taken from
  // engine_under_test_. Destruction runs in reverse, so the tray stops while the engine and the
  // machine still exist.
  win::ScopedMachine machine_;
  EngineUnderTest engine_under_test_;
  CBulwark* engine_ = engine_under_test_.engine();
  host::TrayResponder tray_{*machine_};
};

// The replies are queued as block, then allow. If the second write asked again, it would use up
// the allow and return 0, so its verdict of 1 shows that the first answer was reused. The allow is
// then left for process 4200.
TEST_F(TrayPromptEndToEnd, TheTraysAnswerDecidesAndIsRememberedForTheProcess) {
  tray_.Script(host::ScriptedTrayReply::UserChose(false, false));
  tray_.Script(host::ScriptedTrayReply::UserChose(true, false));
  const std::u16string tool = u"C:\\Users\\me\\Downloads\\tool.exe";
  const std::u16string driver = u"C:\\Windows\\System32\\drivers\\evil.sys";

  EXPECT_EQ(Write(4100, tool, driver), 1);
  EXPECT_EQ(Write(4100, tool, driver), 1);  // remembered: no second prompt
  EXPECT_EQ(Write(4200, tool, driver), 0);  // another process is asked

  const auto prompts = tray_.Prompts();
  ASSERT_EQ(prompts.size(), 2u);
  const tray::TrayTipRtpProtection_Invoke& first = prompts[0].request;
  EXPECT_TRUE(prompts[0].decoded);
  EXPECT_EQ(first.monitorid(), 1301u);
  EXPECT_EQ(first.datatype(), static_cast<std::uint32_t>(kEventFile));
  EXPECT_EQ(first.verbstype(), 1u);
  // The written file travels as objectprocpath. The record's second path was empty, and filepath
  // is unset.
  EXPECT_FALSE(first.has_filepath());
  EXPECT_EQ(host::DecodePromptText(first.tipstype()), u"DriverWrite");
  EXPECT_EQ(host::DecodePromptText(first.groupname()), u"DriverFiles");
  EXPECT_EQ(host::DecodePromptText(first.subjectprocpath()), tool);
  EXPECT_EQ(first.subjectprocid(), 4100u);
  EXPECT_EQ(host::DecodePromptText(first.objectprocpath()), driver);
  EXPECT_EQ(prompts[0].outcome, "block");
  EXPECT_EQ(prompts[1].request.subjectprocid(), 4200u);

  const auto calls = tidelink::Calls();
  // Three writes make only two calls, because the remembered answer never reached the IPC library.
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].command, 4u);
  EXPECT_EQ(calls[0].status, tidelink::IpcStatus::kOk);
}

// The reply arrives in a proper frame but its content cannot be used. The call is logged as
// kBadReply and the verdict falls back to 0, allow.
TEST_F(TrayPromptEndToEnd, TrayThatSendsGarbageAllowsAtAnOrdinaryLevel) {
  host::ScriptedTrayReply garbage;
  garbage.kind = host::ScriptedTrayReply::Kind::kGarbage;
  tray_.Script(garbage);
  EXPECT_EQ(Write(4300, u"C:\\a.exe", u"C:\\b.sys"), 0);
  ASSERT_EQ(tidelink::Calls().size(), 1u);
  EXPECT_EQ(tidelink::Calls()[0].status, tidelink::IpcStatus::kBadReply);
}

}  // namespace
