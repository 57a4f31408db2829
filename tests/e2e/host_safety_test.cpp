// What no scenario, profile or option may make the host do: remove or replace files it did not
// make, crash on hostile nesting, break on a deep work folder, report a fault as success, leave
// its temporary folder behind when interrupted, or print control characters to the terminal.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "tests/e2e/host_fixture.h"

namespace {

namespace fs = std::filesystem;
using e2e::HostRun;
using e2e::Slurp;

// Tries to make the host do harm, then checks both what it said and what is left on disk, since a
// refusal that comes after the damage is no use. OwnProfile builds a scenario that carries its own
// machine and policy, copied from the demo and edited as parsed JSON, so the demo stays as it is.
// Most tests wait for the host through Run; the interruption test starts it in the background
// because it needs a process id to signal. Two tests mount a small file system and are skipped
// without root.
class HostSafetyTest : public e2e::HostRunTest {
 protected:
  // A scenario folder with a copy of the demo's machine and policy, the profile changed by
  // `change`, and a short script.
  fs::path OwnProfile(const std::string& name, const std::function<void(nlohmann::json&)>& change,
                      const std::string& script = "{\"wait\": 0}\n") {
    // Scenario must come first, because it creates the folder the copies go into. The default
    // script names no profile, so the machine.json written here is the one played.
    const fs::path folder = Scenario(name, script);
    // Copying throws if a file is already there, so a name can be used again only after its folder
    // has been removed.
    fs::copy(fs::path(BULWARK_DEMO_DIR) / "policy", folder / "policy", fs::copy_options::recursive);
    std::ifstream in(fs::path(BULWARK_DEMO_DIR) / "machine.json");
    nlohmann::json profile = nlohmann::json::parse(in);
    change(profile);
    std::ofstream(folder / "machine.json") << profile.dump(2);
    return folder;
  }

  // The folder must already exist: a stream creates the file but not its parents, and its failure
  // would go unnoticed here.
  static void Keep(const fs::path& file, const std::string& text) { std::ofstream(file) << text; }
};

TEST_F(HostSafetyTest, ATrayEndpointOutsideTheMachineOrOnSomeonesFileIsRefused) {
  // Both files lie beside the work folder, so "../notes.txt" taken from inside it lands on a real
  // file. "c/../../notes.txt" gets there too: into c, back to work, up to the scratch folder.
  Keep(dir_ / "notes.txt", "notes");
  Keep(dir_ / "elsewhere.txt", "elsewhere");
  struct Case {
    std::string endpoint;
    const char* says;
  } cases[] = {
      {"../notes.txt", "must be a relative path inside the machine folder"},
      {(dir_ / "elsewhere.txt").string(), "must be a relative path inside the machine folder"},
      {"c/../../notes.txt", "must be a relative path inside the machine folder"},
      {"machine.json", "already exists (a file)"},
      {"c", "already exists (a folder)"},
  };
  // Each case uses the same work folder again, which the host may replace because it made it the
  // time before.
  for (const Case& c : cases) {
    const fs::path scenario = OwnProfile("endpoint", [&](nlohmann::json& p) { p["tray"]["endpoint"] = c.endpoint; });
    // Gives the machine a "c" folder, which the last case names as its endpoint.
    fs::create_directories(scenario / "c" / "Windows");
    const HostRun r = Run("run " + scenario.string() + " --work " + (dir_ / "work").string() + Engine());
    EXPECT_EQ(r.status, 2) << c.endpoint << ": " << r.out << r.err;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << c.endpoint << ": " << r.err;
    EXPECT_EQ(Slurp(dir_ / "notes.txt"), "notes");
    EXPECT_EQ(Slurp(dir_ / "elsewhere.txt"), "elsewhere");
    // The endpoint is refused after the machine has been copied, so the copy's own file and folder
    // must still be what they were.
    EXPECT_TRUE(fs::is_regular_file(dir_ / "work" / "machine.json")) << c.endpoint;
    EXPECT_TRUE(fs::is_directory(dir_ / "work" / "c")) << c.endpoint;
    // Makes room for the next case, which builds a scenario under the same name.
    fs::remove_all(scenario);
  }
}

TEST_F(HostSafetyTest, OnlyAnEmptyFolderOrOneTheHostMadeIsReplaced) {
  // Another scenario's folder holds a machine, but it is not the host's.
  const fs::path other = OwnProfile("other_scenario", [](nlohmann::json&) {});
  const std::string demo = std::string(BULWARK_DEMO_DIR);
  HostRun r = Run("run " + demo + " --work " + other.string() + Engine());
  EXPECT_EQ(r.status, 2) << r.out << r.err;
  EXPECT_NE(r.err.find("was not made by bulwark-host"), std::string::npos) << r.err;
  // The refusal must come before anything is removed, so the other scenario's script and policy
  // are looked for.
  EXPECT_TRUE(fs::exists(other / "script.jsonl"));
  EXPECT_TRUE(fs::exists(other / "policy" / "HipsPolicyEx.xml"));

  // An empty folder, then the same folder again: the host made it.
  fs::create_directories(dir_ / "mine");
  // Run 0 finds an empty folder and leaves the marker file in it; run 1 finds a full folder and
  // may replace it because of that marker.
  for (int run = 0; run < 2; ++run) {
    r = Run("run " + demo + " --work " + (dir_ / "mine").string() + Engine());
    EXPECT_EQ(r.status, 0) << run << ": " << r.out << r.err;
    EXPECT_TRUE(fs::exists(dir_ / "mine" / ".bulwark-host-work")) << run;
  }
  // Nor the profile itself, nor a folder that holds it.
  for (const fs::path& work : {fs::path(demo), fs::path(demo).parent_path()}) {
    // Emptying either folder would delete the scenario being played.
    r = Run("run " + demo + " --work " + work.string() + Engine());
    EXPECT_EQ(r.status, 2) << work << ": " << r.err;
    EXPECT_TRUE(fs::exists(fs::path(demo) / "script.jsonl"));
  }
}

TEST_F(HostSafetyTest, AWorkFolderDeepInTheFileSystemRunsTheDemo) {
  // Each step adds 30 letters and a separator until the path has at least 180 characters. From a
  // scratch folder of 25 characters, five steps give 25 + 5 * 31 = 180. The folders are not
  // created here, so the host has to make the parents too.
  fs::path deep = dir_;
  while (deep.string().size() < 180) deep /= std::string(30, 'w');
  const HostRun r = Run(std::string("run ") + BULWARK_DEMO_DIR + " --work " + deep.string() + Engine());
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("expectations: "), std::string::npos);
  EXPECT_EQ(r.out.find("FAILED"), std::string::npos) << r.out;
}

TEST_F(HostSafetyTest, HostileNestingIsRefusedWithItsLine) {
  // Both depths are far past the limit of 64 the message names; the deeper one would exhaust the
  // stack of a parser that recursed once per bracket.
  const std::string deep_list = std::string(100000, '[') + std::string(100000, ']');
  const std::string moderate = std::string(10000, '[') + std::string(10000, ']');
  struct Case {
    const char* name;
    std::string profile_section;  // the value of a section of machine.json ("" for none)
    std::string script;
    std::string where;            // file and line the message names
  } cases[] = {
      {"profile_deep", deep_list, "{\"wait\": 0}\n", "machine.json:2: "},
      {"profile_moderate", moderate, "{\"wait\": 0}\n", "machine.json:2: "},
      {"script_deep", "", "{\"wait\": 0}\n{\"say\": " + deep_list + "}\n", "script.jsonl:2: "},
  };
  for (const Case& c : cases) {
    const fs::path scenario = Scenario(c.name, c.script);
    fs::copy(fs::path(BULWARK_DEMO_DIR) / "policy", scenario / "policy", fs::copy_options::recursive);
    std::ofstream(scenario / "machine.json")
        << "{\"os\": {\"major\": 6},\n \"extra\": " << (c.profile_section.empty() ? "{}" : c.profile_section) << "}\n";
    const HostRun r = Run("run " + scenario.string() + Engine());
    // The message is cut to 300 characters because a bad one might quote the whole input, up to
    // 200000 brackets.
    EXPECT_EQ(r.status, 2) << c.name << ": " << r.err.substr(0, 300);
    EXPECT_NE(r.err.find("nested deeper than 64"), std::string::npos) << c.name << ": " << r.err.substr(0, 300);
    EXPECT_NE(r.err.find(c.where), std::string::npos) << c.name << ": " << r.err.substr(0, 300);
  }
}

// The values are chosen to look harmless once wrapped: 4294967296 is 2 to the power 32 and becomes
// 0 in 32 bits, and -6 becomes 4294967290.
TEST_F(HostSafetyTest, ProfileNumbersOutOfRangeAreRefusedNotWrapped) {
  struct Case {
    const char* name;
    std::function<void(nlohmann::json&)> change;
    const char* says;
  } cases[] = {
      {"build", [](nlohmann::json& p) { p["os"]["build"] = 4294967296ull; }, "\"os\" > \"build\" must be a whole number"},
      {"major", [](nlohmann::json& p) { p["os"]["major"] = -6; }, "\"os\" > \"major\" must be a whole number"},
      {"services", [](nlohmann::json& p) { p["services"] = 5; }, "the section \"services\" must be an object"},
      {"process_parent", [](nlohmann::json& p) { p["processes"] = {{{"pid", 640}, {"parent", -4}}}; },
       "\"processes\" > \"parent\" must be a whole number"},
  };
  for (const Case& c : cases) {
    const fs::path scenario = OwnProfile(c.name, c.change);
    // "show" needs no engine, so the refusal comes from reading the profile alone; "run" must then
    // refuse it with the same words.
    HostRun r = Run("show " + scenario.string());
    EXPECT_EQ(r.status, 2) << c.name << ": " << r.out;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << c.name << ": " << r.err;
    r = Run("run " + scenario.string() + Engine());
    EXPECT_EQ(r.status, 2) << c.name << ": " << r.out;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << c.name << ": " << r.err;
  }
  // The host's tray refuses a time-out that its reader would wrap to none.
  {
    const fs::path tray = OwnProfile("tray_timeout", [](nlohmann::json& p) { p["tray"]["timeout_ms"] = 4294967296ull; });
    const HostRun r = Run("run " + tray.string() + Engine());
    EXPECT_EQ(r.status, 2) << r.out;
    EXPECT_NE(r.err.find("\"tray\" > \"timeout_ms\" must be a whole number"), std::string::npos) << r.err;
  }
  // A number too large for any machine names its line.
  const fs::path scenario = Scenario("overflow", "{\"wait\": 0}\n");
  std::ofstream(scenario / "machine.json") << "{\n\"os\": {\n\"build\": 1e400}}\n";
  const HostRun r = Run("show " + scenario.string());
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("machine.json:3: "), std::string::npos) << r.err;
}

TEST_F(HostSafetyTest, AReadOnlyProfileIsPlayedAndItsCopyIsWritable) {
  const fs::path scenario = OwnProfile("read_only", [](nlohmann::json&) {});
  fs::create_directories(scenario / "c" / "Windows");
  Keep(scenario / "c" / "Windows" / "win.ini", "[windows]");
  // Takes write permission from everything inside the scenario; the walk does not include the
  // scenario folder itself.
  for (const auto& entry : fs::recursive_directory_iterator(scenario)) {
    fs::permissions(entry.path(), fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                    fs::perm_options::remove);
  }
  const HostRun r = Run("run " + scenario.string() + " --work " + (dir_ / "work").string() + Engine());
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  for (const fs::path& p : {dir_ / "work" / "machine.json", dir_ / "work" / "c" / "Windows" / "win.ini",
                            dir_ / "work" / "c" / "Windows"}) {
    // The mode bits are read instead of trying a write, which would succeed for root whatever the
    // mode.
    EXPECT_NE(fs::status(p).permissions() & fs::perms::owner_write, fs::perms::none) << p;
  }
  // TearDown deletes this tree, and removing entries needs write permission on the folders that
  // hold them.
  for (const auto& entry : fs::recursive_directory_iterator(scenario)) {
    fs::permissions(entry.path(), fs::perms::owner_write, fs::perm_options::add);
  }
}

// A full disk: the copy, or the save, fails with its real cause and status 2. A small memory
// file system is mounted for it, which needs root.
TEST_F(HostSafetyTest, AFullDiskIsReportedWithItsCause) {
  if (geteuid() != 0) GTEST_SKIP() << "mounting a small file system to fill needs root";
  const fs::path mount_point = dir_ / "small";
  fs::create_directories(mount_point);
  if (mount("tmpfs", mount_point.c_str(), "tmpfs", 0, "size=256k") != 0) GTEST_SKIP() << "tmpfs cannot be mounted here";
  {
    // Leave a few hundred bytes: too few for the machine's copy.
    std::ofstream fill(mount_point / "fill", std::ios::binary);
    // write returns the stream, which turns false at the first failure and ends the loop; at most
    // 64 blocks of 4096 bytes fit in 256k. The inner scope closes the file before the host starts.
    const std::string block(4096, 'x');
    while (fill.write(block.data(), block.size())) {
    }
  }
  const HostRun r = Run(std::string("run ") + BULWARK_DEMO_DIR + " --work " + (mount_point / "work").string() + Engine());
  EXPECT_EQ(r.status, 2) << r.out << r.err;
  EXPECT_NE(r.err.find("No space left on device"), std::string::npos) << r.err;
  // A machine.json cut short by the full disk must not be read back and reported as bad JSON.
  EXPECT_EQ(r.err.find("JSON"), std::string::npos) << r.err;
  // The mount has to go before TearDown, since a mount point cannot be removed. The checks above
  // are EXPECTs so that a failure still reaches this line.
  umount2(mount_point.c_str(), MNT_DETACH);
}

// A work folder the host made, but which cannot be removed whole (a file system mounted in it),
// is not booted half-replaced with the last run's state.
TEST_F(HostSafetyTest, AWorkFolderThatCannotBeRemovedIsNotReused) {
  if (geteuid() != 0) GTEST_SKIP() << "mounting a file system in the work folder needs root";
  const fs::path work = dir_ / "work";
  const std::string demo = std::string(BULWARK_DEMO_DIR);
  // Asserted, because the second run is only meaningful on a work folder the host has made and
  // marked.
  ASSERT_EQ(Run("run " + demo + " --work " + work.string() + Engine()).status, 0);
  fs::create_directories(work / "c");
  // A folder with something mounted on it cannot be removed, even by root, so the host's clean-up
  // stops part way.
  if (mount("tmpfs", (work / "c").c_str(), "tmpfs", 0, "size=64k") != 0) GTEST_SKIP() << "tmpfs cannot be mounted here";
  const HostRun r = Run("run " + demo + " --work " + work.string() + Engine());
  // Unmounted before the checks, so that their outcome cannot leave the mount behind.
  umount2((work / "c").c_str(), MNT_DETACH);
  EXPECT_EQ(r.status, 2) << r.out << r.err;
  EXPECT_NE(r.err.find("cannot remove the earlier work folder"), std::string::npos) << r.err;
  EXPECT_EQ(r.out.find("ZpLoad"), std::string::npos) << r.out;
}

TEST_F(HostSafetyTest, OptionsHelpAndVersion) {
  // Help that was asked for goes to standard output with status 0.
  HostRun r = Run("--help");
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("usage: bulwark-host run"), std::string::npos) << r.out;
  EXPECT_TRUE(r.err.empty()) << r.err;
  r = Run("--version");
  EXPECT_EQ(r.status, 0);
  // rfind from position 0 can match only at the very start, so 0 means the output begins with the
  // name.
  EXPECT_EQ(r.out.rfind("bulwark-host ", 0), 0u) << r.out;
  r = Run(std::string("run ") + BULWARK_DEMO_DIR + " --work");
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("--work needs a value"), std::string::npos) << r.err;
  // Options before the folder, and a control character in a story line shown escaped.
  const fs::path scenario = Scenario("escape", "{\"profile\": \"demo\"}\n{\"say\": \"bell \\u0007 clear \\u001b[2J\"}\n");
  r = Run("run" + Engine() + " " + scenario.string());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("bell \\x07 clear \\x1b[2J"), std::string::npos) << r.out;
  // No raw escape byte may reach the output, beyond the escaped form being there.
  EXPECT_EQ(r.out.find('\x1b'), std::string::npos);
}

TEST_F(HostSafetyTest, AnInterruptedRunRemovesItsTemporaryFolder) {
  // The long wait keeps the host running until the signal comes.
  const fs::path scenario = Scenario("long", "{\"profile\": \"demo\"}\n{\"say\": \"waiting\"}\n{\"wait\": 60000}\n");
  const fs::path tmp = dir_ / "tmp";
  fs::create_directories(tmp);
  for (const int sig : {SIGTERM, SIGINT}) {
    const fs::path out = dir_ / "long.out";
    // Pointing TMPDIR at an empty folder makes what the host leaves behind easy to see. SpawnHost
    // also truncates the output file, so text from the first run cannot satisfy the second wait.
    const pid_t pid = e2e::SpawnHost({"run", scenario.string(), "--engine", BULWARK_ENGINE}, out, {"TMPDIR=" + tmp.string()});
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(e2e::WaitForText(out, "waiting"));
    EXPECT_FALSE(fs::is_empty(tmp));  // the run's machine lives there now
    kill(pid, sig);
    int status = 0;
    // Waiting for the process to end also means its clean-up is over before the folder is looked
    // at.
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    // The host must end by the signal itself, not by an ordinary exit, so that its parent can tell
    // it was interrupted.
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << status;
    // The path is read only when the check fails, that is, when the folder has an entry to name.
    EXPECT_TRUE(fs::is_empty(tmp)) << fs::directory_iterator(tmp)->path();
  }
}

}  // namespace
