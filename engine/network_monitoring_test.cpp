// Network monitoring on a machine with the network plug-in stand-in: what Start tells the
// network client (URLs, trusted processes, then the sink and the flags), Stop, and failures.
#include "engine/network_monitoring.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "drivers/net_driver_mgr.h"
#include "engine/bulwark.h"
#include "platform/libs/com_server/test_file.h"
#include "platform/libs/tessel/path_helper.h"
#include "platform/libs/vezodudadozor/vezodudadozor.h"
#include "platform/win/machine.h"
#include "platform/win/pe_test_image.h"
#include "platform/win/processes.h"
#include "platform/win/stand_in_calls.h"

namespace {

NetUrlItem Url(std::int32_t type, std::u16string url) {
  NetUrlItem u;
  u.Type = type;
  u.URL = std::move(url);
  return u;
}

NetProcessItem Item(std::u16string name, std::u16string description_pattern) {
  NetProcessItem item;
  item.FileName = std::move(name);
  NetProcessCondition c;
  c.properties[u"FileDescription"] = std::move(description_pattern);
  item.conditions.push_back(c);
  return item;
}

class NetworkMonitoringTest : public ::testing::Test {
 protected:
  void SetUp() override {
    vezodudadozor::Reset();
    vezodudadozor::Register(*machine_);
  }
  void TearDown() override {
    if (CNetDriverMgr::Instance()->initialised()) CNetDriverMgr::Instance()->Uninit(0);
    vezodudadozor::Reset();
  }

  // A running process whose image has version information with `description`.
  void Run(win::DWORD pid, const std::u16string& path, const std::u16string& description) {
    const auto image = pe_testing::PeImage(pe_testing::VersionBlock({{u"FileDescription", description}}));
    ASSERT_TRUE(com_server::WriteMachineFile(path, std::string(image.begin(), image.end())));
    win::ProcessRecord p;
    p.process_id = pid;
    p.parent_process_id = 4;
    p.image_path = path;
    ASSERT_TRUE(win::MachineProcesses(*machine_).Add(p));
  }

  // Every NmControl of `code`, its argument text as the stand-in call log shows it.
  std::vector<std::string> ControlArgs() {
    std::vector<std::string> out;
    for (const win::StandInCall& c : win::StandInCalls(*machine_)) {
      if (c.function == "NmControl") out.push_back(c.args);
    }
    return out;
  }

  win::ScopedMachine machine_;
  std::unique_ptr<CBulwark> engine_ = std::make_unique<CBulwark>();
};

TEST_F(NetworkMonitoringTest, StartGivesThePluginUrlsAndTrustedProcessesThenTheSink) {
  const std::u16string folder = fshelper::PathHelper::GetAppFolder();
  engine_->network_policy_.urls = {Url(0, u"http://a.example/"), Url(1, u"http://not-sent.example/"),
                                   Url(0, u"b.example")};
  engine_->network_policy_.trusted = {Item(u"mail.exe", u"Mail*")};
  engine_->network_policy_.monitored = {Item(u"browser.exe", u"*")};
  Run(3001, folder + u"tray.exe", u"Tray");                        // the program folder: trusted
  Run(3002, u"C:\\Apps\\mail.exe", u"Mail Client");                 // a trusted item
  Run(3003, u"C:\\Apps\\browser.exe", u"Browser");                  // monitored: left alone
  Run(3004, u"C:\\Apps\\other.exe", u"Other");                      // neither
  Run(3005, u"C:\\ProgramFilesCopy\\mail.exe", u"Not the mailer");  // a trusted name, failing its condition

  ASSERT_EQ(StartNetworkMonitoring(engine_.get()), 1);
  const std::string own = "3 " + std::to_string(machine_->settings().current_process_id);
  const std::vector<std::string> args = ControlArgs();
  ASSERT_GE(args.size(), 3u);
  EXPECT_EQ(args[0], "0 http://a.example/");
  EXPECT_EQ(args[1], "0 b.example");  // as the policy wrote it
  EXPECT_EQ(args[2], own);            // the engine's own process, before the running ones
  EXPECT_EQ(std::count(args.begin(), args.end(), "3 3001"), 1);
  EXPECT_EQ(std::count(args.begin(), args.end(), "3 3002"), 1);
  for (const char* left : {"3 3003", "3 3004", "3 3005"}) EXPECT_EQ(std::count(args.begin(), args.end(), left), 0) << left;

  std::vector<std::string> calls = vezodudadozor::Calls();
  calls.erase(std::remove(calls.begin(), calls.end(), "NmControl"), calls.end());
  EXPECT_EQ(calls, (std::vector<std::string>{"NmInit", "NmLoadDriver", "NmRegisterCallback", "NmStart"}));

  StopNetworkMonitoring(engine_.get());
  calls = vezodudadozor::Calls();
  ASSERT_GE(calls.size(), 2u);
  EXPECT_EQ(calls[calls.size() - 2], "NmStop");
  EXPECT_EQ(calls.back(), "NmUninit");
  EXPECT_FALSE(CNetDriverMgr::Instance()->initialised());
}

TEST_F(NetworkMonitoringTest, AFailedInitOrDriverLoadDoesNotStart) {
  vezodudadozor::FailExport("NmInit", 3);
  EXPECT_EQ(StartNetworkMonitoring(engine_.get()), 0);
  EXPECT_EQ(vezodudadozor::Calls(), std::vector<std::string>{"NmInit"});
  vezodudadozor::Reset();
  vezodudadozor::FailExport("NmLoadDriver", 4);
  EXPECT_EQ(StartNetworkMonitoring(engine_.get()), 0);
  EXPECT_EQ(vezodudadozor::Calls(), (std::vector<std::string>{"NmInit", "NmLoadDriver"}));
}

TEST_F(NetworkMonitoringTest, ClassifyingAFileWithoutVersionInformationDoesNothing) {
  ASSERT_TRUE(com_server::WriteMachineFile(u"C:\\Apps\\plain.exe", "MZ"));
  engine_->network_policy_.trusted = {Item(u"plain.exe", u"*")};
  ASSERT_EQ(CNetDriverMgr::Instance()->Init(0), win::S_OK);
  EXPECT_EQ(ClassifyRunningProcess(u"C:\\Apps\\plain.exe", engine_.get(), 77, CNetDriverMgr::Instance()), 0);
  EXPECT_TRUE(vezodudadozor::Controls().empty());
}

TEST_F(NetworkMonitoringTest, AtMost1024RunningProcessesAreClassified) {
  const std::u16string tray = fshelper::PathHelper::GetAppFolder() + std::u16string(u"tray.exe");
  for (win::DWORD pid = 10000; pid < 11100; ++pid) {
    win::ProcessRecord p;
    p.process_id = pid;
    p.image_path = tray;
    ASSERT_TRUE(win::MachineProcesses(*machine_).Add(p));
  }
  ASSERT_EQ(CNetDriverMgr::Instance()->Init(0), win::S_OK);
  EXPECT_EQ(SyncRunningProcesses(engine_.get(), CNetDriverMgr::Instance()), 0);
  EXPECT_LE(vezodudadozor::Controls().size(), 1024u);
  EXPECT_GE(vezodudadozor::Controls().size(), 1000u);
}

}  // namespace
