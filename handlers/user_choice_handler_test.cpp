// UserChoiceHandler with a fake store and a fake trust interface: which stored choice decides,
// what each answer does, the trust check's conditions and order, and a choice stored by the
// prompt handler on a 64-bit machine found again.
#include "handlers/user_choice_handler.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "engine/bulwark.h"
#include "engine/feature_switches.h"
#include "engine/match_context.h"
#include "engine/object_info.h"
#include "engine/trust_interface.h"
#include "foundation/codec/driver_events.h"
#include "foundation/text/utf8.h"
#include "handlers/tray_prompt_handler.h"
#include "host/tray_responder.h"
#include "platform/libs/tidelink/tray_settings.h"
#include "platform/win/machine.h"
#include "platform/win/modules.h"
#include "policy/hips_policy.h"
#include "policy/monitor_item.h"

namespace {

namespace tray = IPC::OrvTrayMsg;

constexpr const char16_t* kWord = u"C:\\Office\\winword.exe";
constexpr const char16_t* kScriptHost = u"C:\\Windows\\System32\\wscript.exe";
constexpr const char16_t* kDropper = u"C:\\Users\\me\\dropper.exe";
constexpr const char16_t* kGroup = u"ScriptHost";
constexpr int kValidType = 2;

std::string Narrow(const char16_t* text) { return KVStringUtils::WStringToUtf8(text != nullptr ? text : u""); }

// A store keyed by (subject, group, object, PolicyValidType), as the records give them; it
// tells which find operation asked for what.
class FakeChoices final : public IHipsUserChoosePolicy {
 public:
  using Key = std::tuple<std::string, std::string, std::string, int>;
  int Reload() override { return 1; }
  int FindGroupChoice(const char16_t* group, const char16_t* subject, const char16_t* object, int, int type,
                      int* answer) override {
    asked.push_back("group:" + Narrow(subject));
    return Find({Narrow(subject), Narrow(group), Narrow(object), type}, answer);
  }
  int FindChoice(const char16_t* subject, const char16_t* group, const char16_t* object, int type,
                 int* answer) override {
    asked.push_back("choice:" + Narrow(subject));
    return Find({Narrow(subject), Narrow(group), Narrow(object), type}, answer);
  }
  int Reserved3() override { return 0; }
  int AddChoice(const std::uint8_t* record) override {
    auto text = [record](std::uint32_t off) { return std::string(reinterpret_cast<const char*>(record + off)); };
    const int allow = record[user_choice::kOffAllow];
    stored[{text(user_choice::kOffSubject), text(user_choice::kOffGroup), text(user_choice::kOffObject),
            record[user_choice::kOffPolicyValidType]}] = allow != 0 ? 0 : 1;
    return 1;
  }
  void Store(const char16_t* subject, int answer) { stored[{Narrow(subject), Narrow(kGroup), Narrow(kScriptHost), kValidType}] = answer; }

  std::map<Key, int> stored;
  std::vector<std::string> asked;

 private:
  int Find(const Key& key, int* answer) {
    auto it = stored.find(key);
    if (it == stored.end()) return 0;
    *answer = it->second;
    return 1;
  }
};

class FakeTrust final : public ITrustCheck {
 public:
  win::ULONG AddRef() override { return 1; }
  win::ULONG Release() override {
    if (on_release) on_release();
    return 0;
  }
  win::HRESULT Reserved2() override { return 0; }
  win::HRESULT Reserved3() override { return 0; }
  int CheckTrust(const char16_t* path, const char16_t* text) override {
    asked.push_back(Narrow(path));
    EXPECT_EQ(Narrow(text), "");
    return trusted == Narrow(path) ? 1 : 0;
  }
  std::string trusted;
  std::vector<std::string> asked;
  std::function<void()> on_release;
};

// A process start of `pid`: the subject (the word processor) starts the script host.
struct Decision {
  DriverEventType0 record{};
  HipsEvent event;
  MatchContext match;
  int verdict = -1;

  explicit Decision(std::uint32_t pid, const char16_t* subject = kWord) {
    record.process_id = pid;
    record.operation = 1;
    event.type = kEventProcess;
    event.record = &record;
    match.objects = new EventObjectSet();
    match.objects->objects[0] = new ObjectInfo(kRoleObject, kScriptHost, -1);
    match.objects->objects[1] = new ObjectInfo(kRoleSubject, subject, static_cast<std::int32_t>(pid));
  }
  ObjectInfo* object() { return match.objects->objects[0]; }
  ObjectInfo* subject() { return match.objects->objects[1]; }
  void MarkedAncestor(const char16_t* path, std::int32_t kind = 0) {
    ASSERT_EQ(subject()->AddAncestor(path, object_flags::kAncestorMark), 0);
    subject()->parent->file_kind = kind;
  }
};

class UserChoiceHandlerTest : public ::testing::Test {
 protected:
  UserChoiceHandlerTest() {
    engine_ = std::make_unique<CBulwark>();
    engine_->user_choices_ = &choices_;
    policy_.SetId(u"{6A1C2F3E-0B4D-4E5F-8A9B-0C1D2E3F4A5B}");
    item_.id = 1201;
    item_.group = kGroup;
    item_.PolicyValidType = kValidType;
    item_.notifyType = u"ProcessStart";
  }
  ~UserChoiceHandlerTest() override {
    g_feature_switch_words[2].store(0);
    engine_->user_choices_ = nullptr;
    engine_->trust_ = TrustInterfaceHolder{};
  }
  int Run(Decision& d) { return UserChoiceHandler(&rule_, &item_, engine_.get(), &d.event, &d.verdict, &d.match); }
  void InstallTrust() {
    engine_->trust_.present = 1;
    engine_->trust_.object = &trust_;
  }

  win::ScopedMachine machine_;
  FakeChoices choices_;
  FakeTrust trust_;
  std::unique_ptr<CBulwark> engine_;
  HipsPolicy policy_;
  HipsRule rule_{1, &policy_};
  MonitorItem item_;
};

TEST_F(UserChoiceHandlerTest, StoredChoicesOfTheAncestorAndTheSubject) {
  struct Case {
    const char* name;
    int ancestor_answer;  // -1: nothing stored for the ancestor (or no ancestor)
    int subject_answer;   // -1: nothing stored for the subject
    bool with_ancestor;
    int result, verdict, kind;
  };
  const Case cases[] = {
      {"nothing stored", -1, -1, true, 0, -1, kMatchUndecided},
      {"ancestor block decides alone", 1, -1, true, 1, 1, kMatchBlocked},
      {"ancestor block before a subject allow", 1, 0, true, 1, 1, kMatchBlocked},
      {"ancestor allow alone does not decide", 0, -1, true, 0, -1, kMatchUndecided},
      {"ancestor allow, then the subject's block", 0, 1, true, 1, 1, kMatchBlocked},
      {"subject allow", -1, 0, false, 1, 0, kMatchAllowed},
      {"subject block", -1, 1, false, 1, 1, kMatchBlocked},
      {"another answer decides without a verdict", -1, 7, false, 1, -1, kMatchUndecided},
  };
  std::uint32_t pid = 100;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    choices_.stored.clear();
    choices_.asked.clear();
    if (c.ancestor_answer >= 0) choices_.Store(kDropper, c.ancestor_answer);
    if (c.subject_answer >= 0) choices_.Store(kWord, c.subject_answer);
    Decision d(++pid);
    if (c.with_ancestor) d.MarkedAncestor(kDropper);
    EXPECT_EQ(Run(d), c.result);
    EXPECT_EQ(d.verdict, c.verdict);
    EXPECT_EQ(d.match.kind, c.kind);
    // The ancestor is asked by FindChoice, the subject by FindGroupChoice, unless a block for
    // the ancestor decided.
    std::vector<std::string> expected;
    if (c.with_ancestor) expected.push_back("choice:" + Narrow(kDropper));
    if (!(c.with_ancestor && c.ancestor_answer == 1)) expected.push_back("group:" + Narrow(kWord));
    EXPECT_EQ(choices_.asked, expected);
  }
}

TEST_F(UserChoiceHandlerTest, WithoutTheStoreNothingIsDecided) {
  choices_.Store(kWord, 1);
  engine_->user_choices_ = nullptr;
  Decision d(200);
  EXPECT_EQ(Run(d), 0);
  EXPECT_EQ(d.verdict, -1);
  EXPECT_TRUE(choices_.asked.empty());
}

TEST_F(UserChoiceHandlerTest, TrustCheckAsksTheAncestorThenTheSubjectThenTheObject) {
  struct Case {
    const char* name;
    bool switch_on, interface;
    const char16_t* subject_path;
    std::int32_t subject_kind;
    std::string trusted;
    std::vector<std::string> asked;
    int result;
  };
  const std::string dropper = Narrow(kDropper), word = Narrow(kWord), host = Narrow(kScriptHost);
  const Case cases[] = {
      {"switch off", false, true, kWord, 0, word, {}, 0},
      {"no interface", true, false, kWord, 0, word, {}, 0},
      {"nothing trusted: every file asked in order", true, true, kWord, 0, "", {dropper, word, host}, 0},
      {"the ancestor vouched for", true, true, kWord, 0, dropper, {dropper}, 1},
      {"the subject vouched for", true, true, kWord, 0, word, {dropper, word}, 1},
      {"a signed subject: only the object", true, true, kWord, 1, host, {host}, 1},
      {"an empty subject path is not asked", true, true, u"", 0, "", {dropper, host}, 0},
  };
  std::uint32_t pid = 300;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    g_feature_switch_words[2].store(c.switch_on ? kTrustCheckSwitchBit : 0);
    engine_->trust_ = TrustInterfaceHolder{};
    if (c.interface) InstallTrust();
    trust_.asked.clear();
    trust_.trusted = c.trusted;
    Decision d(++pid, c.subject_path);
    d.MarkedAncestor(kDropper);
    d.subject()->flags |= object_flags::kVerify;
    d.subject()->file_kind = c.subject_kind;
    d.object()->flags |= object_flags::kVerify;
    EXPECT_EQ(Run(d), c.result);
    EXPECT_EQ(trust_.asked, c.asked);
    if (c.result == 1) {
      EXPECT_EQ(d.verdict, 0);
      EXPECT_EQ(d.match.kind, kMatchAllowed);
    }
  }
  // Without the verify flag no file is asked about.
  InstallTrust();
  trust_.asked.clear();
  Decision d(400);
  EXPECT_EQ(Run(d), 0);
  EXPECT_TRUE(trust_.asked.empty());
}

TEST_F(UserChoiceHandlerTest, ReleasingTheTrustInterfaceReleasesTheObjectBeforeItsLibrary) {
  std::vector<std::string> steps;
  trust_.on_release = [&steps] { steps.push_back("release"); };
  machine_->modules().Register(u"TrustCheck.dll", {}, [&steps] { steps.push_back("unload"); });
  InstallTrust();
  engine_->trust_.library = win::LoadLibraryW(u"TrustCheck.dll");
  ASSERT_NE(engine_->trust_.library, nullptr);
  engine_->trust_.Release();
  engine_->trust_.Release();  // a second Stop finds nothing held
  EXPECT_EQ(steps, (std::vector<std::string>{"release", "unload"}));
  EXPECT_EQ(engine_->trust_.present, 0);
  EXPECT_EQ(engine_->trust_.object, nullptr);
  EXPECT_EQ(engine_->trust_.library, nullptr);
}

// On a 64-bit machine a block the user gave for good, stored by the prompt handler for a
// launching ancestor seen through Sysnative, decides the next process without a prompt.
TEST_F(UserChoiceHandlerTest, AChoiceTheTrayPromptStoredForASysnativeAncestorIsFound) {
  machine_->os().is_64bit = true;
  tidelink::TraySettings settings = tidelink::GetTraySettings(*machine_);
  settings.timeout_ms = 5000;
  tidelink::SetTraySettings(*machine_, settings);
  host::TrayResponder tray(*machine_);
  std::string error;
  ASSERT_TRUE(tray.Start(&error)) << error;
  host::ScriptedTrayReply block_always;
  block_always.block = 1;
  block_always.userreply = tray::eUR_BLOCK_ALWAYS;
  tray.Script(block_always);
  const char16_t* ancestor = u"C:\\Windows\\Sysnative\\mshta.exe";

  Decision asked(500);
  asked.match.kind = kMatchPrompt;
  asked.subject()->file_kind = 1;  // a signed subject: the choice goes to the unsigned ancestor
  asked.MarkedAncestor(ancestor);
  ASSERT_EQ(TrayPromptHandler(&rule_, &item_, engine_.get(), &asked.event, &asked.verdict, &asked.match), 1);
  ASSERT_EQ(asked.verdict, 1);
  ASSERT_EQ(choices_.stored.size(), 1u);

  Decision later(501);
  later.subject()->file_kind = 1;
  later.MarkedAncestor(ancestor);
  EXPECT_EQ(Run(later), 1);
  EXPECT_EQ(later.verdict, 1);
  EXPECT_EQ(later.match.kind, kMatchBlocked);
  EXPECT_EQ(tray.Prompts().size(), 1u);
  tray.Stop();
}

}  // namespace
