// ApplyPolicy on a packed main policy in the program folder: the engine rules it builds, the
// binding of the group "system", what a policy that cannot be read leaves, and one event decided
// by a rule of the policy after the engine has started.
#include <list>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "drivers/driver_mgr.h"
#include "engine/bulwark.h"
#include "engine/lifecycle_test_fakes.h"
#include "foundation/codec/driver_events.h"
#include "foundation/text/fixed_text.h"
#include "foundation/text/utf8.h"
#include "platform/libs/sealwick/sealed_container.h"
#include "platform/win/files.h"
#include "platform/win/handles.h"
#include "platform/win/known_folders.h"
#include "platform/win/machine.h"
#include "policy/hips_policy.h"
#include "policy/hips_policy_config.h"
#include "policy/policy_file_test_support.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// The values go into the XML text without escaping, so an argument must not contain a quote, an
// ampersand or an angle bracket. Item(1, 1, 2, u"*", u"C:\\a\\*") yields id 1, type 1, operation
// 2, operator "*" and action 0.
std::u16string Item(int id, int type, int operation, const char16_t* op, const char16_t* subject, int action = 0) {
  return u"<monitor-item id=\"" + KVStringUtils::Utf8ToWString(std::to_string(id)) + u"\" type=\"" +
         KVStringUtils::Utf8ToWString(std::to_string(type)) + u"\" operation=\"" +
         KVStringUtils::Utf8ToWString(std::to_string(operation)) + u"\" operator=\"" + op + u"\" subject1=\"" +
         subject + u"\" action=\"" + KVStringUtils::Utf8ToWString(std::to_string(action)) + u"\"/>";
}

class ApplyPolicyTest : public testing::Test {
 protected:
  void SetUp() override {
    // The engine is built here and not in a member initialiser; machine_ already exists by then,
    // so the constructor's nt_query_.Load() runs with the scoped machine in place.
    engine_ = std::make_unique<CBulwark>();
    // The startup folders cannot be had on this machine; no test waits for the retries.
    engine_->rule_list_settings_.startup_folder_retry_ms = 0;
  }

  // Writes `bytes` as the program folder's "antivirus\HipsPolicyEx.dat".
  void Put(const Bytes& bytes) {
    ASSERT_TRUE(policy_testing::PutPolicyFile(u"HipsPolicyEx.dat", bytes.data(), bytes.size()));
  }

  // Packs `body` inside hips-config, as the policy packer does.
  void PutPolicy(const std::u16string& body) {
    // The body is sealed as UTF-8 bytes, so the configuration has to unseal the file before it can
    // parse the XML.
    const std::string text = KVStringUtils::WStringToUtf8(u"<hips-config>" + body + u"</hips-config>");
    Bytes sealed;
    ASSERT_TRUE(sealwick::SealWithRandomNonce(Bytes(text.begin(), text.end()), sealwick::DefaultKey(), &sealed));
    Put(sealed);
  }

  // Returns the rule ids in binding order, which the tests compare as well as the membership. The
  // registry lock is held because it guards bound_rules_. An item without bindings gives an empty
  // vector.
  std::vector<std::int32_t> BoundIds(std::int32_t item_id) {
    std::vector<std::int32_t> ids;
    CAutoLock registry(engine_->registry_lock_);
    for (HipsRule* r : engine_->bound_rules_.RulesOf(item_id)) ids.push_back(r->id);
    return ids;
  }

  // Answers -1 for an id that is not in the rule list, so a missing item cannot pass for one in
  // the removed state. The list is read without the rule lock, so call this only while no other
  // thread changes the rules.
  std::int32_t State(std::int32_t item_id) {
    const EngineRule* r = engine_->rule_list_.FirstWithId(item_id);
    return r ? r->state.load() : -1;
  }

  // Declared before engine_ so that it is destroyed after it: the engine's destructor deletes the
  // driver manager and closes handles only while a machine is current.
  win::ScopedMachine machine_;
  std::unique_ptr<CBulwark> engine_;
};

// Four system items and two app items. The ids have gaps, so a range such as 1-99 also spans ids
// without an item, and the listed paths are lower case so that the tests can see them stored in
// upper case.
const std::u16string kItems =
    u"<system-monitor-items><item-group name=\"g\">" + Item(1, 1, 2, u"*", u"C:\\a\\*") + Item(2, 1, 2, u"*", u"C:\\b\\*") +
    Item(3, 1, 2, u"*", u"C:\\c\\*") + Item(10, 2, 16, u"*", u"HKEY_LOCAL_MACHINE\\x*") +
    u"</item-group></system-monitor-items>"
    u"<policy-cloud-items><ignorelist><list-item path=\"c:\\i.exe\"/></ignorelist>"
    u"<parentprocess><list-item path=\"c:\\p.exe\"/></parentprocess></policy-cloud-items>"
    u"<app-monitor-items><item-group name=\"a\">" + Item(20, 1, 2, u"*\\w.exe", u"*") + Item(21, 1, 2, u"*", u"*") +
    u"</item-group></app-monitor-items>";

TEST_F(ApplyPolicyTest, BuildsEngineRulesAndBindsTheSystemGroup) {
  PutPolicy(kItems +
            u"<policy-group name=\"system\"><policy id=\"{S}\" priority=\"3\">"
            u"<rule id=\"100\" action=\"1\" mid=\"0\" excludeMid=\"2,10\"/>"  // every id but the excluded
            u"<rule id=\"101\" action=\"1\"/>"                                // no mid: binds nothing
            u"<rule id=\"102\" action=\"1\" mid=\"2-3,21\"/>"
            u"<rule id=\"103\" action=\"1\" mid=\"1-99\" excludeMid=\"0\"/>"  // excluded everywhere
            u"</policy></policy-group>"
            u"<policy-group name=\"other\"><policy id=\"{O}\"><rule id=\"200\" mid=\"0\"/></policy></policy-group>");
  ASSERT_EQ(ApplyPolicy(engine_.get()), 1);

  ASSERT_EQ(engine_->rule_list_.size(), 6u);
  std::vector<std::int32_t> order;
  for (const auto& r : engine_->rule_list_) order.push_back(r->id);
  EXPECT_EQ(order, (std::vector<std::int32_t>{1, 2, 3, 10, 20, 21}));  // system items first
  EXPECT_EQ(State(1), kEngineRuleActive);
  // The range of rule 100 takes in item 20 as well, yet the state stays removed: being bound is
  // not enough to switch an app item on.
  EXPECT_EQ(State(20), kEngineRuleRemoved);
  EXPECT_EQ(engine_->rule_list_.FirstWithId(20)->system, 0);

  EXPECT_EQ(BoundIds(1), (std::vector<std::int32_t>{100}));
  EXPECT_EQ(BoundIds(2), (std::vector<std::int32_t>{102}));
  EXPECT_EQ(BoundIds(3), (std::vector<std::int32_t>{100, 102}));
  // Rule 100 excludes item 10, rule 102 does not name it, and rule 103 is cancelled by its
  // excludeMid of 0.
  EXPECT_EQ(BoundIds(10), (std::vector<std::int32_t>{}));
  EXPECT_EQ(BoundIds(21), (std::vector<std::int32_t>{100, 102}));
  EXPECT_EQ(engine_->active_policies_.size(), 1u);  // only the group "system"

  EXPECT_EQ(engine_->ignore_list_, (std::set<std::u16string>{u"C:\\I.EXE"}));
  EXPECT_EQ(engine_->parent_processes_, (std::set<std::u16string>{u"C:\\P.EXE"}));
}

// Document order would give 5, 9, 3, 4 for item 1; ordering by priority gives 3, 4, 5, 9.
TEST_F(ApplyPolicyTest, LowerPriorityRulesRunFirstWhateverTheDocumentOrder) {
  PutPolicy(kItems +
            u"<policy-group name=\"system\">"
            u"<policy id=\"{FIVE}\" priority=\"5\"><rule id=\"5\" mid=\"1\"/></policy>"
            u"<policy id=\"{LAST}\" priority=\"-1\"><rule id=\"9\" mid=\"1\"/></policy>"
            u"<policy id=\"{THREE}\" priority=\"3\"><rule id=\"3\" mid=\"1\"/></policy>"
            u"<policy id=\"{THREE-B}\" priority=\"3\"><rule id=\"4\" mid=\"1\"/></policy>"
            u"</policy-group>");
  ASSERT_EQ(ApplyPolicy(engine_.get()), 1);
  // -1 is read as the unsigned 0xFFFFFFFF: last. Equal priorities keep their binding order.
  EXPECT_EQ(BoundIds(1), (std::vector<std::int32_t>{3, 4, 5, 9}));
}

TEST_F(ApplyPolicyTest, ActivationAndDeactivationOfPolicies) {
  PutPolicy(kItems +
            u"<policy-group name=\"system\"><policy id=\"{S}\"><rule id=\"1\" mid=\"1\"/></policy></policy-group>"
            u"<policy-group name=\"apps\"><policy id=\"{A}\">"
            u"<rule id=\"7\" mid=\"20\" enableMonitorOnBinding=\"1\"/><rule id=\"8\" mid=\"21\"/>"
            u"</policy></policy-group>");
  ASSERT_EQ(ApplyPolicy(engine_.get()), 1);
  std::list<HipsPolicy*> apps;
  // ApplyPolicy binds only the group "system", so this policy is loaded but still inactive. The
  // pointers belong to the configuration and are not freed here; do not load another policy while
  // they are in use.
  CHipsPolicyConfig::Instance()->GetGroupPolicies(u"apps", &apps);
  ASSERT_EQ(apps.size(), 1u);

  EXPECT_EQ(engine_->ActivatePolicy(apps.front()), 1);
  EXPECT_EQ(State(20), kEngineRuleActive);   // its rule enables monitoring on binding
  EXPECT_EQ(State(21), kEngineRuleRemoved);  // this one's rule does not
  EXPECT_EQ(BoundIds(20), (std::vector<std::int32_t>{7}));
  // A policy already active is not bound again.
  EXPECT_EQ(engine_->ActivatePolicy(apps.front()), 0);
  EXPECT_EQ(BoundIds(20), (std::vector<std::int32_t>{7}));

  // Deactivation goes by policy id. It takes back the binding and the active state that {A} gave
  // item 20, and leaves the binding of {S} on item 1 alone.
  engine_->DeactivatePolicy(u"{A}");
  EXPECT_EQ(State(20), kEngineRuleRemoved);
  EXPECT_EQ(BoundIds(20), (std::vector<std::int32_t>{}));
  EXPECT_EQ(BoundIds(1), (std::vector<std::int32_t>{1}));
  engine_->DeactivatePolicy(u"{S}");
  EXPECT_EQ(BoundIds(1), (std::vector<std::int32_t>{}));
  EXPECT_TRUE(engine_->active_policies_.empty());
}

// A policy that cannot be applied leaves the engine without rules, and the configuration says
// why.
TEST_F(ApplyPolicyTest, APolicyThatCannotBeReadLeavesNoRules) {
  // A good policy is applied first so that active_policies_ and ignore_list_ hold something;
  // otherwise the checks for emptiness below would prove nothing.
  PutPolicy(kItems + u"<policy-group name=\"system\"><policy id=\"{S}\"><rule id=\"1\" mid=\"0\"/></policy></policy-group>");
  ASSERT_EQ(ApplyPolicy(engine_.get()), 1);

  const std::string plain = "<hips-config><system-monitor-items/></hips-config>";
  Bytes good;
  ASSERT_TRUE(sealwick::SealWithRandomNonce(Bytes(plain.begin(), plain.end()), sealwick::DefaultKey(), &good));
  Bytes tampered = good;
  // Flipping one bit of the last byte is enough for the load to end as kUnreadable.
  tampered.back() ^= 1;
  Bytes empty;
  // A properly sealed container with no content: it opens, so the expected status is kTooShort and
  // not kUnreadable.
  ASSERT_TRUE(sealwick::SealWithRandomNonce(Bytes{}, sealwick::DefaultKey(), &empty));
  struct Case {
    const char* name;
    Bytes file;
    PolicyLoadStatus status;
  } cases[] = {
      {"tampered", tampered, PolicyLoadStatus::kUnreadable},
      {"truncated", Bytes(good.begin(), good.begin() + good.size() / 2), PolicyLoadStatus::kUnreadable},
      {"plain XML", Bytes(plain.begin(), plain.end()), PolicyLoadStatus::kUnreadable},
      {"empty", empty, PolicyLoadStatus::kTooShort},
  };
  for (const Case& c : cases) {
    // What Init does before each load: the rules of the last one go.
    {
      // Registry lock before rule lock, the order the engine keeps wherever both are needed.
      // active_policies_ is left filled on purpose, since emptying it is ApplyPolicy's own task.
      CAutoLock registry(engine_->registry_lock_);
      std::unique_lock<std::shared_mutex> rules(engine_->rule_lock_);
      engine_->rule_list_.clear();
      engine_->bound_rules_.clear();
    }
    Put(c.file);
    EXPECT_EQ(ApplyPolicy(engine_.get()), 0) << c.name;
    EXPECT_EQ(CHipsPolicyConfig::Instance()->load_status(), c.status) << c.name;
    EXPECT_TRUE(engine_->rule_list_.empty()) << c.name;
    EXPECT_TRUE(engine_->active_policies_.empty()) << c.name;
    EXPECT_TRUE(engine_->ignore_list_.empty()) << c.name;
  }
}

// The whole road: the packed policy in the program folder, the engine initialised and started,
// and file events decided by the rules of the policy.
TEST_F(ApplyPolicyTest, AStartedEngineDecidesByTheLoadedPolicy) {
  // trusted.exe fits both items, while another program fits only item 2. Rule 1 answers 0 for item
  // 1 and rule 2 answers 1 for item 2, so the verdict shows which item decided.
  PutPolicy(u"<system-monitor-items><item-group name=\"files\">" +
            Item(1, 1, 2, u"*\\trusted.exe", u"C:\\Protected\\*") + Item(2, 1, 2, u"*", u"C:\\Protected\\*") +
            u"</item-group></system-monitor-items>"
            u"<policy-group name=\"system\"><policy id=\"{S}\">"
            u"<rule id=\"1\" action=\"0\" mid=\"1\"/><rule id=\"2\" action=\"1\" mid=\"2\"/>"
            u"</policy></policy-group>");
  lifecycle_test::CallLog log;
  // Must be set before Init, which creates the driver manager through it. The factory is a plain
  // function pointer, so the lambda cannot capture and the log reaches it through the context
  // argument.
  engine_->SetDriverMgrFactory(
      [](void* context) -> CDriverMgr* {
        auto* client = new lifecycle_test::FakeDriverClient(static_cast<lifecycle_test::CallLog*>(context));
        return new CDriverMgr(1, {{1, client}});
      },
      &log);
  ASSERT_EQ(engine_->Init(), 1);
  ASSERT_EQ(engine_->Start(), 1);
  // The test never calls ApplyPolicy itself, so this status shows that the engine's own start-up
  // read the file.
  EXPECT_EQ(CHipsPolicyConfig::Instance()->load_status(), PolicyLoadStatus::kLoaded);

  auto decide = [&](const std::u16string& image, const std::u16string& file) {
    DriverEventType3 record{};
    // The record and the items number operations differently: a record with 1 is matched by items
    // whose operation is 2.
    record.operation = 1;  // write
    record.process_id = 4321;
    KVStringUtils::CopyToFixed(record.image_path, image);
    KVStringUtils::CopyToFixed(record.file_path, file);
    // Starts at -1 so that a verdict the engine never wrote cannot be taken for 0 or 1.
    int verdict = -1;
    EXPECT_EQ(engine_->OnFilterFileEvent(&record, &verdict, nullptr), win::S_OK);
    return verdict;
  };
  EXPECT_EQ(decide(u"C:\\Temp\\evil.exe", u"C:\\Protected\\data.txt"), 1);
  // Item 2 would answer 1 for this event too; the 0 shows that item 1, earlier in the list,
  // settles it.
  EXPECT_EQ(decide(u"C:\\Tools\\trusted.exe", u"C:\\Protected\\data.txt"), 0);
  EXPECT_EQ(decide(u"C:\\Temp\\evil.exe", u"C:\\Elsewhere\\data.txt"), 0);  // no item matches

  // Stop comes before UnInit: it closes the sink and waits for running decisions before what they
  // use is freed.
  EXPECT_EQ(engine_->Stop(), 1);
  EXPECT_EQ(engine_->UnInit(), 1);
}

}  // namespace
