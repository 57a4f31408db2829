// The registries: the suppression key list of CNetworkCmd, the tips recorder's queue and the
// module-load manager's lists.
#include <gtest/gtest.h>

#include <cstdint>

#include "engine/registries/module_load_mgr.h"
#include "engine/registries/network_cmd.h"
#include "engine/registries/tips_recorder.h"

namespace {

TEST(NetworkCmdTest, ContainsKeyAnswersZeroOnlyForListedIdsWhileTheListIsOn) {
  CNetworkCmd* cmd = CNetworkCmd::Instance();
  {
    CAutoLock hold(cmd->lock);
    cmd->keys = {7, 9};
  }
  struct Case {
    std::int32_t flag, id, answer;
  };
  const Case cases[] = {{0, 9, 1}, {0, 7, 1}, {0, 8, 1}, {1, 9, 0}, {1, 7, 0}, {1, 8, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "flag " << c.flag << ", id " << c.id);
    cmd->key_list_on.store(c.flag);
    EXPECT_EQ(cmd->ContainsKey(c.id), c.answer);
  }
  cmd->key_list_on.store(0);
  CAutoLock hold(cmd->lock);
  cmd->keys.clear();
}

TEST(NetworkCmdTest, SwitchDefaults) {
  CNetworkCmd* cmd = CNetworkCmd::Instance();
  EXPECT_EQ(cmd->switch_8200.load(), 0);
  EXPECT_EQ(cmd->switch_8100.load(), 0);
  EXPECT_EQ(cmd->switch_8400.load(), 1);
  EXPECT_EQ(cmd->switch_8600.load(), 1);
  EXPECT_EQ(cmd->switch_8500.load(), 0);
}

// The sanitizer build catches a record that Clear would leave allocated.
TEST(TipsRecorderTest, ClearFreesEveryRecordAndResetKeepsTheQueue) {
  TipsRecorder* tips = TipsRecorder::Instance();
  tips->records.push_back(new TipRecord{1, u"first"});
  tips->records.push_back(nullptr);
  tips->records.push_back(new TipRecord{2, u"second"});
  tips->counter = 5;
  tips->limit = 10;
  tips->last_counters[1] = 3;
  tips->Reset();
  EXPECT_EQ(tips->limit, 300);
  EXPECT_EQ(tips->counter, 0);
  EXPECT_EQ(tips->last_counters[1], 0);
  EXPECT_EQ(tips->records.size(), 3u);
  tips->Clear();
  EXPECT_TRUE(tips->records.empty());
  tips->Clear();  // an empty queue stays empty
  EXPECT_TRUE(tips->records.empty());
}

TEST(ModuleLoadMgrTest, ClearEmptiesBothLists) {
  CModuleLoadMgr* mgr = CModuleLoadMgr::Instance();
  mgr->AddRuleId(12);
  mgr->AddRuleId(40);
  mgr->module_counts.push_back({3, 1});
  EXPECT_EQ(mgr->rule_ids, (std::list<std::int32_t>{12, 40}));
  mgr->Clear();
  EXPECT_TRUE(mgr->rule_ids.empty());
  EXPECT_TRUE(mgr->module_counts.empty());
}

}  // namespace
