/*
 * Checks that a machine's profile survives the trip through machine.json in its root folder, and
 * that the machine's parts and the current-machine pointer behave around it. The round-trip tests
 * set facts on one machine, save it, then load a second machine from the first one's root and
 * compare. Other tests write the file by hand to reach states that Save would not produce, such as
 * torn, malformed or unknown content. Load reports failure through an empty result and the error
 * string, so the tests check both.
 */
#include "platform/win/machine.h"

#include <fstream>

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

namespace win {
namespace {

// Binary mode keeps the bytes exactly as stored, so two results can be compared byte for byte. A
// file that cannot be opened reads as an empty string.
std::string ReadAll(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(MachineProfile, SaveThenLoadKeepsOsFacts) {
  Machine a;
  a.os().major = 10;
  a.os().minor = 0;
  a.os().build = 19045;
  a.os().is_64bit = true;
  // The last character lies outside ASCII, so the text must survive the conversion between UTF-16
  // and the JSON file.
  a.os().csd_version = u"Service Pack \u00e9";
  std::string err;
  ASSERT_TRUE(a.Save(&err)) << err;
  auto b = Machine::Load(a.root(), &err);
  ASSERT_TRUE(b) << err;
  EXPECT_EQ(b->os().major, 10u);
  EXPECT_EQ(b->os().build, 19045u);
  EXPECT_TRUE(b->os().is_64bit);
  EXPECT_EQ(b->os().csd_version, u"Service Pack \u00e9");
  EXPECT_EQ(b->ProfileText(), a.ProfileText());
}

TEST(MachineProfile, CrashBetweenWriteAndRenameLosesNothing) {
  Machine a;
  a.os().build = 7601;
  std::string err;
  ASSERT_TRUE(a.Save(&err)) << err;
  const std::string saved = ReadAll(a.root() / "machine.json");
  // A writer that died after writing the temporary file but before the rename leaves a torn
  // temporary file behind: the profile itself must still load as it was.
  std::ofstream(a.root() / "machine.json.tmp") << "{\"os\": {\"build\": 96";
  auto b = Machine::Load(a.root(), &err);
  ASSERT_TRUE(b) << err;
  EXPECT_EQ(b->os().build, 7601u);
  // Equal bytes show that loading neither rewrote the profile nor took anything from the temporary
  // file.
  EXPECT_EQ(ReadAll(a.root() / "machine.json"), saved);
  // The next save replaces the torn file and the profile.
  b->os().build = 9200;
  ASSERT_TRUE(b->Save(&err)) << err;
  auto c = Machine::Load(a.root(), &err);
  ASSERT_TRUE(c) << err;
  EXPECT_EQ(c->os().build, 9200u);
}

TEST(MachineProfile, BadProfilesAreErrorsNotCrashes) {
  Machine a;
  std::string err;
  EXPECT_FALSE(Machine::Load(a.root() / "missing", &err));
  EXPECT_NE(err.find("cannot read"), std::string::npos);
  std::ofstream(a.root() / "machine.json") << "not json";
  EXPECT_FALSE(Machine::Load(a.root(), &err));
  EXPECT_NE(err.find("not valid JSON"), std::string::npos);
  // This text parses as JSON, so the failure has to come from the later step that converts the
  // string "x" to a number.
  std::ofstream(a.root() / "machine.json", std::ios::trunc) << R"({"os": {"build": "x"}})";
  EXPECT_FALSE(Machine::Load(a.root(), &err));
  EXPECT_NE(err.find("malformed"), std::string::npos);
}

// A number with a fraction or an exponent, read into an integer field, would be undefined
// behaviour (the fuzzer's 8e+48 as a build): refused wherever it stands.
TEST(MachineProfile, NumbersThatAreNotWholeAreRefusedAnywhere) {
  Machine a;
  // The cases cover an exponent, a fraction, a nested 1.0 that equals a whole number, and -0.0 in
  // a section nobody reads. The way the number is written decides, not its value.
  for (const char* text : {R"({"os": {"build": 8e48}})", R"({"settings": {"oem_code_page": 437.5}})",
                           R"({"processes": [{"pid": 4, "threads": [{"tid": 1.0}]}]})",
                           R"({"later_section": {"deep": [[[-0.0]]]}})"}) {
    std::ofstream(a.root() / "machine.json", std::ios::trunc) << text;
    std::string err;
    EXPECT_FALSE(Machine::Load(a.root(), &err)) << text;
    EXPECT_NE(err.find("must be a whole number"), std::string::npos) << text << ": " << err;
  }
  std::ofstream(a.root() / "machine.json", std::ios::trunc) << R"({"os": {"build": 9200, "major": 6}})";
  std::string err;
  auto b = Machine::Load(a.root(), &err);
  ASSERT_TRUE(b) << err;
  EXPECT_EQ(b->os().build, 9200u);
}

TEST(CurrentMachine, ScopedMachineRestoresThePrevious) {
  EXPECT_EQ(CurrentMachinePtr(), nullptr);
  {
    ScopedMachine m;
    EXPECT_EQ(CurrentMachinePtr(), &*m);
    {
      // A second scope inside the first shows that the end of a scope brings back the outer
      // machine, not null.
      ScopedMachine inner;
      EXPECT_EQ(CurrentMachinePtr(), &*inner);
    }
    EXPECT_EQ(CurrentMachinePtr(), &*m);
  }
  EXPECT_EQ(CurrentMachinePtr(), nullptr);
}

}  // namespace
}  // namespace win

namespace win {
namespace {

struct CounterPart : MachinePart {
  explicit CounterPart(Machine& m) {
    // The section pointer is null when the profile has no such section, and value then keeps its
    // initial 0.
    if (const auto* s = m.ProfileSection("counter")) value = s->get<int>();
  }
  void SaveProfile(nlohmann::json& section) const override { section = value; }
  int value = 0;
};

TEST(MachineParts, BuiltOnceReadTheirSectionAndSaveBack) {
  Machine a;
  a.Part<CounterPart>("counter").value = 41;
  // Both calls must give the same object: a part rebuilt on each call would lose the 41 set above.
  EXPECT_EQ(&a.Part<CounterPart>("counter"), &a.Part<CounterPart>("counter"));
  std::string err;
  ASSERT_TRUE(a.Save(&err)) << err;
  auto b = Machine::Load(a.root(), &err);
  ASSERT_TRUE(b) << err;
  EXPECT_EQ(b->Part<CounterPart>("counter").value, 41);
}

TEST(MachineParts, UnknownSectionsSurviveASave) {
  Machine a;
  std::ofstream(a.root() / "machine.json") << R"({"later": {"kept": [1, 2]}, "settings": {"own_key": "x"}})";
  std::string err;
  auto b = Machine::Load(a.root(), &err);
  ASSERT_TRUE(b) << err;
  // No part was ever asked for "later", so this save has to carry the section over from the loaded
  // profile.
  ASSERT_TRUE(b->Save(&err)) << err;
  auto c = Machine::Load(a.root(), &err);
  ASSERT_TRUE(c) << err;
  ASSERT_NE(c->ProfileSection("later"), nullptr);
  EXPECT_EQ((*c->ProfileSection("later"))["kept"][1], 2);
  EXPECT_EQ((*c->ProfileSection("settings"))["own_key"], "x");
}

}  // namespace
}  // namespace win
