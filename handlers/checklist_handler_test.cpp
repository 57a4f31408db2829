// The checklist handler: which files are asked, how the last answer decides, and when the
// decision log hears of it.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "engine/bulwark.h"
#include "engine/feature_switches.h"
#include "engine/hips_event.h"
#include "engine/match_context.h"
#include "engine/object_info.h"
#include "foundation/codec/driver_events.h"
#include "handlers/other_rule_handlers.h"
#include "platform/win/machine.h"
#include "policy/filter_list.h"
#include "policy/hips_policy.h"
#include "policy/monitor_item.h"

namespace {

constexpr char16_t kChecklist[] = u"{81FB135C-FB4E-426c-8F07-E81C93FF57FF}";

class ChecklistHandlerTest : public testing::Test {
 protected:
  ChecklistHandlerTest() {
    engine_ = std::make_unique<CBulwark>();
    item_.id = 1002;
    item_.group = u"file protection";
    record_.process_id = 2412;
    event_.type = kEventFile;
    event_.record = &record_;
    rule_.actionId = kChecklist;
    // Each signer's entry answers with the number its name ends in.
    std::u16string params;
    for (int answer : {0, 1, 2, 5, 6}) {
      params += u"<param fileSign=\"Signer " + std::u16string(1, char16_t(u'0' + answer)) + u"\" action=\"" +
                std::u16string(1, char16_t(u'0' + answer)) + u"\"/>";
    }
    rule_.SetFilterList(u"checklist", CreateFilterList(u"<ext-param name=\"checklist\">" + params + u"</ext-param>",
                                                       kChecklist, u"checklist")
                                          .release());
    match_.objects = new EventObjectSet;
  }
  ~ChecklistHandlerTest() override { SetFeatureWordBits(1, 0x20, false); }

  // A verified record in `slot` whose embedded signer is `signer` (no file behind it: its digest
  // counts as known, so the handler asks the list at once).
  ObjectInfo* Put(int slot, const std::u16string& signer, std::uint32_t extra_flags = object_flags::kVerify) {
    auto* r = new ObjectInfo(slot == 0 ? kRoleObject : slot + 1, u"C:\\f" + std::u16string(1, char16_t(u'0' + slot)), -1);
    r->signer = signer;
    r->file_kind = 1;
    r->flags |= object_flags::kSignerLookedUp | object_flags::kMd5Known | extra_flags;
    delete match_.objects->objects[slot];
    match_.objects->objects[slot] = r;
    return r;
  }
  int Run(int* verdict) { return ChecklistHandler(&rule_, &item_, engine_.get(), &event_, verdict, &match_); }

  win::ScopedMachine machine_;
  std::unique_ptr<CBulwark> engine_;
  HipsRule rule_{10, nullptr};
  MonitorItem item_;
  DriverEventType3 record_{};
  HipsEvent event_;
  MatchContext match_;
};

TEST_F(ChecklistHandlerTest, TheLastAnswerDecidesAndLogactionPicksWhatIsLogged) {
  struct Case {
    int answer;
    std::int32_t logaction;
    std::int32_t pass_action;
    int result;
    int verdict;  // preset 9: an answer outside the known ones leaves it
    bool logged;
  };
  const Case cases[] = {
      {0, 0, 0, 1, 0, true},  {0, 1, 0, 1, 0, true},  {0, 2, 0, 1, 0, false},
      {5, 0, 0, 1, 0, true},  {5, 1, 0, 1, 0, true},  {5, 2, 0, 1, 0, false},
      {5, 0, 1, 0, 0, true},  // allowing tip on a passing item: the later rules run
      {1, 0, 0, 1, 1, true},  {1, 1, 0, 1, 1, false}, {1, 2, 0, 1, 1, true},
      {6, 0, 0, 1, 1, true},  {6, 1, 0, 1, 1, false}, {6, 2, 0, 1, 1, true},
      {2, 0, 0, 1, 9, false},  // logged with a verdict the decision log does not record
      {2, 2, 0, 1, 9, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "answer " << c.answer << " logaction " << c.logaction);
    engine_->recent_decisions_.clear();
    rule_.logaction = c.logaction;
    item_.passAction = c.pass_action;
    Put(1, u"Signer " + std::u16string(1, char16_t(u'0' + c.answer)));
    int verdict = 9;
    EXPECT_EQ(Run(&verdict), c.result);
    EXPECT_EQ(verdict, c.verdict);
    // The recent-decision list holds what was handed to the log (the answer 2 included, which the
    // log itself then drops as neither allow nor block).
    const bool handed = !engine_->recent_decisions_.empty();
    EXPECT_EQ(handed, c.logged || (c.answer == 2 && c.logaction == 0));
  }
}

TEST_F(ChecklistHandlerTest, AnAllowingFileEndsTheWalkAndAnUnlistedLastFileLeavesTheEventUndecided) {
  // Object blocked, subject unlisted: undecided, although the verdict slot was set to block.
  Put(0, u"Signer 1");
  Put(1, u"Nobody");
  int verdict = 0;
  EXPECT_EQ(Run(&verdict), 0);
  EXPECT_EQ(verdict, 1);

  // Object allowed: the walk ends there, the blocked parent is never asked.
  Put(0, u"Signer 0");
  Put(2, u"Signer 1");
  verdict = 7;
  EXPECT_EQ(Run(&verdict), 1);
  EXPECT_EQ(verdict, 0);

  // Object, subject and parent all blocked: block.
  Put(0, u"Signer 1");
  Put(1, u"Signer 6");
  verdict = 0;
  EXPECT_EQ(Run(&verdict), 1);
  EXPECT_EQ(verdict, 1);
}

TEST_F(ChecklistHandlerTest, OnlyVerifiedRecordsWhoseFileIsKnownAreAsked) {
  Put(1, u"Signer 1", 0);  // not verified
  int verdict = 0;
  EXPECT_EQ(Run(&verdict), 0);
  // Verified, but its digest is neither known nor cached and the file does not exist.
  ObjectInfo* missing = Put(1, u"Signer 1");
  missing->flags &= ~object_flags::kMd5Known;
  EXPECT_EQ(Run(&verdict), 0);
  EXPECT_EQ(verdict, 0);
  EXPECT_NE(missing->flags & object_flags::kMissing, 0u);
}

TEST_F(ChecklistHandlerTest, ItWaitsForAnUndecidedContextAndStepsAsideForTheSwitch) {
  Put(1, u"Signer 1");
  int verdict = 0;
  for (const std::int32_t kind : {kMatchAllowed, kMatchBlocked, kMatchPrompt, kMatchNotifyTipBlock, kMatchCloud}) {
    match_.kind = kind;
    EXPECT_EQ(Run(&verdict), 0) << kind;
  }
  match_.kind = kMatchNotifyTip;
  EXPECT_EQ(Run(&verdict), 1);
  match_.kind = kMatchUndecided;

  SetFeatureWordBits(1, 0x20, true);
  for (const std::int32_t id : {1001, 1030}) {
    item_.id = id;
    EXPECT_EQ(Run(&verdict), 0) << id;
  }
  for (const std::int32_t id : {1000, 1031}) {
    item_.id = id;
    EXPECT_EQ(Run(&verdict), 1) << id;
  }
}

}  // namespace
