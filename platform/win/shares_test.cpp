#include "platform/win/shares.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/win/files.h"
#include "platform/win/handles.h"
#include "platform/win/identity.h"
#include "platform/win/last_error.h"
#include "platform/win/machine.h"
#include "platform/win/processes.h"

namespace {

class SharesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    win::CreateDirectoryW(u"C:\\Shares", nullptr);
    win::CreateDirectoryW(u"C:\\Shares\\public", nullptr);
    const win::HANDLE f = win::CreateFileW(u"C:\\Shares\\public\\a.txt", win::GENERIC_WRITE, 0, nullptr,
                                           win::CREATE_ALWAYS, win::FILE_ATTRIBUTE_NORMAL, nullptr);
    win::DWORD n = 0;
    win::WriteFile(f, "shared", 6, &n, nullptr);
    win::CloseHandle(f);
    machine->Part<win::Shares>(win::Shares::kSection)
        .Add({u"fileserver", u"public", u"C:\\Shares\\public", {u"PC\\alice"}});
    win::ProcessRecord alice;
    alice.process_id = 1500;
    alice.user = u"PC\\alice";
    win::MachineProcesses(*machine).Add(alice);
  }

  // Runs `f` while the calling thread acts as alice.
  template <class F>
  void AsAlice(F f) {
    const win::HANDLE process = win::OpenProcess(win::PROCESS_QUERY_INFORMATION, win::FALSE, 1500);
    win::HANDLE token = nullptr;
    ASSERT_TRUE(win::OpenProcessToken(process, win::TOKEN_QUERY | win::TOKEN_DUPLICATE, &token));
    ASSERT_TRUE(win::ImpersonateLoggedOnUser(token));
    f();
    win::RevertToSelf();
    win::CloseHandle(token);
    win::CloseHandle(process);
  }

  static win::DWORD OpenError(const char16_t* path) {
    const win::HANDLE f =
        win::CreateFileW(path, win::GENERIC_READ, win::FILE_SHARE_READ, nullptr, win::OPEN_EXISTING, 0, nullptr);
    if (f == win::INVALID_HANDLE_VALUE) return win::GetLastError();
    char text[8] = {};
    win::DWORD n = 0;
    const bool read = win::ReadFile(f, text, sizeof(text), &n, nullptr) && std::string(text, n) == "shared";
    win::CloseHandle(f);
    return read ? win::ERROR_SUCCESS : win::ERROR_GEN_FAILURE;
  }

  win::ScopedMachine machine;
};

TEST_F(SharesTest, AShareIsReadableOnlyAsAnAccountItLists) {
  const char16_t* forms[] = {u"\\\\fileserver\\public\\a.txt", u"\\\\FILESERVER\\Public\\a.txt",
                             u"//fileserver/public/a.txt", u"\\\\?\\UNC\\fileserver\\public\\a.txt"};
  for (const char16_t* path : forms) {
    EXPECT_EQ(OpenError(path), win::ERROR_ACCESS_DENIED);  // the service's own account
    EXPECT_EQ(win::GetFileAttributesW(path), win::INVALID_FILE_ATTRIBUTES);
  }
  AsAlice([&] {
    for (const char16_t* path : forms) EXPECT_EQ(OpenError(path), win::ERROR_SUCCESS);
    EXPECT_EQ(OpenError(u"\\\\fileserver\\other\\a.txt"), win::ERROR_BAD_NETPATH);
    EXPECT_EQ(OpenError(u"\\\\otherserver\\public\\a.txt"), win::ERROR_BAD_NETPATH);
    EXPECT_EQ(OpenError(u"\\\\fileserver\\public\\..\\..\\Windows\\win.ini"), win::ERROR_BAD_NETPATH);
    EXPECT_EQ(OpenError(u"\\\\fileserver\\public\\missing.txt"), win::ERROR_FILE_NOT_FOUND);
  });
  EXPECT_EQ(OpenError(u"\\\\fileserver\\public\\a.txt"), win::ERROR_ACCESS_DENIED);  // reverted
}

TEST(Shares, TheProfileSectionRoundTripsAndAMalformedOneIsRefused) {
  win::ScopedMachine machine;
  win::Shares& shares = machine->Part<win::Shares>(win::Shares::kSection);
  const nlohmann::json section = nlohmann::json::parse(
      R"([{"path": "\\\\srv\\docs", "folder": "C:\\Srv\\docs", "accounts": ["PC\\alice", "PC\\bob"]}])");
  shares.LoadProfile(section);
  nlohmann::json saved;
  shares.SaveProfile(saved);
  EXPECT_EQ(saved, section);
  std::u16string local;
  EXPECT_EQ(shares.Resolve(u"\\\\srv\\docs\\x\\y.txt", u"pc\\BOB", &local), win::ERROR_SUCCESS);
  EXPECT_EQ(local, u"C:\\Srv\\docs\\x\\y.txt");
  for (const char* bad : {R"([{"path": "C:\\x", "folder": "C:\\x", "accounts": []}])",
                          R"([{"path": "\\\\srv\\docs\\deeper", "folder": "C:\\x", "accounts": []}])",
                          R"([{"path": "\\\\srv\\docs", "folder": "relative", "accounts": []}])",
                          R"([{"path": "\\\\srv\\docs", "folder": "C:\\x"}])", R"({"path": 1})"}) {
    EXPECT_ANY_THROW(shares.LoadProfile(nlohmann::json::parse(bad))) << bad;
  }
  EXPECT_EQ(shares.Resolve(u"\\\\srv\\docs\\y.txt", u"PC\\alice", &local), win::ERROR_SUCCESS);  // unchanged
}

}  // namespace
