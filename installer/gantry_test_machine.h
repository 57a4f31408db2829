// A machine for Gantry's tests: the product's files in "C:\Program Files\Varnholt\1.0.0.1",
// the service tool and the inert drivers registered, the uninstaller running and Gantry played
// as its child, the three programs signed; Gantry's paths and settings fresh.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "installer/installer_paths.h"
#include "installer/installer_settings.h"
#include "platform/kernel/inert_driver.h"
#include "platform/libs/orvrtp/orvrtp.h"
#include "platform/libs/tessel/tessel_settings.h"
#include "platform/win/current_process.h"
#include "platform/win/file_system.h"
#include "platform/win/machine.h"
#include "platform/win/process_launch.h"
#include "platform/win/processes.h"
#include "platform/win/services.h"

namespace gantry::testing {

inline constexpr char16_t kExe[] = u"C:\\Program Files\\Varnholt\\1.0.0.1";
inline constexpr char kExeHost[] = "Program Files/Varnholt/1.0.0.1";
inline constexpr const char* kProductFiles[] = {
    "Varnholt.exe",   "orvstartup.exe", "Gantry.exe",   "OrvRtp.exe",    "Uninstall.exe",
    "RaVadIze.sys",   "Dravik.sys",     "DravikX64.sys", "RKKSP.sys",    "RkSysKit.sys",
    "RkSysKit64.sys", "OrvSysMon.sys",  "OrvSysMonX64.sys"};

// A fresh machine, current while it lives, that a test can replace.
class MachineSlot {
 public:
  void Reset() {
    machine_.reset();
    machine_ = std::make_unique<win::ScopedMachine>();
  }
  win::Machine& operator*() { return **machine_; }
  win::Machine* operator->() { return &**machine_; }

 private:
  std::unique_ptr<win::ScopedMachine> machine_ = std::make_unique<win::ScopedMachine>();
};

class GantryTest : public ::testing::Test {
 protected:
  // Builds the machine (afresh when called again); 64-bit Windows when `is_64bit`.
  void Boot(bool is_64bit = false) {
    if (booted_) {
      win::JoinPrograms(*m_);
      played_.reset();
      m_.Reset();
    }
    booted_ = true;
    m_->os().is_64bit = is_64bit;
    for (const char* name : kProductFiles) PutFile(std::string(kExeHost) + "/" + name, Content(name));
    orvrtp::Register(*m_);
    simkernel::InstallInertDrivers(*m_);
    const win::DWORD own = m_->settings().current_process_id;
    uninstaller_ = AddProcess(own, std::u16string(kExe) + u"\\Uninstall.exe");
    gantry_ = AddProcess(uninstaller_, std::u16string(kExe) + u"\\Gantry.exe");
    tessel::TesselSettings trust;
    for (const char16_t* name : {u"Gantry.exe", u"OrvRtp.exe", u"Uninstall.exe"}) {
      trust.kelmory_signed.push_back(std::u16string(kExe) + u"\\" + name);
    }
    tessel::SetSettings(*m_, trust);
    PlayGantry(std::u16string(kExe) + u"\\Gantry.exe");
    InstallerPaths::ResetInstance();
    Settings() = InstallerSettings{};
    tessel::ClearKeptLines(*m_);
  }

  void TearDown() override {
    win::JoinPrograms(*m_);
    played_.reset();
    Settings() = InstallerSettings{};
    InstallerPaths::ResetInstance();
  }

  // Gantry from another image (a copy outside the installed folder).
  void PlayGantry(const std::u16string& image) {
    played_.reset();
    played_.emplace(*m_, win::PlayedProcess{gantry_, image});
    InstallerPaths::ResetInstance();
  }

  win::DWORD AddProcess(win::DWORD parent, const std::u16string& image) {
    win::ProcessRecord r;
    r.process_id = win::NewProcessId(*m_);
    r.parent_process_id = parent;
    r.image_path = image;
    r.user = u"SYSTEM";
    r.wow64 = m_->os().is_64bit;
    EXPECT_TRUE(win::MachineProcesses(*m_).Add(r));
    return r.process_id;
  }

  static std::string Content(const std::string& name) { return "image of " + name; }

  std::filesystem::path HostPath(const std::string& relative) {
    return m_->root() / "c" / relative;
  }
  void PutFile(const std::string& relative, const std::string& content) {
    const std::filesystem::path host = HostPath(relative);
    std::filesystem::create_directories(host.parent_path());
    std::ofstream(host, std::ios::binary) << content;
  }
  std::optional<std::string> ReadFile(const std::string& relative) {
    std::ifstream in(HostPath(relative), std::ios::binary);
    if (!in) return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  // The log lines so far, each "Tag|text".
  std::vector<std::u16string> Log() {
    std::vector<std::u16string> out;
    for (const tessel::LogLine& l : tessel::KeptLines(*m_)) out.push_back(l.tag + u"|" + l.text);
    return out;
  }
  std::vector<std::string> ToolRuns() {
    win::JoinPrograms(*m_);
    return orvrtp::State(*m_).runs;
  }

  MachineSlot m_;
  bool booted_ = false;
  win::DWORD uninstaller_ = 0;
  win::DWORD gantry_ = 0;
  std::optional<win::ScopedCurrentProcess> played_;
};

}  // namespace gantry::testing
