// The fixture step: what the reader accepts and refuses, and the copy into the machine.
#include "host/steps_fixtures.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "platform/libs/tessel/tessel_test_support.h"
#include "platform/win/machine.h"

namespace {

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
    SCOPED_TRACE(c.json);
    host::FixtureCopy copy;
    std::string error;
    EXPECT_EQ(host::ParseFixtureStep(nlohmann::json::parse(c.json), 7, &copy, &error), c.ok);
    if (c.ok) {
      EXPECT_EQ(copy.name, "signed32.exe");
      EXPECT_EQ(copy.to, u"C:\\Tools\\a.exe");
      EXPECT_EQ(copy.line, 7);
    } else {
      EXPECT_NE(error.find(c.error_part), std::string::npos) << error;
    }
  }
}

TEST(FixtureStep, CopiesBuiltFixturesIntoNewFoldersAndNamesAMissingOne) {
  win::ScopedMachine machine;
  std::string error;
  ASSERT_TRUE(host::InstallFixtures({{"root.pem", u"C:\\Trust\\Roots\\root.pem", 3}}, BULWARK_FIXTURES_DIR, &error))
      << error;
  EXPECT_NE(tessel_testing::ReadText(u"C:\\Trust\\Roots\\root.pem").find("BEGIN CERTIFICATE"), std::string::npos);
  EXPECT_FALSE(host::InstallFixtures({{"nothing.bin", u"C:\\x.bin", 9}}, BULWARK_FIXTURES_DIR, &error));
  EXPECT_NE(error.find("line 9"), std::string::npos);
  EXPECT_NE(error.find("nothing.bin"), std::string::npos);
}

}  // namespace
