// The fixture step: what the reader accepts and refuses, and the copy into the machine.
#include "host/steps_fixtures.h"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include "host/scenario.h"

#include <nlohmann/json.hpp>

#include "platform/libs/tessel/tessel_test_support.h"
#include "platform/win/machine.h"

namespace {

// Each row is one script object with the expected result and, for a refusal, a fragment that its
// message must contain. Matching a fragment leaves the rest of the wording free to change. The
// "mode" row has both required keys in order, so only the unknown-key check can refuse it.
TEST(FixtureStep, TakesAFixtureFileNameAndADrivePathOnly) {
  struct Case {
    const char* json;
    bool ok;
    const char* error_part;
  } cases[] = {
      {R"({"name": "signed32.exe", "to": "C:\\Tools\\a.exe"})", true, ""},
      {R"({"name": "../secret", "to": "C:\\a"})", false, "file name"},
      {R"({"name": "sub/signed32.exe", "to": "C:\\a"})", false, "file name"},
      {R"({"name": "..", "to": "C:\\a"})", false, "file name"},
      {R"({"name": "signed32.exe", "to": "\\\\server\\share\\a"})", false, "drive path"},
      {R"({"name": "signed32.exe"})", false, "needs"},
      {R"({"name": "signed32.exe", "to": "C:\\a", "mode": 1})", false, "unknown key"},
      {R"("signed32.exe")", false, "object"},
  };
  for (const Case& c : cases) {
    // Adds the row's JSON to a failure report, which would otherwise show only the shared line of
    // the loop.
    SCOPED_TRACE(c.json);
    host::FixtureCopy copy;
    std::string error;
    EXPECT_EQ(host::ParseFixtureStep(nlohmann::json::parse(c.json), "script.jsonl:7", &copy, &error), c.ok);
    if (c.ok) {
      EXPECT_EQ(copy.name, "signed32.exe");
      EXPECT_EQ(copy.to, u"C:\\Tools\\a.exe");
      EXPECT_EQ(copy.where, "script.jsonl:7");
    } else {
      EXPECT_NE(error.find(c.error_part), std::string::npos) << error;
    }
  }
}

TEST(FixtureStep, CopiesBuiltFixturesIntoNewFoldersAndNamesAMissingOne) {
  // Has to exist before InstallFixtures runs, because WriteMachineFile writes to whichever machine
  // is current.
  win::ScopedMachine machine;
  std::string error;
  ASSERT_TRUE(host::InstallFixtures({{"root.pem", u"C:\\Trust\\Roots\\root.pem", "script.jsonl:3"}}, BULWARK_FIXTURES_DIR, &error))
      << error;
  EXPECT_NE(tessel_testing::ReadText(u"C:\\Trust\\Roots\\root.pem").find("BEGIN CERTIFICATE"), std::string::npos);
  // The source is missing here while the destination is a valid path, so the error has to come
  // from opening the fixture and must carry both its name and its script line.
  EXPECT_FALSE(host::InstallFixtures({{"nothing.bin", u"C:\\x.bin", "script.jsonl:9"}}, BULWARK_FIXTURES_DIR, &error));
  EXPECT_NE(error.find("script.jsonl:9"), std::string::npos);
  EXPECT_NE(error.find("nothing.bin"), std::string::npos);
}

TEST(FixtureStep, IsASetUpLineOfTheScriptWithItsFileAndLine) {
  namespace fs = std::filesystem;
  std::string pattern = (fs::temp_directory_path() / "fixture_step_test_XXXXXX").string();
  // mkdtemp replaces the X's inside the string itself, so `pattern` must be writable and `root`
  // may be taken from it only afterwards.
  ASSERT_NE(mkdtemp(pattern.data()), nullptr);
  const fs::path root = pattern;
  fs::create_directories(root / "policy");
  std::ofstream(root / "machine.json") << "{}";
  std::ofstream(root / "policy" / "HipsPolicyEx.xml") << "<hips-config/>";
  auto load = [&](const std::string& script, host::Scenario* s, std::string* error) {
    // Truncating gives each load a script of its own; the second call must not see lines of the
    // first.
    std::ofstream(root / host::kScriptFileName, std::ios::trunc) << script;
    return host::LoadScenario(root, root, s, error);
  };
  host::Scenario s;
  std::string error;
  ASSERT_TRUE(load("{\"fixture\": {\"name\": \"signed32.exe\", \"to\": \"C:\\\\a.exe\"}}\n"
                   "{\"wait\": 1}\n",
                   &s, &error))
      << error;
  ASSERT_EQ(s.fixtures.size(), 1u);
  EXPECT_NE(s.fixtures[0].where.find(":1"), std::string::npos);
  host::Scenario late;
  EXPECT_FALSE(load("{\"wait\": 1}\n{\"fixture\": {\"name\": \"signed32.exe\", \"to\": \"C:\\\\a.exe\"}}\n",
                    &late, &error));
  EXPECT_NE(error.find(":2"), std::string::npos) << error;
  fs::remove_all(root);
}

}  // namespace
