// Gantry's road on a machine folder: the install on a copy of examples/install, the engine run
// by the host on the installed machine, the removal started by the product's uninstaller, a
// second engine run, and a second removal that is refused. The real programs run: gantry,
// bulwark-host and the engine library.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

struct ProgramRun {
  int status = -1;
  std::string out;
};

std::string Slurp(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void ReplaceAll(std::string* text, const std::string& from, const std::string& to) {
  for (std::size_t at = text->find(from); at != std::string::npos; at = text->find(from, at + to.size())) {
    text->replace(at, from.size(), to);
  }
}

class GantryRoadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "gantry_road_XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    machine_ = dir_ / "machine";
    fs::copy(BULWARK_INSTALL_DIR, machine_, fs::copy_options::recursive);
  }
  void TearDown() override {
    if (!dir_.empty()) fs::remove_all(dir_);
  }

  ProgramRun Run(const std::string& command) {
    const fs::path out = dir_ / "stdout.txt";
    const int raw = std::system((command + " </dev/null >" + out.string() + " 2>&1").c_str());
    ProgramRun r;
    r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    r.out = Slurp(out);
    return r;
  }
  ProgramRun Gantry(const std::string& args) {
    return Run(std::string(BULWARK_GANTRY) + " --machine " + machine_.string() + " " + args);
  }
  ProgramRun Host(const char* script, const fs::path& work) {
    return Run(std::string(BULWARK_HOST) + " run " + BULWARK_GANTRY_SCRIPTS + "/" + script + " --machine " +
               machine_.string() + " --work " + work.string() + " --engine " + BULWARK_ENGINE);
  }
  json Profile(const fs::path& dir) { return json::parse(Slurp(dir / "machine.json")); }
  json Profile() { return Profile(machine_); }

  // The 64-bit variant: the same product in the 32-bit program folder of 64-bit Windows.
  void MakeMachine64() {
    fs::rename(machine_ / "c" / "Program Files", machine_ / "c" / "Program Files (x86)");
    std::string text = Slurp(machine_ / "machine.json");
    ReplaceAll(&text, "C:\\\\Program Files\\\\", "C:\\\\Program Files (x86)\\\\");
    ReplaceAll(&text, "\"is_64bit\": false", "\"is_64bit\": true");
    ReplaceAll(&text, "\"wow64\": false", "\"wow64\": true");
    std::ofstream(machine_ / "machine.json", std::ios::binary) << text;
  }

  static std::string SourceBytes(const std::string& name) {
    return Slurp(fs::path(BULWARK_INSTALL_DIR) / "c/Program Files/Varnholt/1.0.0.1" / name);
  }

  fs::path dir_;
  fs::path machine_;
};

constexpr char kExe[] = "C:\\Program Files\\Varnholt\\1.0.0.1";

TEST_F(GantryRoadTest, InstallRunRemoveRunAndRefuseASecondRemoval) {
  // The install.
  ProgramRun install = Gantry("-i");
  ASSERT_EQ(install.status, 0) << install.out;
  EXPECT_NE(install.out.find("Gantry: *          Varnholt Rtp Installer           *"), std::string::npos);
  json p = Profile();
  struct Row {
    const char* name;
    std::string image;
    const char* group;
    json dependencies;
    int type;
    int start;
  } rows[] = {
      {"RaVadIze", "C:\\Windows\\system32\\Drivers\\RaVadIze.sys", "Boot Bus Extender", json::array(), 1, 0},
      {"Dravik", "C:\\Windows\\system32\\Drivers\\Dravik.sys", "FSFilter Anti-Trojan", {"RaVadIze"}, 2, 1},
      {"RKKSP", std::string(kExe) + "\\RKKSP.sys", "", json::array(), 1, 1},
      {"RkSysKit", std::string(kExe) + "\\RkSysKit.sys", "", json::array(), 1, 1},
      {"OrvSysMon", std::string(kExe) + "\\OrvSysMon.sys", "FSFilter Anti-Virus", {"RaVadIze"}, 2, 2},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const json& s = p["services"][row.name];
    EXPECT_EQ(s["display_name"], row.name);
    EXPECT_EQ(s["image_path"], row.image);
    EXPECT_EQ(s["group"], row.group);
    EXPECT_EQ(s["dependencies"], row.dependencies);
    EXPECT_EQ(s["type"], row.type);
    EXPECT_EQ(s["start"], row.start);
    EXPECT_EQ(s["error_control"], 1);
    const json& key = p["registry"][std::string("HKLM\\SYSTEM\\CurrentControlSet\\Services\\") + row.name];
    EXPECT_EQ(key["InstallDir"], (json{{"sz", kExe}, {"nul", false}}));
  }
  EXPECT_EQ(p["services"]["ORVRTP"]["image_path"], std::string("\"") + kExe + "\\OrvRtp.exe\"");
  const json& product = p["registry"]["HKLM\\SOFTWARE\\Kelmory\\Varnholt"];
  EXPECT_EQ(product["InstallDir"], (json{{"sz", "C:\\Program Files\\Varnholt"}}));
  EXPECT_EQ(product["Version"], (json{{"sz", "1.0.0.1"}}));
  EXPECT_EQ(p["registry"]["HKLM\\SOFTWARE\\MICROSOFT\\WINDOWS\\CURRENTVERSION\\RUN"]["Varnholt-Tray"],
            (json{{"sz", std::string("\"") + kExe + "\\orvstartup.exe\" -noui"}}));
  const json& uninstall = p["registry"]["HKLM\\SOFTWARE\\MICROSOFT\\WINDOWS\\CURRENTVERSION\\Uninstall\\Varnholt"];
  EXPECT_EQ(uninstall["DisplayName"], (json{{"sz", "Varnholt (Remove Only)"}}));
  EXPECT_EQ(uninstall["UninstallString"], (json{{"sz", std::string(kExe) + "\\Uninstall.exe"}}));
  EXPECT_EQ(Slurp(machine_ / "c/Windows/System32/drivers/RaVadIze.sys"), SourceBytes("RaVadIze.sys"));
  EXPECT_EQ(Slurp(machine_ / "c/Windows/System32/drivers/Dravik.sys"), SourceBytes("Dravik.sys"));
  EXPECT_EQ(Slurp(machine_ / "c/Program Files/Varnholt/Varnholt.exe"), SourceBytes("Varnholt.exe"));
  EXPECT_FALSE(fs::exists(machine_ / "c/Program Files/Varnholt/1.0.0.1/Varnholt.exe"));
  EXPECT_EQ(p["orvrtp"]["runs"], (json{"-d", "-i", "-s", "-e"}));
  EXPECT_EQ(p["processes"].size(), Profile(BULWARK_INSTALL_DIR)["processes"].size() + 1)
      << "Gantry's process is gone again; the table gained the machine's own process";

  // The engine on the installed machine.
  ProgramRun engine = Host("installed", dir_ / "work1");
  EXPECT_EQ(engine.status, 0) << engine.out;

  // The removal, started by the product's uninstaller.
  const json before = Profile();
  ProgramRun removal = Gantry("--parent 3400 -u");
  ASSERT_EQ(removal.status, 0) << removal.out;
  EXPECT_NE(removal.out.find("Gantry: Parent Process Path [C:\\Program Files\\Varnholt\\1.0.0.1]."), std::string::npos)
      << removal.out;
  p = Profile();
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    json expected = before["services"][row.name];
    expected["start"] = 4;
    EXPECT_EQ(p["services"][row.name], expected) << "present, disabled, nothing else changed";
  }
  EXPECT_FALSE(p["services"].contains("ORVRTP")) << "the tool's \"-u\" removed its service";
  EXPECT_EQ(p["registry"]["HKLM\\SOFTWARE\\Kelmory\\Varnholt"], before["registry"]["HKLM\\SOFTWARE\\Kelmory\\Varnholt"]);
  EXPECT_EQ(Slurp(machine_ / "c/Windows/System32/drivers/Dravik.sys"), SourceBytes("Dravik.sys"));
  EXPECT_EQ(p["orvrtp"]["runs"], (json{"-d", "-i", "-s", "-e", "-d", "-t", "-u"}));

  // The engine again: its first start of the kernel-protect service is refused (disabled), so it
  // removes the service and installs its own from the program folder, as its client does with a
  // service whose start gave no device.
  ProgramRun again = Host("removed", dir_ / "work2");
  EXPECT_EQ(again.status, 0) << again.out;
  const json after = Profile(dir_ / "work2");
  EXPECT_EQ(after["services"]["RKKSP"]["error_control"], 0) << "the engine's own service";
  EXPECT_EQ(after["services"]["RkSysKit"]["start"], 4);

  // A second removal: the tool's service, which named the install folder, is gone.
  ProgramRun second = Gantry("--parent 3400 -u");
  EXPECT_EQ(second.status, 0);
  EXPECT_NE(second.out.find("Gantry: Self process image is not in the install directory."), std::string::npos)
      << second.out;
  EXPECT_EQ(Profile()["orvrtp"]["runs"].size(), 7u);
}

TEST_F(GantryRoadTest, On64BitWindowsThreeServicesAndTheFilterDriverPastRedirection) {
  MakeMachine64();
  ProgramRun install = Gantry("-i");
  ASSERT_EQ(install.status, 0) << install.out;
  const json p = Profile();
  for (const char* name : {"RkSysKit", "Dravik", "OrvSysMonX64"}) EXPECT_TRUE(p["services"].contains(name)) << name;
  EXPECT_EQ(p["services"].size(), 4u) << "three drivers and the tool's service";
  EXPECT_EQ(p["services"]["Dravik"]["image_path"], "C:\\Windows\\system32\\Drivers\\DravikX64.sys");
  EXPECT_TRUE(fs::exists(machine_ / "c/Windows/System32/drivers/DravikX64.sys"));
  EXPECT_FALSE(fs::exists(machine_ / "c/Windows/SysWOW64/drivers/DravikX64.sys"));
  EXPECT_FALSE(p["registry"]["HKLM\\SYSTEM\\CurrentControlSet\\Services\\RkSysKit"].contains("InstallDir"));
  EXPECT_EQ(p["registry"]["HKLM\\SOFTWARE\\Wow6432Node\\Kelmory\\Varnholt"]["Version"], (json{{"sz", "1.0.0.1"}}))
      << "the 32-bit view";
  EXPECT_FALSE(p["registry"].contains("HKLM\\SOFTWARE\\Kelmory\\Varnholt"));

  // The 32-bit engine does not use the kernel-protect driver on 64-bit Windows.
  ProgramRun engine = Host("installed64", dir_ / "work");
  EXPECT_EQ(engine.status, 0) << engine.out;
}

TEST_F(GantryRoadTest, AMachineThatCannotBeLoadedOrNoMachineIsStatusTwo) {
  struct Case {
    std::string args;
    std::string message;
  } cases[] = {
      {"--machine " + (dir_ / "missing").string() + " -i", "gantry: "},
      {"-i", "usage: gantry --machine DIR"},
  };
  for (const Case& c : cases) {
    ProgramRun r = Run(std::string(BULWARK_GANTRY) + " " + c.args);
    EXPECT_EQ(r.status, 2) << c.args;
    EXPECT_NE(r.out.find(c.message), std::string::npos) << r.out;
  }
}

}  // namespace
