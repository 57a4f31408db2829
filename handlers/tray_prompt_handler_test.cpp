// TrayPromptHandler against the host's tray on the machine's endpoint: what it asks, how each
// reply decides, and what it remembers (user behaviour, notify records, permanent choices).
#include "handlers/tray_prompt_handler.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "drivers/check_work_thread_test_support.h"
#include "engine/bulwark.h"
#include "engine/decision_test_support.h"
#include "engine/match_context.h"
#include "engine/object_info.h"
#include "engine/tray_protocol.h"
#include "foundation/codec/driver_events.h"
#include "foundation/codec/rkksp_request.h"
#include "foundation/text/utf8.h"
#include "host/tray_responder.h"
#include "platform/libs/tidelink/tray_settings.h"
#include "platform/win/clock.h"
#include "platform/win/machine.h"
#include "platform/win/processes.h"
#include "policy/hips_policy.h"
#include "policy/monitor_item.h"

namespace {

namespace tray = IPC::OrvTrayMsg;
using host::ScriptedTrayReply;

constexpr const char16_t* kPolicyId = u"{6A1C2F3E-0B4D-4E5F-8A9B-0C1D2E3F4A5B}";
constexpr const char16_t* kScriptHost = u"C:\\Windows\\System32\\wscript.exe";
// Decide's default subject program. Decisions that share it also share whatever the engine keys by
// program path, such as the reply streak, even when their process ids differ.
constexpr const char16_t* kWord = u"C:\\Office\\winword.exe";

using event_road_testing::RecordingLog;

// A user-choice store that keeps the records it is given, and finds by exact subject text.
class RecordingChoices final : public IHipsUserChoosePolicy {
 public:
  // One decoded record. reserved starts at -1, so the 0 that a test expects there must have come
  // from the record's bytes.
  struct Choice {
    std::string subject, group, object;
    std::int32_t policy_valid_type = 0, allow = 0, reserved = -1;
  };
  int Reload() override { return 1; }
  int FindGroupChoice(const char16_t*, const char16_t*, const char16_t*, int, int, int*) override { return 0; }
  // The first stored record with the same subject wins; group, object and policy type are not
  // compared. The answer uses the verdict scale, the reverse of the stored flag: allow 1 gives 0,
  // allow 0 gives 1. A miss returns 0 and leaves the slot as it was.
  int FindChoice(const char16_t* subject, const char16_t*, const char16_t*, int, int* answer) override {
    for (const Choice& c : choices) {
      if (c.subject == KVStringUtils::WStringToUtf8(subject)) {
        *answer = c.allow ? 0 : 1;
        return 1;
      }
    }
    return 0;
  }
  int Reserved3() override { return 0; }
  // Decodes the record at once and keeps no pointer to it, because StorePermanentChoice builds it
  // in a local array that is gone when the handler returns.
  int AddChoice(const std::uint8_t* record) override {
    Choice c;
    c.subject = Text(record + user_choice::kOffSubject);
    c.group = Text(record + user_choice::kOffGroup);
    c.object = Text(record + user_choice::kOffObject);
    c.policy_valid_type = Int(record + user_choice::kOffPolicyValidType);
    c.allow = Int(record + user_choice::kOffAllow);
    c.reserved = Int(record + user_choice::kOffReserved);
    choices.push_back(c);
    return 1;
  }
  // The bound of 260 is the 259 text bytes that PutChoiceText writes at most, plus the zero left
  // by the cleared record. A text of full length therefore still ends inside the bound.
  static std::string Text(const std::uint8_t* p) {
    return std::string(reinterpret_cast<const char*>(p), strnlen(reinterpret_cast<const char*>(p), 260));
  }
  // Reads the low byte first, the reverse of PutChoiceInt: bytes 2, 0, 0, 0 give 2. The top byte
  // is widened to unsigned before the shift, since a value of 0x80 or more would otherwise be
  // shifted into the sign bit of an int.
  static std::int32_t Int(const std::uint8_t* p) {
    return static_cast<std::int32_t>(p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<std::uint32_t>(p[3]) << 24));
  }
  std::vector<Choice> choices;
};

// One decision's inputs: a process event of `pid` whose subject runs `subject` and whose
// object is the script host.
struct Decision {
  // event.record points at this member, so the record has to live as long as the event. A copied
  // Decision would still point at the source's record, which is why Run takes it by reference.
  DriverEventType0 record{};
  HipsEvent event;
  MatchContext match;
  // Neither allow (0) nor block (1), so a test can tell an untouched slot from a decision.
  int verdict = -1;
  int result = -1;

  // Slot 0 holds the object and slot 1 the subject, the indexes that the handler reads. The
  // subject's cache key is the process id, from which CheckAncestorPath starts its walk; the
  // object gets -1, the key that stands for no process there.
  Decision(std::uint32_t pid, std::int32_t kind, std::int32_t level, const char16_t* subject) {
    record.process_id = pid;
    record.operation = 1;
    event.type = kEventProcess;
    event.record = &record;
    match.kind = kind;
    match.level = level;
    match.objects = new EventObjectSet();
    match.objects->objects[0] = new ObjectInfo(kRoleObject, kScriptHost, -1);
    if (subject) match.objects->objects[1] = new ObjectInfo(kRoleSubject, subject, static_cast<std::int32_t>(pid));
  }
  ObjectInfo* subject() { return match.objects->objects[1]; }
  // Appends a marked ancestor of `kind` to the subject's parent chain.
  void MarkedAncestor(const char16_t* path, std::int32_t kind) {
    // A failed assertion leaves only this helper, before parent is dereferenced; the calling test
    // goes on.
    ASSERT_EQ(subject()->AddAncestor(path, object_flags::kAncestorMark), 0);
    // The kind is set on the direct parent, so the helper suits one marked ancestor per subject.
    subject()->parent->file_kind = kind;
  }
};

// Runs the handler with a real engine against a scripted tray on a simulated machine with a manual
// clock. The engine is lent a recording log and a recording choice store, so a test can check the
// verdict, the prompts sent, and what was logged or stored.
class TrayPromptHandlerTest : public ::testing::Test {
 protected:
  TrayPromptHandlerTest() {
    // 2024-03-05 09:07:03.045 UTC; the machine's local time is UTC.
    machine_->clock().SetManual(1000, 1709629623045LL);
    // Set before the tray starts and before the handler can send a request.
    SetTimeout(5000);
    engine_ = std::make_unique<CBulwark>();
    engine_->log_db_ = &log_;
    engine_->user_choices_ = &choices_;
    policy_.SetId(kPolicyId);
    // The lifetime test moves the clock 31 * 1000 ms, just past this value.
    policy_.userBehaviourLifetime = 30;
    // Differs from kSubjectOnlyChoiceItemId, so a permanent answer may be stored under a marked
    // ancestor unless a test changes the id.
    item_.id = 1201;
    item_.group = u"ScriptHost";
    item_.action = 1;
    item_.notifyType = u"ProcessStart";
    item_.PolicyValidType = 2;
    std::string error;
    // A constructor cannot use the fatal ASSERT macros, so a tray that fails to start marks the
    // test as failed but its body still runs.
    EXPECT_TRUE(tray_.Start(&error)) << error;
  }
  // The tray stops while the machine it was built on is still alive. The engine's pointers lead to
  // members of this fixture and are cleared before the engine itself is destroyed.
  ~TrayPromptHandlerTest() override {
    tray_.Stop();
    engine_->log_db_ = nullptr;
    engine_->user_choices_ = nullptr;
  }

  // Long enough for any answer on a loaded machine; short only where the tray stays silent.
  void SetTimeout(std::uint32_t ms) {
    // Reads the current settings first, so that writing them back changes the timeout alone.
    tidelink::TraySettings s = tidelink::GetTraySettings(*machine_);
    s.timeout_ms = ms;
    tidelink::SetTraySettings(*machine_, s);
  }
  // Returns the verdict and leaves the handler's own return value in d.result. The two must be
  // kept apart: 0 means allow as a verdict but "nothing decided" as a result.
  int Run(Decision& d) {
    d.result = TrayPromptHandler(&rule_, &item_, engine_.get(), &d.event, &d.verdict, &d.match);
    return d.verdict;
  }
  // The verdict of a fresh decision for `pid`, with `reply` scripted first (when given).
  int Decide(std::uint32_t pid, const ScriptedTrayReply* reply = nullptr, std::int32_t kind = kMatchPrompt,
             std::int32_t level = 2, const char16_t* subject = kWord) {
    // The reply has to be queued before Run, because the handler blocks until the tray answers.
    // Tests pass no reply where they expect a remembered decision or have stopped the tray.
    if (reply) tray_.Script(*reply);
    // Each call builds new inputs, so anything remembered between two calls must come from the
    // engine.
    Decision d(pid, kind, level, subject);
    Run(d);
    EXPECT_EQ(d.result, 1);
    return d.verdict;
  }
  std::size_t Prompts() const { return tray_.Prompts().size(); }
  // Needs at least one prompt received, since back() on an empty list is undefined.
  tray::TrayTipRtpProtection_Invoke LastPrompt() const { return tray_.Prompts().back().request; }
  // Sets the three fields independently, so a case can send a block field that contradicts the
  // user's reply or the error code.
  static ScriptedTrayReply Reply(std::uint32_t block, int userreply, int errorcode = tray::eTIPS_ERROR_SUCCESS) {
    ScriptedTrayReply r;
    r.block = block;
    r.userreply = userreply;
    r.errorcode = errorcode;
    return r;
  }

  // Members are destroyed in reverse order, so the machine outlives the engine and the tray that
  // work on it. The log and the choice store likewise come before the engine that points at them,
  // and policy_ before rule_, which takes its address.
  win::ScopedMachine machine_;
  RecordingLog log_;
  RecordingChoices choices_;
  std::unique_ptr<CBulwark> engine_;
  HipsPolicy policy_;
  HipsRule rule_{1, &policy_};
  MonitorItem item_;
  host::TrayResponder tray_{*machine_};
};

TEST_F(TrayPromptHandlerTest, MissingEventOrVerdictSlotDecidesNothing) {
  Decision d(10, kMatchPrompt, 2, kWord);
  EXPECT_EQ(TrayPromptHandler(&rule_, &item_, engine_.get(), nullptr, &d.verdict, &d.match), 0);
  EXPECT_EQ(TrayPromptHandler(&rule_, &item_, engine_.get(), &d.event, nullptr, &d.match), 0);
  // The engine arrives as the untyped context argument; without it the handler returns before it
  // looks up remembered answers.
  EXPECT_EQ(TrayPromptHandler(&rule_, &item_, nullptr, &d.event, &d.verdict, &d.match), 0);
  EXPECT_EQ(Prompts(), 0u);
}

TEST_F(TrayPromptHandlerTest, AnswerIsRememberedForTheProcessPolicyAndGroupWithinTheLifetime) {
  const ScriptedTrayReply block = ScriptedTrayReply::UserChose(false, false);
  const ScriptedTrayReply allow = ScriptedTrayReply::UserChose(true, false);
  EXPECT_EQ(Decide(100, &block), 1);
  EXPECT_EQ(Prompts(), 1u);
  // The same process, policy and group: the first answer, without a prompt.
  EXPECT_EQ(Decide(100), 1);
  EXPECT_EQ(Prompts(), 1u);
  // Another process is asked.
  EXPECT_EQ(Decide(101, &allow), 0);
  EXPECT_EQ(Prompts(), 2u);
  // After the lifetime the first process is asked again.
  machine_->clock().Advance(31 * 1000);
  // The reply differs from the remembered block, so a verdict of 0 shows that the new prompt
  // decided.
  EXPECT_EQ(Decide(100, &allow), 0);
  EXPECT_EQ(Prompts(), 3u);
  // Another group is asked as well.
  item_.group = u"Drivers";
  // The allow just remembered for process 100 is still within its lifetime. The block shows that
  // it does not cover the new group.
  EXPECT_EQ(Decide(100, &block), 1);
  EXPECT_EQ(Prompts(), 4u);
}

TEST_F(TrayPromptHandlerTest, RequestCarriesTheItemTheEventAndTheLocalTime) {
  const ScriptedTrayReply allow = ScriptedTrayReply::UserChose(true, false);
  // Built by hand because Decide keeps its Decision to itself, while this test must set tip_text
  // and read prompted.
  Decision d(200, kMatchPrompt, 2, kWord);
  d.match.tip_text = u"0";  // "0" stands for no tip text: the item's notifyType is sent
  tray_.Script(allow);
  Run(d);
  EXPECT_EQ(d.match.prompted, 1);
  const tray::TrayTipRtpProtection_Invoke r = LastPrompt();
  EXPECT_EQ(r.monitorid(), 1201u);
  EXPECT_EQ(r.notifyonly(), 0u);
  EXPECT_EQ(r.verifytype(), 2u);
  EXPECT_EQ(host::DecodePromptText(r.tipstype()), u"ProcessStart");
  EXPECT_EQ(r.seclevel(), 2u);
  // For a question this is the item's action; for a tip it is the match kind, as the second half
  // of the test checks.
  EXPECT_EQ(r.defaultaction(), 1u);
  EXPECT_EQ(host::DecodePromptText(r.groupname()), u"ScriptHost");
  // The parts are not zero-padded: 09:07:03.045 becomes 9:7:3:45, with 45 the milliseconds.
  EXPECT_EQ(host::DecodePromptText(r.localtime()), u"2024-3-5 9:7:3:45");
  EXPECT_EQ(r.datatype(), 0u);
  EXPECT_EQ(r.verbstype(), 1u);
  EXPECT_EQ(host::DecodePromptText(r.subjectprocpath()), kWord);
  EXPECT_EQ(r.subjectprocid(), 200u);
  EXPECT_EQ(host::DecodePromptText(r.objectprocpath()), kScriptHost);
  EXPECT_TRUE(r.has_userchoose());
  // The handler maps streak 0 to 1, streak 1 to 2 and no streak to 0. The field is set even for 0,
  // hence the presence check before this one.
  EXPECT_EQ(r.userchoose(), 0u);

  // A new process id, because a blocking tip looks in the user-behaviour list like a question
  // does, and the allow given to process 200 would be in the way.
  Decision tip(201, kMatchNotifyTipBlock, 2, kWord);
  tip.match.tip_text = u"DangerousStart";
  tray_.Script(allow);
  Run(tip);
  EXPECT_EQ(host::DecodePromptText(LastPrompt().tipstype()), u"DangerousStart");
  EXPECT_EQ(LastPrompt().notifyonly(), 1u);
  EXPECT_EQ(LastPrompt().defaultaction(), 6u);
}

TEST_F(TrayPromptHandlerTest, ReplyStreakOfTwoBlocksHintsTheNextPrompt) {
  const ScriptedTrayReply block = ScriptedTrayReply::UserChose(false, false);
  Decide(300, &block);
  // The streak belongs to the program path and the remembered answer to the process. New process
  // ids therefore keep the prompts coming while the blocks add up. The handler reads the streak
  // before it asks, so this prompt knows only the block of process 300.
  Decide(301, &block);
  EXPECT_EQ(LastPrompt().userchoose(), 0u);  // one block so far: no streak
  Decide(302, &block);
  EXPECT_EQ(LastPrompt().userchoose(), 2u);
  // A permanent answer ends the streak.
  const ScriptedTrayReply always = ScriptedTrayReply::UserChose(true, true);
  // The streak is forgotten in the same step that stores the permanent answer, so this part
  // depends on the fixture's choice store being attached.
  Decide(303, &always);
  const ScriptedTrayReply allow = ScriptedTrayReply::UserChose(true, false);
  Decide(304, &allow);
  EXPECT_EQ(LastPrompt().userchoose(), 0u);
}

TEST_F(TrayPromptHandlerTest, EachReplyKindDecides) {
  struct Case {
    const char* name;
    std::int32_t kind;
    std::int32_t level;
    ScriptedTrayReply reply;
    int verdict;
  };
  ScriptedTrayReply silent;
  silent.kind = ScriptedTrayReply::Kind::kNeverAnswer;
  ScriptedTrayReply garbage;
  garbage.kind = ScriptedTrayReply::Kind::kGarbage;
  // Most rows set the reply or the level against the expected verdict, to show which one counts.
  // On success the block field decides, not userreply. Code 103 allows even at level 3; code 108
  // blocks a question even at level 0 but allows a tip. The failures go by level: 3 blocks, 2 and
  // 1 allow. A blocking tip blocks although the user allowed.
  const Case cases[] = {
      {"success, block set", kMatchPrompt, 2, Reply(1, tray::eUR_BLOCK), 1},
      {"success, allow", kMatchPrompt, 2, Reply(0, tray::eUR_ALLOW), 0},
      {"success, block field wins over the reply", kMatchPrompt, 2, Reply(1, tray::eUR_ALLOW), 1},
      {"tip success, block 0", kMatchNotifyTip, 3, Reply(0, tray::eUR_BLOCK), 0},
      {"tips config not found", kMatchPrompt, 3, Reply(1, tray::eUR_BLOCK, 103), 0},
      {"no disturb, prompt", kMatchPrompt, 0, Reply(0, tray::eUR_ALLOW, 108), 1},
      {"no disturb, tip", kMatchNotifyTip, 3, Reply(1, tray::eUR_BLOCK, 108), 0},
      {"no tray, level 3", kMatchPrompt, 3, Reply(0, tray::eUR_ALLOW, tray::eTIPS_ERROR_NO_TRAY), 1},
      {"no tray, level 2", kMatchPrompt, 2, Reply(1, tray::eUR_BLOCK, tray::eTIPS_ERROR_NO_TRAY), 0},
      {"time-out, level 3", kMatchPrompt, 3, silent, 1},
      {"time-out, level 1", kMatchPrompt, 1, silent, 0},
      {"garbage, level 3", kMatchPrompt, 3, garbage, 1},
      {"blocking tip, user allows", kMatchNotifyTipBlock, 0, Reply(0, tray::eUR_ALLOW), 1},
  };
  std::uint32_t pid = 1000;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The silent case has to wait out the whole timeout, so it gets a short one.
    SetTimeout(c.reply.kind == ScriptedTrayReply::Kind::kNeverAnswer ? 200 : 5000);
    // Each case its own program, so no tip record or remembered answer carries over.
    const std::u16string program = u"C:\\case" + std::u16string(1, static_cast<char16_t>(u'a' + pid % 26)) + u".exe";
    // The letter is taken before the id is raised: 1000 % 26 is 12, so the first row runs
    // casem.exe as process 1001, and the thirteenth reaches the letter y. More than 26 rows would
    // repeat a program.
    EXPECT_EQ(Decide(++pid, &c.reply, c.kind, c.level, program.c_str()), c.verdict);
  }
  // Unanswered and garbled exchanges count too, so no row was decided from memory.
  EXPECT_EQ(Prompts(), std::size(cases));
}

// The decision for a failed prompt is kept like an answer: within the lifetime the process is
// not asked again, and gets the same verdict.
TEST_F(TrayPromptHandlerTest, FailedPromptIsRememberedLikeAnAnswer) {
  // The fixture's destructor stops the tray again, so Stop has to bear a second call.
  tray_.Stop();  // no tray at all
  EXPECT_EQ(Decide(400, nullptr, kMatchPrompt, 3), 1);
  // Level 0 alone would allow a failed prompt; the block can only be the decision remembered from
  // the level 3 call.
  EXPECT_EQ(Decide(400, nullptr, kMatchPrompt, 0), 1);
  EXPECT_EQ(engine_->user_behaviours_.size(), 1u);
}

TEST_F(TrayPromptHandlerTest, NotifyTipShownAndAllowedIsNotShownAgain) {
  const ScriptedTrayReply allow = ScriptedTrayReply::UserChose(true, false);
  const ScriptedTrayReply block = ScriptedTrayReply::UserChose(false, false);
  EXPECT_EQ(Decide(500, &allow, kMatchNotifyTip), 0);
  EXPECT_EQ(Decide(501, nullptr, kMatchNotifyTip), 0);  // another process of the same program
  EXPECT_EQ(Prompts(), 1u);
  // Tips that do not block are kept as notify records, by program and group, and leave the
  // per-process list alone.
  EXPECT_TRUE(engine_->user_behaviours_.empty());
  // A tip that ended blocked is shown again next time.
  const char16_t* other = u"C:\\Tools\\other.exe";
  EXPECT_EQ(Decide(502, &block, kMatchNotifyTip, 2, other), 1);
  EXPECT_EQ(Decide(503, &allow, kMatchNotifyTip, 2, other), 0);
  // One prompt for the first program and two for the other, whose blocked tip did not suppress the
  // next one.
  EXPECT_EQ(Prompts(), 3u);
}

TEST_F(TrayPromptHandlerTest, PermanentAnswerIsStoredWithTheUserChoice) {
  const ScriptedTrayReply block_always = Reply(1, tray::eUR_BLOCK_ALWAYS);
  const ScriptedTrayReply allow_always = Reply(0, tray::eUR_ALLOW_ALWAYS);
  EXPECT_EQ(Decide(600, &block_always), 1);
  EXPECT_EQ(Decide(601, &allow_always), 0);
  ASSERT_EQ(choices_.choices.size(), 2u);
  const RecordingChoices::Choice& blocked = choices_.choices[0];
  EXPECT_EQ(blocked.subject, "C:\\Office\\winword.exe");
  EXPECT_EQ(blocked.object, "C:\\Windows\\System32\\wscript.exe");
  EXPECT_EQ(blocked.group, "ScriptHost");
  EXPECT_EQ(blocked.policy_valid_type, 2);
  // The stored flag is 1 for a permanent allow and 0 for a permanent block, the opposite of the
  // verdict.
  EXPECT_EQ(blocked.allow, 0);
  EXPECT_EQ(blocked.reserved, 0);
  EXPECT_EQ(choices_.choices[1].allow, 1);
  // Ordinary answers store nothing.
  const ScriptedTrayReply block = ScriptedTrayReply::UserChose(false, false);
  Decide(602, &block);
  EXPECT_EQ(choices_.choices.size(), 2u);
  // Without a store the answer still decides.
  engine_->user_choices_ = nullptr;
  // With no store the handler skips the storing step, but the verdict was already set from the
  // reply.
  EXPECT_EQ(Decide(603, &block_always), 1);
}

// A path longer than the record's 259 bytes is cut on a character boundary: a cut inside a
// character stored invalid UTF-8.
TEST_F(TrayPromptHandlerTest, ALongNonAsciiPathIsStoredCutOnACharacterBoundary) {
  // Each round adds 3 units that take 2 + 3 + 1 = 6 bytes in UTF-8. After 66 rounds and the file
  // name the path has 208 units and 406 bytes. Byte 259 falls inside a three-byte euro sign, so
  // the last whole character within the limit ends at byte 257.
  std::u16string subject = u"C:\\";
  while (subject.size() < 200) subject += u"\u00e9\u20ac\\";
  subject += u"app.exe";
  const ScriptedTrayReply block_always = Reply(1, tray::eUR_BLOCK_ALWAYS);
  EXPECT_EQ(Decide(650, &block_always, kMatchPrompt, 2, subject.c_str()), 1);
  ASSERT_EQ(choices_.choices.size(), 1u);
  const std::string& stored = choices_.choices[0].subject;
  const std::string full = KVStringUtils::WStringToUtf8(subject);
  // Makes sure the path is long enough for the cut to happen at all.
  ASSERT_GT(full.size(), 259u);
  EXPECT_LE(stored.size(), 259u);
  EXPECT_EQ(stored, KVStringUtils::Utf8CutAtCharacter(full, 259));
  EXPECT_EQ(KVStringUtils::WStringToUtf8(KVStringUtils::Utf8ToWString(stored)), stored);  // valid UTF-8
}

TEST_F(TrayPromptHandlerTest, PermanentAnswerOfASignedSubjectGoesToItsUnsignedMarkedAncestor) {
  struct Case {
    const char* name;
    std::int32_t item_id;
    std::int32_t subject_kind;
    std::int32_t ancestor_kind;
    const char* stored_subject;
  };
  // Kinds 1 and 5 count as signed. The ancestor's path is stored only when the subject is signed,
  // the ancestor is not, and the item is not the subject-only one; each later row breaks one of
  // these conditions and falls back to the subject's own path.
  const Case cases[] = {
      {"signed subject, unsigned ancestor", 1201, 1, 0, "C:\\Users\\me\\dropper.exe"},
      {"subject-only item", kSubjectOnlyChoiceItemId, 1, 0, "C:\\Office\\winword.exe"},
      {"unsigned subject", 1201, 0, 0, "C:\\Office\\winword.exe"},
      {"signed ancestor", 1201, 5, 1, "C:\\Office\\winword.exe"},
  };
  std::uint32_t pid = 700;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Empties the store so that index 0 is this row's record and an earlier row's choice cannot be
    // found.
    choices_.choices.clear();
    item_.id = c.item_id;
    tray_.Script(Reply(1, tray::eUR_BLOCK_ALWAYS));
    Decision d(++pid, kMatchPrompt, 2, kWord);
    d.subject()->file_kind = c.subject_kind;
    d.MarkedAncestor(u"C:\\Users\\me\\dropper.exe", c.ancestor_kind);
    Run(d);
    EXPECT_EQ(d.verdict, 1);
    ASSERT_EQ(choices_.choices.size(), 1u);
    EXPECT_EQ(choices_.choices[0].subject, c.stored_subject);
  }
}

// On a 64-bit machine the 32-bit engine sees System32 through its Sysnative alias. The choice
// stored for an ancestor and the path that a later look-up asks for take one form.
TEST_F(TrayPromptHandlerTest, ChoiceStoredForAnAncestorIsFoundOnA64BitMachine) {
  // Set before the handler runs, so that the path form used for storing and for the prompt is that
  // of a 64-bit machine.
  machine_->os().is_64bit = true;
  const std::u16string ancestor = u"C:\\Windows\\Sysnative\\mshta.exe";
  tray_.Script(Reply(1, tray::eUR_BLOCK_ALWAYS));
  Decision d(800, kMatchPrompt, 2, kWord);
  d.subject()->file_kind = 1;
  d.MarkedAncestor(ancestor.c_str(), 0);
  Run(d);
  ASSERT_EQ(choices_.choices.size(), 1u);
  // The tray was shown the same form that was stored.
  EXPECT_EQ(KVStringUtils::WStringToUtf8(host::DecodePromptText(LastPrompt().subjectmodpath())),
            choices_.choices[0].subject);
  // Starts at a value that FindChoice never writes, so the final check proves that the slot was
  // filled.
  int answer = 2;
  // The store compares exact text, so the look-up succeeds only if ChoicePathForm gives the same
  // form here as it did when the choice was stored.
  EXPECT_EQ(choices_.FindChoice(ChoicePathForm(d.subject()->parent->path).c_str(), u"ScriptHost", kScriptHost, 2,
                                &answer),
            1);
  EXPECT_EQ(answer, 1);
}

TEST_F(TrayPromptHandlerTest, LogActionAndLogTypeChooseWhatIsLogged) {
  struct Case {
    const char* name;
    std::int32_t logaction;
    std::int32_t log_type;
    std::int32_t cloud_result_kind;
    bool allow;
    bool logged;
  };
  // LogType is a bit mask indexed by the cloud result kind, and 0 logs all kinds. For 0x4, kind 2
  // gives (4 >> 2) & 1 = 1 and is logged, while kind 1 gives (4 >> 1) & 1 = 0 and is not. A
  // logaction other than 0, 1 or 2 logs nothing.
  const Case cases[] = {
      {"logaction 0", 0, 0, 0, true, true},
      {"logaction 1, allow", 1, 0, 0, true, true},
      {"logaction 1, block", 1, 0, 0, false, false},
      {"logaction 2, block", 2, 0, 0, false, true},
      {"logaction 2, allow", 2, 0, 0, true, false},
      {"logaction 3", 3, 0, 0, false, false},
      {"LogType has the cloud kind's bit", 0, 0x4, 2, true, true},
      {"LogType lacks the cloud kind's bit", 0, 0x4, 1, true, false},
  };
  std::uint32_t pid = 900;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    log_.kinds.clear();
    rule_.logaction = c.logaction;
    item_.LogType = c.log_type;
    tray_.Script(ScriptedTrayReply::UserChose(c.allow, false));
    // A new process id for each row: a remembered answer would end the handler before it reaches
    // the logging step.
    Decision d(++pid, kMatchPrompt, 2, kWord);
    d.match.cloud_result_kind = c.cloud_result_kind;
    Run(d);
    EXPECT_EQ(log_.kinds.size(), c.logged ? 1u : 0u);
    // The log receives kind 1 for an allowed event and 2 for a blocked one.
    if (c.logged) { EXPECT_EQ(log_.kinds[0], c.allow ? 1 : 2); }
  }
}

// The worker's request was answered by the watchdog while the decision ran: nobody is asked,
// the event is allowed, nothing is logged, and the allow is remembered for the process.
TEST_F(TrayPromptHandlerTest, RequestAlreadyAnsweredByTheWatchdogAsksNobody) {
  // At level 3 a failed prompt would block, so the allow below shows that this path does not go by
  // the level.
  Decision d(1000, kMatchPrompt, 3, kWord);
  {
    // Run has to happen inside this scope, on the same thread, so that EndRequest reports the
    // request as already answered.
    watchdog_testing::RequestAnsweredByWatchdog answered;
    ASSERT_TRUE(answered.started());
    // A block is queued so that asking the tray by mistake would change the verdict.
    tray_.Script(ScriptedTrayReply::UserChose(false, false));
    Run(d);
  }

  EXPECT_EQ(d.result, 1);
  EXPECT_EQ(d.verdict, 0);
  EXPECT_EQ(Prompts(), 0u);
  EXPECT_TRUE(log_.kinds.empty());
  ASSERT_EQ(engine_->user_behaviours_.size(), 1u);
  EXPECT_EQ(engine_->user_behaviours_.front().answer, 0);
}

class CheckAncestorPathTest : public TrayPromptHandlerTest {
 protected:
  // Adds a process to the machine's table, which the ancestor walk reads by process id. A parent
  // id of 0 marks the top of a chain in these tests.
  void AddProcess(std::uint32_t pid, std::uint32_t parent, const char16_t* image) {
    win::ProcessRecord p;
    p.process_id = pid;
    p.parent_process_id = parent;
    p.image_path = image;
    ASSERT_TRUE(win::MachineProcesses(*machine_).Add(p));
  }
};

TEST_F(CheckAncestorPathTest, ProgramStartedUnderTheExemptProgramIsAllowedWithoutAPrompt) {
  // 1100 <- 1101 (explorer) <- 1102 (the exempt program, grandparent) ... subject 1103.
  AddProcess(1102, 0, u"C:\\Vendor\\Exempt.exe");
  AddProcess(1101, 1102, u"C:\\Windows\\explorer.exe");
  AddProcess(1103, 1101, kWord);
  // Written in another letter case than the process image, as the comparison ignores ASCII case.
  engine_->prompt_exempt_path_ = u"c:\\vendor\\EXEMPT.exe";
  Decision d(1103, kMatchPrompt, 3, kWord);
  // The walk reads the parent of 1103, which is explorer (1101), and then the parent of 1101,
  // which is the exempt program (1102), so it matches on the second step.
  EXPECT_EQ(CheckAncestorPath(&d.verdict, engine_.get(), &d.event, &d.match), 4);
  EXPECT_EQ(d.verdict, 0);
  // Cleared so that the 0 checked after Run comes from the handler and not from the direct call
  // above.
  d.verdict = -1;
  tray_.Script(ScriptedTrayReply::UserChose(false, false));
  Run(d);
  EXPECT_EQ(d.result, 1);
  EXPECT_EQ(d.verdict, 0);
  EXPECT_EQ(Prompts(), 0u);
}

TEST_F(CheckAncestorPathTest, EmptyPathsNeverMatch) {
  // The parent's image path could not be read (empty), and no exempt program is set.
  AddProcess(1201, 0, u"");
  AddProcess(1202, 1201, kWord);
  Decision d(1202, kMatchPrompt, 3, kWord);
  // With no exempt program set the function returns before it walks any ancestor.
  EXPECT_EQ(CheckAncestorPath(&d.verdict, engine_.get(), &d.event, &d.match), 5);
  engine_->prompt_exempt_path_ = u"C:\\Vendor\\Exempt.exe";
  // Now the walk does run, but it passes over the parent's empty path without comparing it.
  EXPECT_EQ(CheckAncestorPath(&d.verdict, engine_.get(), &d.event, &d.match), 5);
  EXPECT_EQ(d.verdict, -1);
  tray_.Script(ScriptedTrayReply::UserChose(false, false));
  // A result of 5 lets the handler go on to the prompt, whose reply blocks.
  EXPECT_EQ(Run(d), 1);
  EXPECT_EQ(Prompts(), 1u);
}

TEST_F(CheckAncestorPathTest, WalkStopsAfterSixAncestors) {
  engine_->prompt_exempt_path_ = u"C:\\Vendor\\Exempt.exe";
  AddProcess(1300, 0, u"C:\\Vendor\\Exempt.exe");  // the seventh ancestor of 1307
  for (std::uint32_t pid = 1301; pid <= 1307; ++pid) AddProcess(pid, pid - 1, u"C:\\chain.exe");
  Decision far(1307, kMatchPrompt, 3, kWord);
  // The ancestors 1306 down to 1301 use up the six steps, so 1300 is never reached.
  EXPECT_EQ(CheckAncestorPath(&far.verdict, engine_.get(), &far.event, &far.match), 5);
  Decision near(1306, kMatchPrompt, 3, kWord);
  // Seen from 1306, process 1300 is the sixth ancestor, the last one that the walk examines.
  EXPECT_EQ(CheckAncestorPath(&near.verdict, engine_.get(), &near.event, &near.match), 4);
}

}  // namespace
