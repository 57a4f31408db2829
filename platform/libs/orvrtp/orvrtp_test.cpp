#include "platform/libs/orvrtp/orvrtp.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <nlohmann/json.hpp>

#include "platform/win/file_system.h"
#include "platform/win/machine.h"
#include "platform/win/process_launch.h"
#include "platform/win/services.h"
#include "platform/win/waitable.h"

namespace orvrtp {
namespace {

constexpr char16_t kTool[] = u"C:\\Program Files\\Varnholt\\1.0.0.1\\OrvRtp.exe";

class OrvRtpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::path host;
    ASSERT_EQ(m_->files().HostPath(u"C:\\", &host), win::ERROR_SUCCESS);
    host /= "Program Files/Varnholt/1.0.0.1";
    std::filesystem::create_directories(host);
    std::ofstream(host / "OrvRtp.exe") << "tool";
    Register(*m_);
  }
  void TearDown() override { win::JoinPrograms(*m_); }

  // Runs the tool with `option` and waits for it: its exit code.
  win::DWORD Run(const std::u16string& option) {
    std::u16string line = u"\"" + std::u16string(kTool) + u"\" " + option;
    win::PROCESS_INFORMATION info{};
    EXPECT_TRUE(win::CreateProcessW(nullptr, line.data(), nullptr, nullptr, win::TRUE, win::CREATE_BREAKAWAY_FROM_JOB,
                                    nullptr, nullptr, nullptr, &info));
    EXPECT_EQ(win::WaitForSingleObject(info.hProcess, 60000), win::WAIT_OBJECT_0);
    win::DWORD code = 0;
    win::GetExitCodeProcess(info.hProcess, &code);
    win::CloseHandle(info.hProcess);
    win::CloseHandle(info.hThread);
    return code;
  }

  win::ScopedMachine m_;
};

TEST_F(OrvRtpTest, EachOptionDrivesTheServiceOrTheSelfProtection) {
  win::ServiceRecord r;
  EXPECT_EQ(Run(u"-d"), 0u);
  EXPECT_FALSE(State(*m_).self_protect);
  EXPECT_EQ(Run(u"-i"), 0u);
  ASSERT_TRUE(win::SimServices(*m_).Lookup(kServiceName, &r));
  EXPECT_EQ(r.image_path, u"\"" + std::u16string(kTool) + u"\"");
  EXPECT_EQ(r.service_type, win::SERVICE_WIN32_OWN_PROCESS);
  EXPECT_EQ(Run(u"-s"), 0u);
  ASSERT_TRUE(win::SimServices(*m_).Lookup(kServiceName, &r));
  EXPECT_EQ(r.state, win::SERVICE_RUNNING);
  EXPECT_EQ(Run(u"-e"), 0u);
  EXPECT_TRUE(State(*m_).self_protect);
  EXPECT_EQ(Run(u"-i"), 0u) << "installing again reconfigures";
  EXPECT_EQ(Run(u"-t"), 0u);
  ASSERT_TRUE(win::SimServices(*m_).Lookup(kServiceName, &r));
  EXPECT_EQ(r.state, win::SERVICE_STOPPED);
  EXPECT_EQ(Run(u"-u"), 0u);
  EXPECT_FALSE(win::SimServices(*m_).Lookup(kServiceName, &r));
  EXPECT_EQ(Run(u"-t"), win::ERROR_SERVICE_DOES_NOT_EXIST);
  EXPECT_EQ(Run(u"-x"), 1u);
  EXPECT_EQ(State(*m_).runs, (std::vector<std::string>{"-d", "-i", "-s", "-e", "-i", "-t", "-u", "-t", "-x"}));

  nlohmann::json saved = nlohmann::json::parse(m_->ProfileText());
  EXPECT_EQ(saved[kSection]["runs"].size(), 9u);
  EXPECT_EQ(saved[kSection]["self_protect"], true);
}

TEST_F(OrvRtpTest, ARefusedOptionDoesNothingAndASlowOneStillActs) {
  ToolState s = State(*m_);
  s.fail = {"-i"};
  s.exit_code = 5;
  s.outlast = {"-d"};
  s.outlast_ms = 50;
  SetState(*m_, s);
  win::ServiceRecord r;
  EXPECT_EQ(Run(u"-i"), 5u);
  EXPECT_FALSE(win::SimServices(*m_).Lookup(kServiceName, &r));
  EXPECT_EQ(Run(u"-d"), 0u);
  EXPECT_FALSE(State(*m_).self_protect);
}

}  // namespace
}  // namespace orvrtp
