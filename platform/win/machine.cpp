#include "platform/win/machine.h"

#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <cstdio>
#include <fstream>
#include <limits>
#include <sstream>
#include <stdexcept>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/win/clock.h"
#include "platform/win/files.h"
#include "platform/win/json_text.h"
#include "platform/win/kernel.h"
#include "platform/win/modules.h"
#include "platform/win/registry.h"
#include "platform/win/utf8.h"

namespace win {
namespace {

std::atomic<Machine*> g_current{nullptr};

std::filesystem::path MakeTempRoot() {
  // mkdtemp replaces the X's in place, so the template must be a writable string, and it holds the
  // real folder name afterwards.
  std::string tmpl = (std::filesystem::temp_directory_path() / "bulwark-machine-XXXXXX").string();
  if (mkdtemp(tmpl.data()) == nullptr) {
    std::fprintf(stderr, "machine: cannot create a temporary folder for the drives\n");
    std::abort();
  }
  return tmpl;
}

std::string ToUtf8(const std::u16string& s) { return KVStringUtils::WStringToUtf8(s); }

// A whole number of a profile section, the current value when absent. One that does not fit
// `T` is refused: wrapped, it would describe another machine.
template <class T>
T Whole(const nlohmann::json& section, const char* name, const char* key, T current) {
  auto it = section.find(key);
  if (it == section.end()) return current;
  const bool fits = it->is_number_unsigned()
                        ? it->template get<std::uint64_t>() <= static_cast<std::uint64_t>(std::numeric_limits<T>::max())
                    : it->is_number_integer()
                        ? it->template get<std::int64_t>() >= static_cast<std::int64_t>(std::numeric_limits<T>::min()) &&
                              it->template get<std::int64_t>() <= static_cast<std::int64_t>(std::numeric_limits<T>::max())
                        : false;
  if (!fits) {
    throw std::runtime_error(std::string("\"") + name + "\" > \"" + key + "\" must be a whole number from " +
                             std::to_string(static_cast<std::int64_t>(std::numeric_limits<T>::min())) + " to " +
                             std::to_string(static_cast<std::uint64_t>(std::numeric_limits<T>::max())) + ", not " +
                             it->dump());
  }
  return it->is_number_unsigned() ? static_cast<T>(it->template get<std::uint64_t>())
                                  : static_cast<T>(it->template get<std::int64_t>());
}
std::u16string FromUtf8(const std::string& s) { return KVStringUtils::Utf8ToWString(s); }

// "vm_probes": {"ldt_selector": n, "backdoor_answer": n, "virtual_pc_answer": n}; an answer
// left out faults.
void LoadVmProbes(const nlohmann::json& j, VmProbeInputs* probes) {
  if (!j.is_object()) throw std::runtime_error("\"vm_probes\" is not an object");
  probes->ldt_selector = j.value("ldt_selector", probes->ldt_selector);
  if (j.contains("backdoor_answer")) probes->backdoor_answer = j.at("backdoor_answer").get<DWORD>();
  if (j.contains("virtual_pc_answer")) probes->virtual_pc_answer = j.at("virtual_pc_answer").get<DWORD>();
}

// The section as saved; none for a machine whose probes all answer as bare hardware.
nlohmann::json VmProbesProfile(const VmProbeInputs& probes) {
  nlohmann::json j = nlohmann::json::object();
  if (probes.ldt_selector != 0) j["ldt_selector"] = probes.ldt_selector;
  if (probes.backdoor_answer) j["backdoor_answer"] = *probes.backdoor_answer;
  if (probes.virtual_pc_answer) j["virtual_pc_answer"] = *probes.virtual_pc_answer;
  return j;
}

// The first number of `j` that is not a whole number, or null. Every number of a profile is
// whole; a fraction or an exponent read into an integer field (8e+48 as a build) is undefined
// behaviour, so it is refused before any part reads it. A list, not recursion: nesting is the
// profile's to choose.
const nlohmann::json* FirstFraction(const nlohmann::json& j) {
  std::vector<const nlohmann::json*> pending{&j};
  while (!pending.empty()) {
    const nlohmann::json* v = pending.back();
    pending.pop_back();
    if (v->is_number_float()) return v;
    if (v->is_structured()) {
      for (const auto& child : *v) pending.push_back(&child);
    }
  }
  return nullptr;
}

}  // namespace

// The machine made this folder itself, so the destructor removes it with its contents.
Machine::Machine() : root_(MakeTempRoot()), owns_root_(true) { Build(); }

Machine::Machine(std::filesystem::path root) : root_(std::move(root)) {
  std::error_code ec;
  // A folder that is already there is no error; Load depends on this, as it passes the folder it
  // has just read from.
  std::filesystem::create_directories(root_, ec);
  Build();
}

// Runs inside the constructors once root_ is set. A component that gets *this sees a machine still
// being built: when the Kernel is made, for instance, clock_ and files_ are still null.
void Machine::Build() {
  kernel_ = std::make_unique<Kernel>(*this);
  clock_ = std::make_unique<Clock>();
  registry_ = std::make_unique<SimRegistry>();
  files_ = std::make_unique<SimFileSystem>(*this, root_);
  modules_ = std::make_unique<Modules>(*this);
}

Machine::~Machine() {
  // Without this CurrentMachine could return a destroyed machine. Another machine that has become
  // current is left in place.
  if (g_current.load() == this) g_current.store(nullptr);
  // Torn down in the reverse order of Build, with the named parts first, since they were made from
  // the finished machine and may refer to its components. The root folder goes last, after the
  // file system that was built on it.
  parts_.clear();
  modules_.reset();
  files_.reset();
  registry_.reset();
  clock_.reset();
  kernel_.reset();
  if (owns_root_) {
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }
}

Registry& Machine::registry_base() { return *registry_; }
FileSystem& Machine::files_base() { return *files_; }

bool Machine::ApplyProfile(const nlohmann::json& j, std::string* error) {
  try {
    if (!j.is_object()) {
      *error = "the profile is not a JSON object";
      return false;
    }
    if (const nlohmann::json* fraction = FirstFraction(j)) {
      *error = "a number of the profile must be a whole number, not " + fraction->dump();
      return false;
    }
    if (auto it = j.find("os"); it != j.end()) {
      const auto& o = *it;
      os_.major = Whole(o, "os", "major", os_.major);
      os_.minor = Whole(o, "os", "minor", os_.minor);
      os_.build = Whole(o, "os", "build", os_.build);
      os_.service_pack_major = Whole(o, "os", "service_pack_major", os_.service_pack_major);
      os_.service_pack_minor = Whole(o, "os", "service_pack_minor", os_.service_pack_minor);
      if (o.contains("csd_version")) os_.csd_version = FromUtf8(o.at("csd_version").get<std::string>());
      os_.product_type = Whole(o, "os", "product_type", os_.product_type);
      os_.is_64bit = o.value("is_64bit", os_.is_64bit);
      os_.get_version_fails = o.value("get_version_fails", os_.get_version_fails);
      os_.is_wow64_exported = o.value("is_wow64_exported", os_.is_wow64_exported);
    }
    if (auto it = j.find("vm_probes"); it != j.end()) LoadVmProbes(*it, &os_.vm_probes);
    if (auto it = j.find("settings"); it != j.end()) {
      settings_.active_code_page = Whole(*it, "settings", "active_code_page", settings_.active_code_page);
      settings_.oem_code_page = Whole(*it, "settings", "oem_code_page", settings_.oem_code_page);
      settings_.current_process_id = Whole(*it, "settings", "current_process_id", settings_.current_process_id);
      ClockSettings cs = clock_->settings();
      cs.utc_offset_minutes = Whole(*it, "settings", "utc_offset_minutes", cs.utc_offset_minutes);
      clock_->set_settings(cs);
    }
    if (auto it = j.find("registry"); it != j.end()) registry_->LoadProfile(*it);
    if (auto it = j.find("files"); it != j.end()) files_->LoadProfile(*it);
  } catch (const std::exception& e) {
    *error = std::string("malformed profile: ") + e.what();
    return false;
  }
  return true;
}

std::unique_ptr<Machine> Machine::Load(const std::filesystem::path& dir, std::string* error) {
  std::string dummy;
  if (!error) error = &dummy;
  const auto file = dir / "machine.json";
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    *error = "cannot read " + file.string();
    return nullptr;
  }
  std::stringstream text;
  text << in.rdbuf();
  nlohmann::json j;
  int line = 0;
  std::string why;
  if (!ParseJsonText(text.str(), &j, &line, &why)) {
    *error = file.string() + ":" + std::to_string(line) + ": " + why;
    return nullptr;
  }
  // The machine's own sections have one shape; a section of another (\"services\": 5) would be
  // ignored by the part that reads it, and the run would test a machine without it.
  struct Shape {
    const char* section;
    bool list;
  };
  static constexpr Shape kShapes[] = {{"os", false},       {"settings", false}, {"registry", false},
                                      {"files", false},    {"services", false}, {"processes", true}};
  for (const Shape& shape : kShapes) {
    auto it = j.is_object() ? j.find(shape.section) : j.end();
    if (it != j.end() && (shape.list ? !it->is_array() : !it->is_object())) {
      *error = file.string() + ": the section \"" + shape.section + "\" must be " +
               (shape.list ? "a list" : "an object") + ", not " + it->dump();
      return nullptr;
    }
  }
  // The processes' numbers too: their part reads them later and would wrap them.
  if (auto it = j.is_object() ? j.find("processes") : j.end(); it != j.end()) {
    try {
      for (const nlohmann::json& p : *it) {
        if (!p.is_object()) continue;  // the part reports what else is wrong with an entry
        for (const char* key : {"pid", "parent", "session"}) Whole(p, "processes", key, DWORD{0});
        if (auto t = p.find("threads"); t != p.end() && t->is_array()) {
          for (const nlohmann::json& th : *t) {
            if (th.is_object()) Whole(th, "processes", "tid", DWORD{0});
          }
        }
      }
    } catch (const std::exception& e) {
      *error = file.string() + ": " + e.what();
      return nullptr;
    }
  }
  auto m = std::make_unique<Machine>(dir);
  m->loaded_profile_ = std::make_unique<nlohmann::json>(j);
  if (!m->ApplyProfile(j, error)) {
    *error = file.string() + ": " + *error;
    return nullptr;
  }
  return m;
}

// `make` runs only when the name is new, and under the lock, so two threads asking for one name
// get one part. The mutex is recursive, which lets `make` ask for other parts; it must not ask for
// its own name, which is entered only after it returns, and must not return null.
MachinePart& Machine::Part(const std::string& name,
                           const std::function<std::unique_ptr<MachinePart>(Machine&)>& make) {
  std::lock_guard<std::recursive_mutex> lock(parts_mu_);
  auto it = parts_.find(name);
  if (it != parts_.end()) return *it->second;
  auto part = make(*this);
  MachinePart& ref = *part;
  parts_.emplace(name, std::move(part));
  return ref;
}

// The result points into the kept profile and is not a copy. It is null when no profile was loaded
// or it lacks the section.
const nlohmann::json* Machine::ProfileSection(const std::string& name) const {
  if (!loaded_profile_) return nullptr;
  auto it = loaded_profile_->find(name);
  return it == loaded_profile_->end() ? nullptr : &*it;
}

std::string Machine::ProfileText() const {
  // Sections of the loaded profile that no part of this build knows are kept as they were.
  nlohmann::json j = loaded_profile_ ? *loaded_profile_ : nlohmann::json::object();
  {
    std::lock_guard<std::recursive_mutex> lock(parts_mu_);
    for (const auto& [name, part] : parts_) {
      nlohmann::json section;
      part->SaveProfile(section);
      if (!section.is_null()) j[name] = section;
    }
  }
  j["os"] = {{"major", os_.major},
             {"minor", os_.minor},
             {"build", os_.build},
             {"service_pack_major", os_.service_pack_major},
             {"service_pack_minor", os_.service_pack_minor},
             {"csd_version", ToUtf8(os_.csd_version)},
             {"product_type", os_.product_type},
             {"is_64bit", os_.is_64bit},
             {"get_version_fails", os_.get_version_fails},
             {"is_wow64_exported", os_.is_wow64_exported}};
  if (nlohmann::json probes = VmProbesProfile(os_.vm_probes); !probes.empty()) j["vm_probes"] = probes;
  // Settings of stand-ins that read their own keys (a policy key, say) stay as they were.
  nlohmann::json& settings = j["settings"];
  if (!settings.is_object()) settings = nlohmann::json::object();
  settings["active_code_page"] = settings_.active_code_page;
  settings["oem_code_page"] = settings_.oem_code_page;
  settings["current_process_id"] = settings_.current_process_id;
  settings["utc_offset_minutes"] = clock_->settings().utc_offset_minutes;
  nlohmann::json reg = nlohmann::json::object();
  registry_->SaveProfile(reg);
  j["registry"] = reg;
  nlohmann::json files = nlohmann::json::object();
  files_->SaveProfile(files);
  j["files"] = files;
  return j.dump(2) + "\n";
}

bool Machine::Save(std::string* error) const {
  std::string dummy;
  if (!error) error = &dummy;
  const std::string text = ProfileText();
  const auto target = root_ / "machine.json";
  const auto temp = root_ / "machine.json.tmp";
  FILE* f = std::fopen(temp.c_str(), "wb");
  if (!f) {
    *error = "cannot write " + temp.string() + ": " + std::strerror(errno);
    return false;
  }
  bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
  ok = (std::fflush(f) == 0) && ok;
  ok = (fsync(fileno(f)) == 0) && ok;
  ok = (std::fclose(f) == 0) && ok;
  if (!ok) {
    const int why = errno;
    std::remove(temp.c_str());
    *error = "cannot write " + temp.string() + ": " + std::strerror(why);
    return false;
  }
  std::error_code ec;
  std::filesystem::rename(temp, target, ec);
  if (ec) {
    std::remove(temp.c_str());
    *error = "cannot replace " + target.string() + ": " + ec.message();
    return false;
  }
  return true;
}

// Returns null when no machine is set, where CurrentMachine aborts.
Machine* CurrentMachinePtr() { return g_current.load(std::memory_order_acquire); }

Machine& CurrentMachine() {
  Machine* m = g_current.load(std::memory_order_acquire);
  if (!m) {
    std::fprintf(stderr, "win: no current machine (SetCurrentMachine was not called)\n");
    std::abort();
  }
  return *m;
}

// Returns the machine that was current before, so a caller can put it back.
Machine* SetCurrentMachine(Machine* m) { return g_current.exchange(m, std::memory_order_acq_rel); }

}  // namespace win
