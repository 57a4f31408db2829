/*
 * Packs policy sources into a scratch folder and checks the result from the reading side. Three of
 * the four tests write their own small source, while the first packs the demo policy. Loading goes
 * through Install, which puts the packed file where CHipsPolicyConfig::LoadPolicyEx looks, whereas
 * the UTF-16 test opens the container directly and compares bytes.
 */
#include "tools/policy_packer.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "platform/libs/sealwick/sealwick_settings.h"
#include "platform/win/machine.h"
#include "policy/hips_policy_config.h"
#include "policy/policy_file_test_support.h"

namespace {

namespace fs = std::filesystem;

class PolicyPackTest : public testing::Test {
 protected:
  void SetUp() override {
    // The random suffix keeps test processes that run side by side out of each other's folders.
    dir_ = fs::temp_directory_path() / ("policy_pack_test_" + std::to_string(std::random_device{}()));
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Copies a packed host file into the machine's program folder as "antivirus\<name>".
  void Install(const fs::path& packed, const char16_t* name) {
    std::ifstream in(packed, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // A failed ASSERT here leaves only Install, and the calling test carries on with its next
    // statement.
    ASSERT_TRUE(policy_testing::PutPolicyFile(name, bytes.data(), bytes.size()));
  }

  fs::path dir_;
  win::ScopedMachine machine_;
};

TEST_F(PolicyPackTest, TheDemoPolicyPacksAndLoads) {
  std::string error;
  ASSERT_TRUE(PackPolicyFile(DEMO_POLICY_SOURCE, dir_ / "HipsPolicyEx.dat", sealwick::DefaultKey(), &error)) << error;
  // The packer writes to the target name plus ".tmp" first, so a leftover here would mean the
  // rename did not happen.
  EXPECT_FALSE(fs::exists(dir_ / "HipsPolicyEx.dat.tmp"));
  Install(dir_ / "HipsPolicyEx.dat", u"HipsPolicyEx.dat");

  CHipsPolicyConfig config;
  ASSERT_EQ(config.LoadPolicyEx(), 1) << PolicyLoadStatusName(config.load_status());
  EXPECT_EQ(config.system_monitor_items.size(), 15u);
  ASSERT_EQ(config.app_monitor_items.size(), 1u);
  EXPECT_EQ(config.app_monitor_items[0].ProcChain, 3);
  std::list<HipsPolicy*> system;
  config.GetGroupPolicies(u"system", &system);
  ASSERT_EQ(system.size(), 5u);
  // The 11 rules are the sum over all five policies of the group, not a count for each one.
  std::size_t rules = 0;
  for (HipsPolicy* p : system) rules += p->CopyRules().size();
  EXPECT_EQ(rules, 11u);
  EXPECT_EQ(config.ignore_set.count(u"C:\\WINDOWS\\SYSTEM32\\SVCHOST.EXE"), 1u);
  EXPECT_EQ(config.sync_objects.size(), 1u);
  EXPECT_EQ(config.self_protect_items.size(), 1u);
}

TEST_F(PolicyPackTest, AKeyOtherThanTheMachinesDoesNotOpen) {
  // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
  // file before the packer reads it.
  std::ofstream(dir_ / "p.xml") << "<hips-config><system-monitor-items/></hips-config>";
  sealwick::Key key{};
  key[0] = 0x42;
  std::string error;
  // Packing succeeds with a key the machine does not use; the mismatch shows only when the policy
  // is loaded.
  ASSERT_TRUE(PackPolicyFile(dir_ / "p.xml", dir_ / "p.dat", key, &error)) << error;
  Install(dir_ / "p.dat", u"HipsPolicyEx.dat");
  CHipsPolicyConfig config;
  EXPECT_EQ(config.LoadPolicyEx(), 0);
  EXPECT_EQ(config.load_status(), PolicyLoadStatus::kUnreadable);

  // A machine whose profile sets the same key opens it.
  const fs::path machine_dir = dir_ / "machine";
  fs::create_directories(machine_dir);
  std::ofstream(machine_dir / "machine.json")
      << nlohmann::json{{"settings", {{sealwick::kKeySetting, sealwick::KeyToHex(key)}}}}.dump();
  std::string load_error;
  auto keyed = win::Machine::Load(machine_dir, &load_error);
  ASSERT_TRUE(keyed) << load_error;
  // Install and the next load work on the current machine, so the switch comes first and the same
  // packed file is installed again.
  win::Machine* previous = win::SetCurrentMachine(keyed.get());
  Install(dir_ / "p.dat", u"HipsPolicyEx.dat");
  EXPECT_EQ(config.LoadPolicyEx(), 1);
  // The keyed machine is destroyed when the test ends, so the previous one must be current again
  // by then. Only an EXPECT stands between the switch and this line, so a failed load still gets
  // here.
  win::SetCurrentMachine(previous);
}

TEST_F(PolicyPackTest, RefusesMissingAndEmptySources) {
  std::string error;
  EXPECT_FALSE(PackPolicyFile(dir_ / "missing.xml", dir_ / "out.dat", sealwick::DefaultKey(), &error));
  EXPECT_NE(error.find("cannot read"), std::string::npos);
  std::ofstream(dir_ / "empty.xml").close();
  EXPECT_FALSE(PackPolicyFile(dir_ / "empty.xml", dir_ / "out.dat", sealwick::DefaultKey(), &error));
  EXPECT_NE(error.find("empty"), std::string::npos);
  // Both refusals come before the packer opens its output, so no target appears.
  EXPECT_FALSE(fs::exists(dir_ / "out.dat"));
}

TEST_F(PolicyPackTest, Utf16PackingTurnsTheUtf8SourceIntoLittleEndianUnits) {
  // The bytes C3 A4 are the UTF-8 form of U+00E4, so the source has 11 bytes but only 10
  // characters.
  std::ofstream(dir_ / "w.xml", std::ios::binary) << "<a p=\"\xC3\xA4\"/>";
  std::string error;
  ASSERT_TRUE(PackPolicyFile(dir_ / "w.xml", dir_ / "w.dat", sealwick::DefaultKey(), &error, PackedText::kUtf16Le))
      << error;
  std::ifstream in(dir_ / "w.dat", std::ios::binary);
  const std::vector<std::uint8_t> sealed((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::uint8_t> plain;
  ASSERT_EQ(sealwick::Open(sealed.data(), sealed.size(), sealwick::DefaultKey(), &plain), sealwick::OpenResult::kOk);
  const std::u16string text = u"<a p=\"\u00e4\"/>";
  // Ten UTF-16 units make 20 bytes, with no byte order mark in front.
  ASSERT_EQ(plain.size(), text.size() * 2);
  for (std::size_t i = 0; i < text.size(); ++i) {
    // The low byte comes first: E4 00 reads back as 0x00E4.
    EXPECT_EQ(plain[2 * i] | (plain[2 * i + 1] << 8), text[i]) << i;
  }
}

}  // namespace
