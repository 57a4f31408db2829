/*
 * Plays a loaded Scenario against the engine library on a simulated Windows machine and turns the
 * outcome into an exit status. Control nests from Go, which sees to the work folder, through
 * RunIn, which holds the machine, and RunOnMachine, which sets up drivers, filter, tray and cloud,
 * to RunEngine, which loads the engine, plays the script and unloads it. What these layers share
 * sits in run_, through which steps and expectations reach the machine, the drivers and the
 * engine's interfaces. Check counts each expectation in the run's summary, and the failed count
 * decides the status.
 */
#include "host/scenario_runner.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <memory>
#include <thread>

#include <nlohmann/json.hpp>

#include "drivers/kernel_protect_ioctl.h"
#include "engine/decision_observer.h"
#include "host/driver_calls.h"
#include "host/engine_library.h"
#include "host/filter_road.h"
#include "host/interrupt.h"
#include "host/run_report.h"
#include "host/run_state.h"
#include "host/steps_cloud.h"
#include "host/steps_kernel_events.h"
#include "host/tray_responder.h"
#include "host/work_folder.h"
#include "platform/libs/ostler/ostler.h"
#include "platform/libs/rozudodur/rozudodur.h"
#include "platform/libs/sealwick/sealwick_settings.h"
#include "platform/libs/tidelink/tray_settings.h"
#include "platform/libs/vellumry/vellumry.h"
#include "platform/libs/vidov/vidov.h"
#include "platform/libs/vezodudadozor/vezodudadozor.h"
#include "platform/libs/wexcache/wexcache.h"
#include "platform/libs/zudiroraziriv/zudiroraziriv.h"
#include "platform/win/file_system.h"
#include "platform/win/json_text.h"
#include "platform/win/known_folders.h"
#include "platform/win/machine.h"
#include "platform/win/utf8.h"
#include "tools/policy_packer.h"

namespace host {
namespace {

// How long the host waits, once the script is done, for decisions that the watchdog answered
// to end before it unloads the engine (which waits for them too).
constexpr std::uint32_t kDrainWaitMs = 30000;
// How long the engine's event channel may take to open after ZpLoad.
constexpr std::uint32_t kChannelOpenWaitMs = 5000;

std::string Narrow(const std::u16string& text) { return KVStringUtils::WStringToUtf8(text); }

// The host's rule handlers: each takes its time, then decides with its verdict.
int HostRuleHandler(HipsRule*, MonitorItem*, void* context, HipsEvent*, int* verdict, MatchContext*) {
  // The context is the pointer given to RegisterHandler, an element of the scenario's own
  // host_handlers, so the scenario must outlive the registration.
  const HostHandler* h = static_cast<const HostHandler*>(context);
  // The delay blocks the calling thread, so a delay_ms longer than the watchdog's time-out lets a
  // scenario provoke a late decision.
  std::this_thread::sleep_for(std::chrono::milliseconds(h->delay_ms));
  if (verdict) *verdict = h->verdict;
  return 1;
}

// Writes the scenario's time-outs into the copied profile, where the engine and the IPC library
// read them: "engine" > "watchdog_timeout_ms" and "tray" > "timeout_ms".
bool ApplySettings(const Scenario& s, bool interactive, const std::filesystem::path& work, std::string* error) {
  // With neither time-out set, the copied profile is not even rewritten.
  if (!s.watchdog_timeout_ms && !s.tray_timeout_ms) return true;
  const std::filesystem::path file = work / "machine.json";
  std::ifstream in(file, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  nlohmann::json profile;
  int line = 0;
  std::string why;
  if (!in || !win::ParseJsonText(text.str(), &profile, &line, &why)) {
    *error = file.string() + (in ? ":" + std::to_string(line) + ": " + why : std::string(": cannot be read"));
    return false;
  }
  if (!profile.is_object()) {
    *error = file.string() + ": the profile is not a JSON object";
    return false;
  }
  // Checked before the writes below because nlohmann's operator[] throws when a string key is used
  // on a value such as a number or an array. A missing section is fine: operator[] creates it.
  for (const char* section : {"engine", "tray"}) {
    if (profile.contains(section) && !profile[section].is_object()) {
      *error = file.string() + ": the section \"" + section + "\" must be an object";
      return false;
    }
  }
  if (s.watchdog_timeout_ms) profile["engine"]["watchdog_timeout_ms"] = *s.watchdog_timeout_ms;
  // A user at the tray needs the product's own time to answer.
  if (s.tray_timeout_ms && !interactive) profile["tray"]["timeout_ms"] = *s.tray_timeout_ms;
  // Written beside and renamed over: a full disk leaves the copy as it was, not empty.
  const std::filesystem::path temp = work / "machine.json.settings";
  const std::string out = profile.dump(2) + "\n";
  std::FILE* f = std::fopen(temp.c_str(), "wb");
  bool ok = f && std::fwrite(out.data(), 1, out.size(), f) == out.size();
  // fclose stands before the old ok in the chain, so the file is closed even after a short write.
  // Its result counts too, since buffered bytes may reach the disk only now and a full disk may
  // show up only here.
  ok = f && std::fclose(f) == 0 && ok;
  // Saved at once, because the file system calls that follow may change errno.
  const int written = errno;
  std::error_code ec;
  if (ok) std::filesystem::rename(temp, file, ec);
  if (!ok || ec) {
    std::filesystem::remove(temp, ec);
    *error = "cannot write " + file.string() + ": " + (ok ? ec.message() : std::strerror(written));
    return false;
  }
  return true;
}

// One run of one scenario. It holds references to the scenario and the options, so both must live
// until Go has returned.
class ScenarioRun {
 public:
  ScenarioRun(const Scenario& s, const RunOptions& o, std::FILE* out, std::FILE* err)
      : scenario_(s), options_(o), err_(err), run_(o, out), printer_(run_.printer) {}

  // Uses the caller's work folder if there is one and leaves it in place afterwards; otherwise
  // makes a temporary one and removes it, with the saved machine in it, once the run is over.
  int Go() {
    std::filesystem::path work = options_.work_dir;
    bool temporary = false;
    if (work.empty()) {
      std::string pattern = (std::filesystem::temp_directory_path() / "bulwark-host-XXXXXX").string();
      // mkdtemp replaces the six X characters inside the string itself, so the folder's real name
      // is in pattern only after this call.
      if (!mkdtemp(pattern.data())) return Bad("cannot create a temporary work folder");
      work = pattern;
      temporary = true;
      SetInterruptCleanup(work);
    }
    const int status = RunIn(work);
    if (temporary) {
      // The interrupt clean-up is withdrawn first, as the folder is removed right here. A failed
      // removal goes into ec and does not change the run's status.
      SetInterruptCleanup({});
      std::error_code ec;
      std::filesystem::remove_all(work, ec);
    }
    return status;
  }

 private:
  // Reports on the error stream and hands back the bad-scenario status, so that a failing step can
  // end with "return Bad(...)".
  int Bad(const std::string& message) {
    std::fprintf(err_, "bulwark-host: %s\n", message.c_str());
    return kRunBadScenario;
  }

  bool interactive() const { return run_.interactive(); }

  int RunIn(const std::filesystem::path& work) {
    std::string error;
    if (!PrepareWorkFolder(scenario_.profile_dir, work, &error)) return Bad(error);
    // Must come between the copy and the load: it edits the work folder's machine.json, which has
    // to hold the time-outs before the machine is loaded from that folder.
    if (!ApplySettings(scenario_, interactive(), work, &error)) return Bad(error);
    auto machine = win::Machine::Load(work, &error);
    if (!machine) return Bad(error);
    // The current machine is a bare pointer to an object that this function owns, so it is reset
    // below before the machine is destroyed.
    win::SetCurrentMachine(machine.get());
    // The status is kept rather than returned, so the machine is saved after a failed run as well.
    // If saving fails, that replaces whatever the run reported.
    int status = RunOnMachine(*machine);
    // A run whose machine was not kept is no good run: the next one would boot another machine.
    if (!machine->Save(&error)) status = Bad("the machine was not saved: " + error);
    win::SetCurrentMachine(nullptr);
    return status;
  }

  // The policy sources packed into the "antivirus" folder of the program folder, where the
  // engine reads them, each then damaged as the scenario says.
  bool PackPolicies(win::Machine& machine, std::string* error) {
    // The folder name is joined to "antivirus" without a separator, so this relies on it ending in
    // a backslash. PackProgramFiles, which needs the folder itself, strips that backslash.
    const std::u16string folder = win::ProductProgramFolder();
    std::filesystem::path host_folder;
    if (folder.empty() || machine.files().HostPath(folder + u"antivirus", &host_folder) != 0) {
      *error = "the machine has no program folder to pack the policy into";
      return false;
    }
    std::error_code ec;
    std::filesystem::create_directories(host_folder, ec);
    // The key is read before looking at the sources, so a malformed one ends the run even when
    // there is nothing to pack. The program files are packed with the same key.
    sealwick::Key key;
    if (!sealwick::MachineKey(&key)) {
      *error = "the machine profile's \"sealwick_key\" is not 64 hexadecimal digits";
      return false;
    }
    for (const auto& source : scenario_.policy_sources) {
      const std::string packed = PackedPolicyName(source);
      if (!PackPolicyFile(source, host_folder / packed, key, error)) return false;
      std::string line = packed + " packed from " + source.string();
      // Damages to one file apply in script order, and each measures the file anew: a cut to 100
      // bytes followed by a flip of byte 150 fails, because 150 by then lies past the end.
      for (const PolicyDamage& d : scenario_.damages) {
        if (d.file != packed) continue;
        if (!Damage(host_folder / packed, d, error)) return false;
        line += d.flip_byte ? ", byte " + std::to_string(*d.flip_byte) + " flipped" : "";
        line += d.truncate_to ? ", cut to " + std::to_string(*d.truncate_to) + " bytes" : "";
      }
      printer_.Info("policy", "policy: " + line);
    }
    if (scenario_.policy_sources.empty()) printer_.Info("policy", "policy: no policy source to pack");
    return PackProgramFiles(machine, key, error);
  }

  // The program folder's own data files, packed as UTF-16LE text.
  bool PackProgramFiles(win::Machine& machine, const sealwick::Key& key, std::string* error) {
    std::filesystem::path host_folder;
    // Leaves before the program folder is asked for, so a scenario without program files does not
    // need that lookup to succeed.
    if (scenario_.program_sources.empty()) return true;
    std::u16string folder = win::ProductProgramFolder();
    while (!folder.empty() && folder.back() == u'\\') folder.pop_back();
    if (folder.empty() || machine.files().HostPath(folder, &host_folder) != 0) {
      *error = "the machine has no program folder to pack the program files into";
      return false;
    }
    for (const auto& source : scenario_.program_sources) {
      const std::string packed = PackedPolicyName(source);
      if (!PackPolicyFile(source, host_folder / packed, key, error, PackedText::kUtf16Le)) return false;
      printer_.Info("policy", "program: " + packed + " packed from " + source.string());
    }
    return true;
  }

  // Applies one damage to a packed file, the flip before the cut. In a 200-byte file, flipping
  // byte 150 and cutting to 100 therefore passes the range check, though the flipped byte is then
  // cut off.
  static bool Damage(const std::filesystem::path& file, const PolicyDamage& d, std::string* error) {
    std::error_code ec;
    const std::uintmax_t size = std::filesystem::file_size(file, ec);
    if (ec) {
      *error = "cannot read " + file.string();
      return false;
    }
    if (d.flip_byte) {
      // Offsets count from 0: for a 200-byte file 199 is the last one accepted and 200 is refused.
      // An empty file refuses every offset.
      if (*d.flip_byte >= size) {
        *error = "damage_policy: byte " + std::to_string(*d.flip_byte) + " lies past the end of " +
                 file.filename().string() + " (" + std::to_string(size) + " bytes)";
        return false;
      }
      // Opened for both reading and writing, which keeps the existing content; opening for output
      // alone would empty the file.
      std::fstream f(file, std::ios::in | std::ios::out | std::ios::binary);
      f.seekg(static_cast<std::streamoff>(*d.flip_byte));
      char c = 0;
      f.get(c);
      // Reading the byte moved the position on by one, so it is set back to overwrite that same
      // byte.
      f.seekp(static_cast<std::streamoff>(*d.flip_byte));
      // Inverts all eight bits, so the byte is sure to change: 0x3C becomes 0xC3.
      f.put(static_cast<char>(~c));
      if (!f) {
        *error = "cannot damage " + file.string();
        return false;
      }
    }
    // Only ever shortens. resize_file would pad a shorter file with zeros, so cutting a 200-byte
    // file to 300 leaves it as it is.
    if (d.truncate_to && *d.truncate_to < size) std::filesystem::resize_file(file, *d.truncate_to, ec);
    return true;
  }

  // The extension libraries of the scenario, from beside the engine library into the program
  // folder.
  bool InstallExtensions(std::string* error) {
    // Works on a copy, because the scenario is const and each target name needs the program folder
    // put in front of it.
    std::vector<FixtureCopy> copies = scenario_.extensions;
    for (FixtureCopy& c : copies) c.to = win::ProductProgramFolder() + c.to;
    return InstallFixtures(copies, std::filesystem::path(options_.engine_path).parent_path(), error);
  }

  int RunOnMachine(win::Machine& machine) {
    std::string error;
    const auto& os = machine.os();
    printer_.Info("machine", "machine: Windows " + std::to_string(os.major) + "." + std::to_string(os.minor) +
                                 " build " + std::to_string(os.build) + ", " +
                                 (os.is_64bit ? "64-bit (engine under WOW64)" : "32-bit") + ", profile " +
                                 scenario_.profile_dir.string());
    // The files go into the machine first, so that policies, fixtures, extensions and PE images
    // are in place before the engine library is opened.
    if (!PackPolicies(machine, &error)) return Bad(error);
    if (!InstallFixtures(scenario_.fixtures, options_.fixtures_dir, &error)) return Bad(error);
    if (!InstallExtensions(&error)) return Bad(error);
    if (!WritePeFiles(scenario_.pe_files, &error)) return Bad(error);
    // The platform libraries and the drivers are set up on the machine before engine.Open, so that
    // they are there when the engine starts to use them.
    ostler::Register(machine);
    vellumry::Register(machine);
    wexcache::Register(machine);
    rozudodur::Register(machine);
    zudiroraziriv::Register(machine);
    vidov::Register(machine);
    vezodudadozor::Register(machine);
    run_.scans.Install(machine, &run_.printer);
    run_.machine = &machine;
    simkernel::DriverSettings driver_settings;
    if (scenario_.kernel_driver_version) driver_settings.driver_version = *scenario_.kernel_driver_version;
    run_.driver = simkernel::KernelProtectDriver::Install(machine, driver_settings);
    run_.dravik = simkernel::DravikControlDevice::Install(machine);
    FilterRoad filter(machine);
    run_.filter = &filter;
    run_.is_64bit = os.is_64bit;

    TrayResponder tray(machine);
    run_.tray = &tray;
    if (interactive()) tray.SetInteractive(options_.user_in, stdout);
    // Without a tray program the responder is just not started. The object still exists, so
    // run_.tray stays usable for steps and for the prompt count in the summary.
    if (scenario_.tray_absent) {
      printer_.Info("tray", "tray: absent (no tray program listens)");
    } else if (!tray.Start(&error)) {
      return Bad("tray: " + error);
    }

    EngineLibrary engine;
    // The short circuit matters: the filter is handed the engine only once the library has been
    // opened. The tray is already running here, so the failure paths from this point on stop it.
    if (!engine.Open(options_.engine_path, &error) || !filter.RegisterEngine(engine, &error)) {
      tray.Stop();
      return Bad(error);
    }
    if (!StartScenarioCloud(scenario_, machine, &error)) {
      tray.Stop();
      return Bad("cloud: " + error);
    }
    if (scenario_.cloud) {
      printer_.Info("cloud", "cloud: stand-in started, " + std::to_string(scenario_.cloud->urls.size()) +
                                 " URL answers, " + std::to_string(scenario_.cloud->files.size()) +
                                 " file answers stored");
    }
    const int status = RunEngine(engine);
    // Done while the library is still loaded, since the filter was registered with it and
    // engine.Close comes further down.
    filter.UnregisterEngine();
    // After ZpUnload: no engine thread sends the cloud anything any more.
    StopScenarioCloud(scenario_);
    // Unloaded while the machine is still current: the engine's static objects close what they
    // hold on it.
    engine.Close();
    tray.Stop();
    // run_ outlives this function, while the tray and the filter are its locals and the machine
    // belongs to RunIn. Clearing the pointers keeps run_ from referring to objects that are gone.
    run_.tray = nullptr;
    run_.driver.reset();
    run_.dravik.reset();
    run_.filter = nullptr;
    run_.machine = nullptr;
    return status;
  }

  // An IHipsRuleEngine of the library, null when it gives none.
  static IHipsRuleEngine* CreateRuleEngine(EngineLibrary& engine) {
    // Expects exactly one creator in the library's table; another count, a missing creator or a
    // result other than S_OK gives null. The caller must release what it gets, and each call asks
    // for an interface anew.
    const RuleEngineCreatorEntry* creators = nullptr;
    std::uint32_t count = 0;
    IHipsRuleEngine* rule_engine = nullptr;
    if (engine.ZpRkComInterface(&creators, &count) == 1 && count == 1 && creators && creators[0].creator) {
      if (creators[0].creator(0, &rule_engine) != win::S_OK) rule_engine = nullptr;
    }
    return rule_engine;
  }

  // The steps made before ZpLoad, through interfaces of their own that are released afterwards.
  void PlayBeforeLoad(EngineLibrary& engine) {
    if (scenario_.before_load.empty()) return;
    IHipsRuleEngine* rule_engine = CreateRuleEngine(engine);
    IHostControl* host_control = nullptr;
    // A failed query is forced back to null, so the later null tests decide alone whether there is
    // something to use and release.
    if (rule_engine && rule_engine->QueryHostControl(&host_control) != win::S_OK) host_control = nullptr;
    run_.host_control = host_control;
    // The actions are played even if no host control could be had, so they may meet a null
    // run_.host_control. run_.rule_engine is not set in this phase.
    for (const auto& action : scenario_.before_load) action->Play(run_);
    run_.host_control = nullptr;
    if (host_control) host_control->Release();
    if (rule_engine) rule_engine->Release();
  }

  // Loads the engine, attaches the observers and handlers, plays the script, then unloads and sums
  // up. The result of ZpLoad is printed but does not end the run, so the script's expectations are
  // checked after a failed load too.
  int RunEngine(EngineLibrary& engine) {
    // Lives in this frame until after ZpUnload, so the pointer given to ZpLoad stays valid for as
    // long as the engine is loaded.
    HostTable table;
    PlayBeforeLoad(engine);
    const int loaded = engine.ZpLoad(&table);
    if (scenario_.module_protect_text) {
      printer_.Info("engine", "LoadModuleProtect -> " +
                                  std::to_string(engine.LoadModuleProtect(scenario_.module_protect_text->c_str())));
    }
    IHipsRuleEngine* rule_engine = CreateRuleEngine(engine);
    printer_.Info("engine", "engine: " + options_.engine_path + ": ZpLoad -> " + std::to_string(loaded) +
                                (rule_engine ? ", IHipsRuleEngine created" : ", no IHipsRuleEngine"));
    IHostControl* host_control = nullptr;
    if (rule_engine && rule_engine->QueryHostControl(&host_control) != win::S_OK) host_control = nullptr;
    if (host_control) host_control->SetDecisionObserver(&run_.recorder);
    if (host_control) host_control->SetReportObserver(&run_.reports);
    run_.rule_engine = rule_engine;
    run_.host_control = host_control;
    if (rule_engine) {
      for (const HostHandler& h : scenario_.host_handlers) {
        // The const_cast only fits the handler into the context parameter; HostRuleHandler casts
        // it back to const and just reads it.
        rule_engine->RegisterHandler(h.action_id.c_str(), const_cast<HostHandler*>(&h), &HostRuleHandler);
        printer_.Info("engine", "host handler registered under " + Narrow(h.action_id) + ": " +
                                    (h.verdict ? "blocks" : "allows") + " after " + std::to_string(h.delay_ms) + " ms");
      }
      const char* name = nullptr;
      if (host_control && host_control->GetPolicyLoadStatus(&run_.policy_status, &name) == win::S_OK) {
        const std::string key = PolicyStatusKey(run_.policy_status);
        const std::string said = name ? name : "";
        // The engine's own name is added only when it says something else: "loaded" with the name
        // "loaded" prints "policy: loaded", and a differing name follows in parentheses.
        printer_.Info("policy", "policy: " + key + (said.empty() || said == key ? "" : " (" + said + ")"));
      }
    }
    simkernel::KernelProtectDriver& driver = *run_.driver;
    // 64-bit Windows reports through the filter library only: no kernel channel opens there.
    const bool road_open = run_.is_64bit ? run_.filter->WaitFiltering(kChannelOpenWaitMs) : WaitKernelChannel();
    // Taken after the wait and before the script, so it includes what the engine told the driver
    // while the channel was opening and nothing that the script's steps cause.
    run_.start_calls = driver.Calls();
    std::string told;
    for (const std::string& call : DescribeStartCalls(run_.start_calls)) told += (told.empty() ? "" : "; ") + call;
    printer_.Info("drivers", "drivers told at start: " + (told.empty() ? std::string("nothing") : told));
    std::string library;
    for (const std::string& call : run_.filter->DescribeCalls()) library += (library.empty() ? "" : "; ") + call;
    printer_.Info("drivers", "filter library told at start: " + (library.empty() ? std::string("nothing") : library));
    // A road that stays shut is reported but does not stop the run; the script still plays, and
    // its expectations decide the outcome.
    if (!road_open) {
      printer_.Info("drivers", run_.is_64bit ? "the system-monitor filter did not start filtering"
                                             : "the kernel-protect event channel did not open");
    }

    PlayScript();

    // Bounded, so a decision that does not end in 30 seconds cannot hold up the host here.
    run_.recorder.WaitAllDecided(kDrainWaitMs);
    // What the engine made of the events that the watchdog answered for it.
    for (const EventRecord& r : run_.events) {
      if (r.cause != Cause::kWatchdog) continue;
      const DecisionRecorder::Seen seen = run_.recorder.Get(r.thread_id);
      // Still undecided after the wait: there is no decision to describe.
      if (!seen.decided) continue;
      // A copy, so that describing the late decision leaves the recorded event with the watchdog's
      // answer.
      EventRecord late = r;
      DescribeDecision(run_, seen, VerdictText(static_cast<std::uint32_t>(seen.note.verdict)), SIZE_MAX, &late);
      printer_.Info("late", "the engine's own decision of \"" + r.name + "\", after the watchdog had answered: " +
                                VerdictText(static_cast<std::uint32_t>(seen.note.verdict)) + ", " + late.by);
    }
    // Comes before the observers and handlers are taken away, because decisions may still be
    // running until ZpUnload has returned and they use both.
    const int unloaded = engine.ZpUnload();
    if (host_control) {
      // Decisions ended with ZpUnload; nothing calls the observer any more.
      host_control->SetDecisionObserver(nullptr);
      host_control->SetReportObserver(nullptr);
      host_control->Release();
      run_.host_control = nullptr;
    }
    if (rule_engine) {
      // Nor the handlers.
      for (const HostHandler& h : scenario_.host_handlers) rule_engine->UnregisterHandler(h.action_id.c_str());
      rule_engine->Release();
      run_.rule_engine = nullptr;
    }
    printer_.Info("engine", "engine: ZpUnload -> " + std::to_string(unloaded));
    // Only the expectations of these steps are used, not an action. The engine's interfaces in
    // run_ are null by now, while the driver, the filter and the tray can still be asked.
    for (const Step& step : scenario_.after_unload) {
      for (const auto& e : step.expectations) Check(step.line, *e);
    }
    run_.scans.PrintNew();
    RunSummary& summary = run_.summary;
    // Adds up both roads, the kernel-protect driver and the filter's driver, whichever of them the
    // machine's Windows uses.
    summary.violations = driver.ViolationCount() + run_.filter->driver().ViolationCount();
    summary.prompts = run_.tray->Prompts().size();
    summary.log_rows_dropped = ostler::DroppedDecisionRows();
    for (const simkernel::ProtocolViolation& v : driver.Violations()) {
      printer_.Info("drivers", "protocol violation: " + ControlCallName(v.code) + " " + v.detail);
    }
    for (const simkernel::ProtocolViolation& v : run_.filter->driver().Violations()) {
      printer_.Info("drivers", "protocol violation on the filter port: " + v.detail);
    }
    printer_.Summary(summary);
    // With a user at the tray the expectations were counted as unchecked, so there is no failure
    // to report.
    if (interactive()) return kRunAllMet;
    // Only failed expectations count: 3 met and 1 failed give kRunExpectationFailed, while 2
    // protocol violations with none failed still give kRunAllMet.
    return summary.failed == 0 ? kRunAllMet : kRunExpectationFailed;
  }

  // Polls every millisecond until the channel is open or 5000 ms have passed. The last look after
  // the loop decides, so a channel that opens right at the deadline still counts.
  bool WaitKernelChannel() {
    const auto open_by = RunClock::now() + std::chrono::milliseconds(kChannelOpenWaitMs);
    while (!run_.driver->channel_open() && RunClock::now() < open_by) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return run_.driver->channel_open();
  }

  void PlayScript() {
    // Set before the first step plays, so the whole script shares one starting point in time.
    run_.script_start = RunClock::now();
    for (const Step& step : scenario_.steps) {
      // A step acts before its own expectations are checked, and a step without an action only
      // checks. A failed expectation does not stop the steps after it.
      if (step.action) step.action->Play(run_);
      for (const auto& e : step.expectations) Check(step.line, *e);
    }
  }

  void Check(int line, const Expectation& e) {
    ExpectationRecord rec;
    rec.line = line;
    // Runs in interactive mode as well, but there the record is dropped and only the unchecked
    // count goes up.
    e.Check(run_, &rec);
    if (interactive()) {
      ++run_.summary.unchecked;
      return;
    }
    ++(rec.met ? run_.summary.met : run_.summary.failed);
    printer_.Expectation(rec);
  }

  const Scenario& scenario_;
  const RunOptions& options_;
  std::FILE* err_;
  // Must stay declared before printer_, which is bound to run_.printer: members are initialised in
  // the order of their declaration.
  RunState run_;
  RunPrinter& printer_;
};

}  // namespace

int RunScenario(const Scenario& scenario, const RunOptions& options, std::FILE* out, std::FILE* err) {
  if (!scenario.title.empty()) {
    // The title goes out through a short-lived printer, since the run with its own printer is only
    // created afterwards.
    RunPrinter(out, options.json).Info("title", scenario.title);
  }
  return ScenarioRun(scenario, options, out, err).Go();
}

}  // namespace host
