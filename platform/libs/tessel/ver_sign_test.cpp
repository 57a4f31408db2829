/*
 * Checks the two signature calls against simulated machines. The fixture's tests put two files on
 * a scoped machine and list them through SetSettings; the profile test goes the long way, from a
 * machine.json through Load, the checks and Save back to the file.
 */
#include "platform/libs/tessel/ver_sign.h"

#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/libs/tessel/tessel_settings.h"
#include "platform/libs/tessel/tessel_test_support.h"
#include "platform/win/machine.h"

namespace {

using tessel_testing::MakeFolder;
using tessel_testing::WriteText;

constexpr const char16_t* kTool = u"C:\\Program Files\\Varnholt\\1.0.0.1\\OrvRtp.exe";
constexpr const char16_t* kMessenger = u"C:\\Program Files\\Chattra\\chat.exe";

// Both files are created for each test, because a listed path counts as signed only while its file
// exists.
class Signatures : public ::testing::Test {
 protected:
  void SetUp() override {
    MakeFolder(u"C:\\Program Files\\Varnholt\\1.0.0.1");
    MakeFolder(u"C:\\Program Files\\Chattra");
    WriteText(kTool, "tool");
    WriteText(kMessenger, "chat");
  }
  win::ScopedMachine machine;
};

TEST_F(Signatures, NothingIsSignedByDefault) {
  for (const char16_t* path : {kTool, kMessenger}) {
    EXPECT_FALSE(KVVerSign::VerifyKelmoryFileSignT(path));
    EXPECT_FALSE(KVVerSign::VerifyChattraFileSignT(path));
  }
  EXPECT_FALSE(KVVerSign::VerifyKelmoryFileSignT(nullptr));
}

TEST_F(Signatures, FollowTheMachineSettings) {
  tessel::TesselSettings s;
  // Listed in other spellings of the same full path; a listed file that does not exist and a
  // listed folder bear no signature.
  s.kelmory_signed = {u"c:/program files/VARNHOLT/1.0.0.1/./orvrtp.exe", u"C:\\Program Files\\Varnholt\\gone.exe",
                      u"C:\\Program Files\\Varnholt"};
  // The unusable entry stands beside a good one to show that it does not spoil the rest of the
  // list.
  s.chattra_signed = {kMessenger, u"not a path ::"};
  tessel::SetSettings(*machine, s);
  struct Case {
    std::u16string path;
    bool kelmory;
    bool chattra;
  };
  // Each row states the answer for both signers, so a file listed for one and accepted for the
  // other would show up. The ".bak" row rules out a match on the beginning of a path.
  const std::vector<Case> cases = {
      {kTool, true, false},
      {u"C:\\PROGRAM FILES\\Varnholt\\1.0.0.1\\ORVRTP.EXE", true, false},
      {u"C:\\Program Files\\Chattra\\..\\Varnholt\\1.0.0.1\\OrvRtp.exe", true, false},
      {kMessenger, false, true},
      {u"C:\\Program Files\\Varnholt\\gone.exe", false, false},
      {u"C:\\Program Files\\Varnholt", false, false},
      {u"C:\\Program Files\\Varnholt\\1.0.0.1\\OrvRtp.exe.bak", false, false},
      {u"\\\\server\\share\\OrvRtp.exe", false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(KVVerSign::VerifyKelmoryFileSignT(c.path.c_str()) != 0, c.kelmory);
    EXPECT_EQ(KVVerSign::VerifyChattraFileSignT(c.path.c_str()) != 0, c.chattra);
  }
}

TEST(SignatureProfile, ReadFromTheProfileAndWrittenBackWhole) {
  win::Machine blank;
  {
    // The inner block closes the stream, so the text is in the file before Load reads it.
    std::ofstream out(blank.root() / "machine.json");
    out << R"({"tessel": {"kelmory_signed": ["C:\\Program Files\\Varnholt\\1.0.0.1\\OrvRtp.exe"],
                          "chattra_signed": "C:\\mistyped.exe",
                          "comment": "kept"}})";
  }
  std::string error;
  {
    auto loaded = win::Machine::Load(blank.root(), &error);
    ASSERT_TRUE(loaded) << error;
    // The checks and the file helpers work on the current machine, so the loaded one has to take
    // that place first.
    win::Machine* previous = win::SetCurrentMachine(loaded.get());
    MakeFolder(u"C:\\Program Files\\Varnholt\\1.0.0.1");
    WriteText(kTool, "tool");
    // The file has to exist; otherwise the check below would fail for the missing file and prove
    // nothing about the mistyped list.
    WriteText(u"C:\\mistyped.exe", "x");
    EXPECT_TRUE(KVVerSign::VerifyKelmoryFileSignT(kTool));
    // A mistyped list signs nothing.
    EXPECT_FALSE(KVVerSign::VerifyChattraFileSignT(u"C:\\mistyped.exe"));
    // Put back before the block ends, since loaded destroys its machine there and the current
    // pointer would dangle.
    win::SetCurrentMachine(previous);
    ASSERT_TRUE(loaded->Save(&error)) << error;
  }
  std::ifstream in(blank.root() / "machine.json");
  const nlohmann::json saved = nlohmann::json::parse(in);
  const nlohmann::json& section = saved.at("tessel");
  EXPECT_EQ(section.at("kelmory_signed"), nlohmann::json::array({"C:\\Program Files\\Varnholt\\1.0.0.1\\OrvRtp.exe"}));
  // What this library could not read, and what it does not know, survive the save unchanged.
  EXPECT_EQ(section.at("chattra_signed"), "C:\\mistyped.exe");
  EXPECT_EQ(section.at("comment"), "kept");
}

}  // namespace
