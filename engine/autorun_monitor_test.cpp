// Autorun monitoring: which Run values and service entries are counted and sent, the record the
// drivers receive, the expansion of program paths and the handler of new autorun values, all
// through a driver manager whose one client records what it is told.
#include "engine/autorun_monitor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "drivers/driver_mgr.h"
#include "engine/bulwark.h"
#include "engine/hips_event.h"
#include "engine/lifecycle_test_fakes.h"
#include "foundation/codec/driver_events.h"
#include "handlers/autorun_handler.h"
#include "platform/win/environment.h"
#include "platform/win/machine.h"
#include "platform/win/registry.h"

namespace {

using lifecycle_test::CallLog;
using lifecycle_test::FakeDriverClient;

constexpr char16_t kRun[] = u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run";
constexpr char16_t kServices[] = u"SYSTEM\\CurrentControlSet\\services\\";

void SetText(win::HKEY root, const std::u16string& path, const char16_t* name, const std::u16string& value,
             win::REGSAM view = 0) {
  win::HKEY key = nullptr;
  ASSERT_EQ(win::RegCreateKeyExW(root, path.c_str(), 0, nullptr, 0, win::KEY_ALL_ACCESS | view, nullptr, &key, nullptr),
            win::ERROR_SUCCESS);
  ASSERT_EQ(win::RegSetValueExW(key, name, 0, win::REG_SZ, reinterpret_cast<const win::BYTE*>(value.c_str()),
                                static_cast<win::DWORD>((value.size() + 1) * 2)),
            win::ERROR_SUCCESS);
  win::RegCloseKey(key);
}

// The path a record carries, after checking its fixed words and its padding.
std::u16string RecordPath(const std::vector<std::uint8_t>& r) {
  EXPECT_EQ(r.size(), kAutorunRecordSize);
  if (r.size() != kAutorunRecordSize) return {};
  EXPECT_EQ(std::vector<std::uint8_t>(r.begin(), r.begin() + 8), (std::vector<std::uint8_t>{1, 0, 0, 0, 0, 0, 0, 0}));
  std::u16string path;
  std::size_t i = 8;
  for (; i + 1 < r.size(); i += 2) {
    const char16_t c = static_cast<char16_t>(r[i] | (r[i + 1] << 8));
    if (c == 0) break;
    path += c;
  }
  for (; i < r.size(); ++i) EXPECT_EQ(r[i], 0) << "padding byte " << i;
  return path;
}

class AutorunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetAutorunStateForTesting();
    client_ = new FakeDriverClient(&log_);
    engine_.driver_mgr_ = new CDriverMgr(1, {{2, client_}});
    engine_.autorun_monitoring_ = 1;
  }
  void TearDown() override {
    delete engine_.driver_mgr_;
    engine_.driver_mgr_ = nullptr;
    ResetAutorunStateForTesting();
  }
  std::vector<std::u16string> Sent() const {
    std::vector<std::u16string> out;
    for (const auto& r : client_->module_records) out.push_back(RecordPath(r));
    return out;
  }
  // A registry event whose value data is `data` (copied without a terminator when it fills the
  // field).
  int Handle(const std::u16string& data, std::int32_t type = kEventRegistry) {
    DriverEventType2 record{};
    std::copy_n(data.begin(), std::min(data.size(), kDriverTextUnits), record.value_data);
    HipsEvent event;
    event.type = type;
    event.record = &record;
    int verdict = 7;
    const int result = MonitorNewAutorunFile(nullptr, nullptr, &engine_, &event, &verdict, nullptr);
    EXPECT_EQ(verdict, 7);
    return result;
  }

  win::ScopedMachine machine_;
  CBulwark engine_;
  CallLog log_;
  FakeDriverClient* client_ = nullptr;
};

TEST_F(AutorunTest, RunValuesAndServiceEntries) {
  const std::u16string long_path = u"C:\\" + std::u16string(253, u'a') + u".exe";  // 260 characters
  ASSERT_EQ(long_path.size(), 260u);
  struct Case {
    const char16_t* value;
    bool counted;
    const char16_t* sent;  // null: nothing sent
  };
  const std::u16string too_long = u"C:\\" + std::u16string(254, u'a') + u".exe";  // 261 characters
  const Case cases[] = {
      {u"C:\\Tools\\App.exe /min", true, u"C:\\Tools\\App.exe"},
      {u"C:\\Windows\\System32\\up.exe", true, u"C:\\Windows\\System32\\up.exe"},  // the pattern is lower case
      {u"c:\\windows\\system32\\low.exe", false, nullptr},
      {u"c:\\windows\\syswow64\\low.exe", false, nullptr},
      {u"C:\\Program Files\\Varnholt\\tray.exe", true, nullptr},  // the program folder
      {too_long.c_str(), true, nullptr},
      {long_path.c_str(), true, long_path.c_str()},
      {u"C:\\Tools\\LOUD.EXE", false, nullptr},  // the extension test is case-sensitive
      {u"\"C:\\Tools\\quoted.cmd\",1", true, u"C:\\Tools\\quoted.cmd"},
      {u"C:\\Tools\\readme.txt", false, nullptr},
      {u"%NOT_DEFINED%\\x.exe", true, u"%NOT_DEFINED%\\x.exe"},  // left partly expanded, still sent
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.value, c.value + std::char_traits<char16_t>::length(c.value)));
    client_->module_records.clear();
    ResetAutorunStateForTesting();
    win::RegDeleteTreeW(win::HKEY_LOCAL_MACHINE, kRun);
    SetText(win::HKEY_LOCAL_MACHINE, kRun, u"entry", c.value);
    EXPECT_EQ(EnumAutorunFiles(&engine_), c.counted ? 1 : 0);
    EXPECT_EQ(Sent(), c.sent ? std::vector<std::u16string>{c.sent} : std::vector<std::u16string>{});
  }
}

TEST_F(AutorunTest, EveryRunKeyAndTheServicesAreWalkedInOrder) {
  SetText(win::HKEY_LOCAL_MACHINE, std::u16string(kServices) + u"Quiet", u"ImagePath",
          u"\\SystemRoot\\System32\\drivers\\quiet.SYS");  // no qualifying extension
  SetText(win::HKEY_LOCAL_MACHINE, std::u16string(kServices) + u"Acme", u"ImagePath", u"C:\\Acme\\acme.sys");
  SetText(win::HKEY_LOCAL_MACHINE, std::u16string(kServices) + u"Acme\\Parameters", u"ServiceDll",
          u"C:\\Acme\\acmesvc.dll");
  SetText(win::HKEY_LOCAL_MACHINE, u"SOFTWARE\\Wow6432Node\\Microsoft\\Windows\\CurrentVersion\\Run", u"w",
          u"C:\\Tools\\wow.exe");
  SetText(win::HKEY_LOCAL_MACHINE, kRun, u"m", u"C:\\Tools\\machine.exe");
  SetText(win::HKEY_CURRENT_USER, kRun, u"u", u"C:\\Tools\\user.bat");
  SetText(win::HKEY_USERS, u".DEFAULT\\Software\\Microsoft\\Windows\\CurrentVersion\\Run", u"d",
          u"C:\\Tools\\default.scr");
  EXPECT_EQ(EnumAutorunFiles(&engine_), 6);
  const std::vector<std::u16string> want = {u"C:\\Acme\\acme.sys",   u"C:\\Acme\\acmesvc.dll",
                                            u"C:\\Tools\\wow.exe",   u"C:\\Tools\\machine.exe",
                                            u"C:\\Tools\\user.bat", u"C:\\Tools\\default.scr"};
  EXPECT_EQ(Sent(), want);
  EXPECT_EQ(AutorunSystemPattern(0), u"c:\\windows\\system32\\");
  EXPECT_EQ(AutorunSystemPattern(1), u"c:\\windows\\syswow64\\");
}

TEST_F(AutorunTest, ProgramFilesGoesThroughProgramW6432OnA64BitSystem) {
  machine_->os().is_64bit = true;
  const std::u16string native = win::ExpandEnvironmentText(u"%ProgramW6432%");
  ASSERT_FALSE(native.empty());
  SetText(win::HKEY_LOCAL_MACHINE, kRun, u"p", u"%programfiles%\\Acme\\a.exe", win::KEY_WOW64_64KEY);
  EXPECT_EQ(EnumAutorunFiles(&engine_), 1);
  EXPECT_EQ(Sent(), std::vector<std::u16string>{native + u"\\Acme\\a.exe"});
}

TEST(AutorunExtension, DotSuffixesFoundInTheListQualify) {
  const std::pair<const char16_t*, bool> cases[] = {
      {u"a.exe", true}, {u"a.cmd", true}, {u"a.ex", true},  {u"a.s", true},  {u"a.EXE", false},
      {u".exe", false},  // position 0 is not examined
      {u"a.txt", false}, {u"a", false},   {u"a.exe.bak", false},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(IsAutorunFileExtension(text), want);
  EXPECT_FALSE(IsAutorunFileExtension(nullptr));
}

TEST(AutorunExpansion, ExpansionStaysWithinItsBuffer) {
  win::ScopedMachine machine;
  ResetAutorunStateForTesting();
  const std::u16string long_value(259, u'v');
  ASSERT_TRUE(win::SetEnvironmentVariableW(u"LONGV", long_value.c_str()));
  ASSERT_TRUE(win::SetEnvironmentVariableW(u"HUGE", std::u16string(300, u'h').c_str()));
  std::u16string text = u"%LONGV%%LONGV%%LONGV%%LONGV%%LONGV%";
  EXPECT_FALSE(ExpandAutorunPath(&text));
  EXPECT_LT(text.size(), kAutorunTextUnits);
  EXPECT_EQ(text, long_value + long_value + long_value + u"%LONGV%%LONGV%");  // the rest stays
  std::u16string huge = u"C:\\%HUGE%\\x.exe";
  EXPECT_TRUE(ExpandAutorunPath(&huge));
  EXPECT_EQ(huge, u"C:\\\\x.exe");  // a value that does not fit its 260 units goes in empty
}

TEST(AutorunData, TheTextEndsWithinWhatWasRead) {
  // Six bytes read of a buffer whose later bytes hold no terminator.
  const std::uint8_t data[] = {'a', 0, 'b', 0, 'c', 0, 'd', 0, 'e', 0};
  EXPECT_EQ(AutorunDataText(data, 6), u"abc");
  EXPECT_EQ(AutorunDataText(data, 5), u"ab");  // an odd last byte is not half a unit
  const std::uint8_t nul[] = {'a', 0, 0, 0, 'b', 0};
  EXPECT_EQ(AutorunDataText(nul, 6), u"a");
  EXPECT_EQ(AutorunDataText(nullptr, 6), u"");
}

TEST_F(AutorunTest, AddAutorunMonitorPathDropsLongPathsAndTheLongPathPrefix) {
  AddAutorunMonitorPath(18, u"\\\\?\\C:\\Tools\\a.exe", &engine_);
  const std::u16string too_long(261, u'x');
  AddAutorunMonitorPath(too_long.size(), too_long.c_str(), &engine_);
  AddAutorunMonitorPath(4, u"\\\\?\\", &engine_);  // four characters keep their prefix
  EXPECT_EQ(Sent(), (std::vector<std::u16string>{u"C:\\Tools\\a.exe", u"\\\\?\\"}));
}

TEST_F(AutorunTest, TheHandlerSendsNothingBeforeTheFirstEnumeration) {
  EXPECT_EQ(Handle(u"C:\\Tools\\new.exe"), 0);
  EXPECT_TRUE(Sent().empty());
}

TEST_F(AutorunTest, TheHandlerSendsTheValueDataWhole) {
  EnumAutorunFiles(&engine_);
  const std::u16string full(300, u'z');
  EXPECT_EQ(Handle(u"\"C:\\Tools\\new.exe\" /x"), 0);
  EXPECT_EQ(Handle(u"c:\\windows\\system32\\x.exe"), 0);
  EXPECT_EQ(Handle(u"C:\\PROGRAM FILES\\Varnholt\\y.exe"), 0);
  EXPECT_EQ(Handle(u""), 0);
  EXPECT_EQ(Handle(full), 0);  // field 8 full, without a terminator: its 260 units
  EXPECT_EQ(Handle(u"C:\\Tools\\file.exe", kEventFile), 0);
  engine_.autorun_monitoring_ = 0;
  EXPECT_EQ(Handle(u"C:\\Tools\\off.exe"), 0);
  EXPECT_EQ(Sent(), (std::vector<std::u16string>{u"\"C:\\Tools\\new.exe\" /x", std::u16string(260, u'z')}));
}

TEST(AutorunSwitch, OnlyTypeOneSwitchesOn) {
  win::ScopedMachine machine;
  const std::pair<std::uint32_t, int> cases[] = {{1, 1}, {2, 0}, {1, 1}, {3, 0}, {0, 0}};
  for (const auto& [type, want] : cases) {
    EXPECT_EQ(SetAutorunMonitoring(0, type), want);
    EXPECT_EQ(CBulwark::Instance()->autorun_monitoring_.load(), want);
  }
}

}  // namespace
