#include "policy/policy_file.h"

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/text/utf8.h"
#include "platform/libs/sealwick/sealed_container.h"
#include "platform/win/machine.h"
#include "policy/hips_policy_config.h"
#include "policy/policy_file_test_support.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr char kPolicy[] =
    "<hips-config><system-monitor-items><item-group name=\"g\"><monitor-item id=\"11\"/>"
    "</item-group></system-monitor-items></hips-config>";

class PolicyFileTest : public testing::Test {
 protected:
  // Writes `bytes` as the program folder's "antivirus\<name>".
  void Put(const char16_t* name, const Bytes& bytes) {
    ASSERT_TRUE(policy_testing::PutPolicyFile(name, bytes.data(), bytes.size()));
  }

  static Bytes Sealed(const std::string& text) {
    Bytes out;
    EXPECT_TRUE(sealwick::SealWithRandomNonce(Bytes(text.begin(), text.end()), sealwick::DefaultKey(), &out));
    return out;
  }

  win::ScopedMachine machine_;
};

TEST_F(PolicyFileTest, ReadsTheDecryptedUtf8TextUpToItsFirstNul) {
  // The literal is split after \x9F because a hex escape takes every hex digit that follows and
  // would swallow the "e". The escapes are the UTF-8 forms of ü, ß and €.
  std::string text = "<a>Gr\xC3\xBC\xC3\x9F" "e \xE2\x82\xAC</a>";
  // The length of 9 covers the NUL and the eight letters after it; without it the string would end
  // at the NUL and add nothing.
  text += std::string("\0trailing", 9);
  Put(u"x.dat", Sealed(text));
  std::u16string out = u"old";
  // Starts as a failure value, so the check below shows that a successful read resets it.
  PolicyReadError why = PolicyReadError::kFileMissing;
  ASSERT_EQ(ReadPolicyFile(u"x.dat", &out, &why), 1);
  EXPECT_EQ(why, PolicyReadError::kNone);
  EXPECT_EQ(out, u"<a>Grüße €</a>");
}

TEST_F(PolicyFileTest, AnEmptyTextLeavesTheOutputAsItWas) {
  Put(u"e.dat", Sealed(""));
  std::u16string out = u"old";
  EXPECT_EQ(ReadPolicyFile(u"e.dat", &out), 1);
  EXPECT_EQ(out, u"old");
  // Four bytes that begin with a NUL hold no character before it, so they count as empty text
  // although the file is not empty.
  Put(u"n.dat", Sealed(std::string("\0abc", 4)));
  EXPECT_EQ(ReadPolicyFile(u"n.dat", &out), 1);
  EXPECT_EQ(out, u"old");
}

TEST_F(PolicyFileTest, ReportsWhyNothingWasRead) {
  std::u16string out;
  PolicyReadError why = PolicyReadError::kNone;
  EXPECT_EQ(ReadPolicyFile(u"missing.dat", &out, &why), 0);
  EXPECT_EQ(why, PolicyReadError::kFileMissing);
  // The `- 1` leaves out the literal's closing NUL. The file exists but is no sealed container,
  // which must be told apart from a missing one.
  Put(u"plain.dat", Bytes(kPolicy, kPolicy + sizeof(kPolicy) - 1));
  EXPECT_EQ(ReadPolicyFile(u"plain.dat", &out, &why), 0);
  EXPECT_EQ(why, PolicyReadError::kUnreadable);
  EXPECT_TRUE(out.empty());
}

// A main policy that is missing, damaged, forged, truncated, plain or empty loads nothing, and
// the status says why.
TEST_F(PolicyFileTest, LoadPolicyExOnlyAcceptsAnAuthenticPolicy) {
  const Bytes good = Sealed(kPolicy);
  Bytes tampered = good;
  // Flips a single bit, which is enough for the whole file to be refused.
  tampered[40] ^= 0x20;
  Bytes forged;
  sealwick::Key other{};
  ASSERT_TRUE(sealwick::SealWithRandomNonce(Bytes(kPolicy, kPolicy + sizeof(kPolicy) - 1), other, &forged));
  // An absent `file` means that nothing is written, while an empty one writes a file of zero
  // bytes; the two must give different statuses. The last three cases decrypt well and are turned
  // down only by what their text holds.
  struct Case {
    const char* name;
    std::optional<Bytes> file;
    PolicyLoadStatus status;
  } cases[] = {
      {"good", good, PolicyLoadStatus::kLoaded},
      {"missing", std::nullopt, PolicyLoadStatus::kFileMissing},
      {"tampered", tampered, PolicyLoadStatus::kUnreadable},
      {"truncated", Bytes(good.begin(), good.end() - 5), PolicyLoadStatus::kUnreadable},
      {"forged with another key", forged, PolicyLoadStatus::kUnreadable},
      {"plain XML", Bytes(kPolicy, kPolicy + sizeof(kPolicy) - 1), PolicyLoadStatus::kUnreadable},
      {"empty file", Bytes{}, PolicyLoadStatus::kUnreadable},
      {"empty text", Sealed(""), PolicyLoadStatus::kTooShort},
      {"not XML", Sealed("just some words, not a document"), PolicyLoadStatus::kNotXml},
      {"no hips-config", Sealed("<config><x/></config>"), PolicyLoadStatus::kNoHipsConfig},
  };
  for (const Case& c : cases) {
    // A new machine for each case, as the "missing" case would otherwise find the file that "good"
    // wrote before it.
    win::ScopedMachine machine;
    if (c.file) Put(u"HipsPolicyEx.dat", *c.file);
    CHipsPolicyConfig config;
    EXPECT_EQ(config.LoadPolicyEx(), c.status == PolicyLoadStatus::kLoaded ? 1 : 0) << c.name;
    EXPECT_EQ(config.load_status(), c.status) << c.name << ": " << PolicyLoadStatusName(config.load_status());
    // kPolicy holds one monitor item, so a loaded policy gives 1; a refused one must leave the
    // list empty.
    EXPECT_EQ(config.system_monitor_items.size(), c.status == PolicyLoadStatus::kLoaded ? 1u : 0u) << c.name;
  }
}

TEST_F(PolicyFileTest, TheFilePolicyIsReadBesideTheMainOne) {
  Put(u"HipsPolicyEx.dat", Sealed(kPolicy));
  Put(u"HipsFilePolicyEx.dat", Sealed("<file-policy/>"));
  CHipsPolicyConfig config;
  EXPECT_EQ(config.LoadPolicyEx(), 1);
  EXPECT_EQ(config.file_policy_text, u"<file-policy/>");
  // Thirteen characters are exactly the length of "<hips-config>", enough to show that the two
  // texts were not swapped.
  EXPECT_EQ(config.main_text.substr(0, 13), u"<hips-config>");
}

TEST_F(PolicyFileTest, TheFilePolicyIsBuiltOnEachLoadAndGoneWithoutAPrivilegeTable) {
  Put(u"HipsPolicyEx.dat", Sealed(kPolicy));
  Put(u"HipsFilePolicyEx.dat",
      Sealed("<hips-file-config><file-group><monitor-item group=\"300\" id=\"1\" subject1=\"a\"/></file-group>"
             "<privilege-table><privilege-item subject1=\"128,1,0:1\"/></privilege-table></hips-file-config>"));
  CHipsPolicyConfig config;
  config.file_policy_settings.impersonation_pause_ms = 0;
  ASSERT_EQ(config.LoadPolicyEx(), 1);
  EXPECT_EQ(config.file_policy.loaded, 1);
  EXPECT_EQ(config.file_policy.items.size(), 1u);
  EXPECT_EQ(config.file_policy.matrix.rows, 129);

  // A second load sees the file as it is now: other groups give other rows.
  Put(u"HipsFilePolicyEx.dat",
      Sealed("<hips-file-config><file-group><monitor-item group=\"5\" id=\"1\" subject1=\"a\"/></file-group>"
             "<privilege-table/></hips-file-config>"));
  ASSERT_EQ(config.LoadPolicyEx(), 1);
  EXPECT_EQ(config.file_policy.matrix.rows, 128);
  EXPECT_TRUE(config.file_policy.privilege_texts.empty());

  // Without a privilege table nothing of the file policy stays.
  Put(u"HipsFilePolicyEx.dat",
      Sealed("<hips-file-config><file-group><monitor-item group=\"5\" id=\"1\" subject1=\"a\"/></file-group>"
             "</hips-file-config>"));
  ASSERT_EQ(config.LoadPolicyEx(), 1);
  EXPECT_EQ(config.file_policy.loaded, 0);
  EXPECT_TRUE(config.file_policy.items.empty());
  EXPECT_EQ(config.file_policy.matrix.built, 0);
}

}  // namespace
