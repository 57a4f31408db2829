#include "drivers/protection_items.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "drivers/rkkplib.h"
#include "foundation/sys/sys_testing.h"
#include "platform/kernel/kernel_protect_driver.h"
#include "platform/libs/sealwick/sealed_container.h"
#include "platform/libs/tessel/path_helper.h"
#include "platform/win/environment.h"
#include "platform/win/known_folders.h"
#include "platform/win/machine.h"
#include "policy/hips_policy_config.h"

namespace {

using simkernel::KernelProtectDriver;
using simkernel::PushedItems;
using Bytes = std::vector<std::uint8_t>;

Bytes Utf16Le(const std::u16string& text) {
  Bytes out;
  for (char16_t c : text) {
    out.push_back(static_cast<std::uint8_t>(c));
    out.push_back(static_cast<std::uint8_t>(c >> 8));
  }
  return out;
}

std::u16string CommonAppData() {
  char16_t folder[win::MAX_PATH] = {};
  EXPECT_TRUE(win::SHGetSpecialFolderPathW(nullptr, folder, win::CSIDL_COMMON_APPDATA, win::FALSE));
  return folder;
}

CHipsPolicyConfig* Config() { return KVUtils::CSingleton<CHipsPolicyConfig>::Instance(); }
std::u16string AppFolder() { return fshelper::PathHelper::GetAppFolder(); }

// A machine with the kernel-protect driver and its client; the configuration's items cleared.
class Rig {
 public:
  Rig() : driver_(KernelProtectDriver::Install(*machine_)), client_(new RKKPLIB(1)) {
    ClearConfig();
    EXPECT_EQ(client_->Init(0), win::S_OK);
  }
  ~Rig() {
    client_->Release();
    ClearConfig();
  }
  static void ClearConfig() {
    Config()->sync_objects.clear();
    Config()->self_protect_items.clear();
  }
  // The web-firewall configuration, sealed as the product stores it.
  static void PutConfig(const Bytes& plain) {
    Bytes sealed;
    ASSERT_TRUE(sealwick::SealWithRandomNonce(plain, sealwick::DefaultKey(), &sealed));
    ASSERT_TRUE(sys_testing::MakeFile(AppFolder() + u"WebFireWallForRtp.dat", sealed));
  }
  // Loads the driver (which pushes the load-time items) and answers what the load pushed.
  PushedItems Load() {
    int status = -1;
    EXPECT_EQ(client_->LoadDriver(&status), win::S_OK);
    EXPECT_EQ(status, 0);
    return driver_->Pushed();
  }
  win::Machine& machine() { return *machine_; }
  KernelProtectDriver& driver() { return *driver_; }
  RKKPLIB& client() { return *client_; }

 private:
  win::ScopedMachine machine_;
  std::shared_ptr<KernelProtectDriver> driver_;
  RKKPLIB* client_;
};

TEST(ProtectionItems, WebFirewallSendsTheDataFileAndTheExclusionsUpToTheFirstEmptyOne) {
  const std::u16string head = u"<WebFireWallForRtp-Config><ExcludeProcess>";
  const std::u16string tail = u"</ExcludeProcess></WebFireWallForRtp-Config>";
  struct Case {
    const char* name;
    Bytes plain;  // empty: no file
    std::vector<std::u16string> sent;  // exclusions; none also means no data file
    int result;
  };
  const Case cases[] = {
      {"three items, the second empty",
       Utf16Le(head + u"<Item Path=\"C:\\a.exe\"/><Item Path=\"\"/><Item Path=\"C:\\c.exe\"/>" + tail),
       {u"C:\\a.exe"}, 0},
      {"two items, taken as written",
       Utf16Le(head + u"<Item Path=\"%windir%\\b.exe\"/><Item Path=\"C:\\c.exe\"/>" + tail),
       {u"%windir%\\b.exe", u"C:\\c.exe"}, 1},
      {"text after the first NUL is not read",
       [&] {
         Bytes b = Utf16Le(head + u"<Item Path=\"C:\\a.exe\"/>" + tail);
         b.push_back(0), b.push_back(0);
         const Bytes more = Utf16Le(u"<Item Path=\"C:\\x.exe\"/>");
         b.insert(b.end(), more.begin(), more.end());
         return b;
       }(),
       {u"C:\\a.exe"}, 1},
      {"an odd last byte is not read past", [&] {
         Bytes b = Utf16Le(head + u"<Item Path=\"C:\\a.exe\"/>" + tail);
         b.push_back('<');
         return b;
       }(),
       {u"C:\\a.exe"}, 1},
      {"exactly 12 bytes", Bytes(12, 'x'), {}, 0},
      {"no Item", Utf16Le(head + tail), {}, 0},
      {"not XML", Utf16Le(u"<WebFireWallForRtp-Config><ExcludeProcess><Item Path=\"C:\\a.exe\">"), {}, 0},
      {"no file", {}, {}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    if (!c.plain.empty()) rig.PutConfig(c.plain);
    const PushedItems pushed = rig.Load();
    EXPECT_EQ(pushed.web_firewall_data_file,
              c.sent.empty() ? u"" : CommonAppData() + u"\\Halvorn\\DIDudAz\\DIDudAZ.dat");
    EXPECT_EQ(pushed.web_firewall_exclusions, c.sent);
    EXPECT_EQ(rig.client().PushWebFirewallConfig(), c.result);
  }
}

TEST(ProtectionItems, SyncNamesGoWithoutTerminatorAndAreConsumed) {
  Rig rig;
  Config()->sync_objects = {u"Global\\Mutex1", u"b"};
  ASSERT_EQ(Config()->sync_objects.front().size(), 13u);
  const PushedItems pushed = rig.Load();
  EXPECT_EQ(pushed.sync_object_names, (std::vector<std::u16string>{u"Global\\Mutex1", u"b"}));
  const auto calls = rig.driver().CallsOf(rkksp::kSyncObjectName);
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].in_size, 26u);
  EXPECT_EQ(calls[1].in_size, 2u);
  EXPECT_TRUE(Config()->sync_objects.empty());
  // Consumed: a second push has nothing to send.
  EXPECT_EQ(rig.client().PushSyncObjectNames(), 0);
  Config()->sync_objects = {u"c"};
  EXPECT_EQ(rig.client().PushSyncObjectNames(), 1);
}

TEST(ProtectionItems, SelfProtectPathsAreExpandedAndTheirByteLengthsFilled) {
  Rig rig;
  SelfProtectItem first;
  first.Cur = u"{MODULEDIR}guard.exe";
  first.Tar = u"%SystemRoot%\\x.exe";
  first.DesiredAccess = 0x1F0FFF;
  SelfProtectItem second;
  second.kind = 2;
  second.Cur = u"C:\\a.exe";
  second.Tar = u"{MODULEDIR}";
  Config()->self_protect_items = {first, second};
  const PushedItems pushed = rig.Load();
  ASSERT_EQ(pushed.self_protect_items.size(), 2u);
  const auto& a = pushed.self_protect_items[0];
  const std::u16string cur = AppFolder() + u"guard.exe";
  EXPECT_EQ(a.cur, cur);
  EXPECT_EQ(a.cur_length, cur.size() * 2);
  const std::u16string tar = win::ExpandEnvironmentText(u"%SystemRoot%\\x.exe");
  EXPECT_NE(tar.front(), u'%');
  EXPECT_EQ(a.tar, tar);
  EXPECT_EQ(a.tar_length, tar.size() * 2);
  EXPECT_EQ(a.kind, 1u);
  EXPECT_EQ(a.desired_access, 0x1F0FFFu);
  const auto& b = pushed.self_protect_items[1];
  EXPECT_EQ(b.kind, 2u);
  EXPECT_EQ(b.cur_length, 16u);
  EXPECT_EQ(b.tar, AppFolder());
  EXPECT_TRUE(Config()->self_protect_items.empty());
  EXPECT_EQ(rig.client().PushSelfProtectItems(), 0);  // consumed

  // A path that does not fit 260 units once expanded stops the push there.
  SelfProtectItem too_long;
  too_long.Cur = u"{MODULEDIR}" + std::u16string(250, u'a');
  Config()->self_protect_items = {second, too_long, first};
  EXPECT_EQ(rig.client().PushSelfProtectItems(), 0);
  EXPECT_EQ(rig.driver().Pushed().self_protect_items.size(), 3u);
}

TEST(ProtectionItems, AccountFoldersSendsShortDigitDirectoriesOfEachProfile) {
  Rig rig;
  const std::u16string base = u"C:\\Users\\User\\Documents\\Halvorn Files\\";
  for (const char16_t* dir : {u"12345", u"123456789012345678", u"abc"}) {
    ASSERT_TRUE(sys_testing::MakeFile(base + dir + u"\\f"));
  }
  ASSERT_TRUE(sys_testing::MakeFile(base + u"67890"));  // a file, not a folder
  // A profile without a documents folder, and one after it that has accounts.
  ASSERT_TRUE(sys_testing::MakeFile(u"C:\\Users\\alice\\ntuser.dat"));
  ASSERT_TRUE(sys_testing::MakeFile(u"C:\\Users\\zed\\Documents\\Halvorn Files\\777\\f"));
  const PushedItems before = rig.Load();
  EXPECT_TRUE(before.messenger_account_folders.empty());
  EXPECT_EQ(rig.client().SendMessengerAccountFolders(), win::S_OK);
  EXPECT_EQ(rig.driver().Pushed().messenger_account_folders, (std::vector<std::u16string>{u"12345", u"777"}));
  EXPECT_EQ(rig.driver().CallsOf(rkksp::kMessengerAccountFolder).at(0).in_size, 10u);
}

TEST(ProtectionItems, AccountFoldersLookAtTwentyShortDirectoriesAndNoMore) {
  Rig rig;
  // "." and ".." come first and count; then these 18 names sort before the digits. The long
  // digit name does not count, so "12345" is the 21st and is not looked at.
  const std::u16string base = u"C:\\Users\\User\\Documents\\Halvorn Files\\";
  for (int i = 0; i < 18; ++i) {
    ASSERT_TRUE(sys_testing::MakeFile(base + u"-" + std::u16string(1, static_cast<char16_t>(u'a' + i)) + u"\\f"));
  }
  ASSERT_TRUE(sys_testing::MakeFile(base + u"111111111111111111\\f"));
  ASSERT_TRUE(sys_testing::MakeFile(base + u"12345\\f"));
  rig.Load();
  EXPECT_EQ(rig.client().SendMessengerAccountFolders(), win::E_FAIL);
  EXPECT_TRUE(rig.driver().Pushed().messenger_account_folders.empty());
}

TEST(ProtectionItems, AccountFoldersWithoutProfilesOrOnAnotherVersionSendNothing) {
  Rig rig;
  rig.machine().os().build = 2195;
  ASSERT_TRUE(sys_testing::MakeFile(u"C:\\Users\\User\\Documents\\Halvorn Files\\12345\\f"));
  EXPECT_EQ(rig.client().SendMessengerAccountFolders(), win::E_FAIL);
}

}  // namespace
