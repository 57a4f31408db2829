#include "platform/libs/orvrtp/orvrtp.h"

#include <algorithm>
#include <memory>
#include <mutex>

#include <nlohmann/json.hpp>

#include "platform/win/last_error.h"
#include "platform/win/machine.h"
#include "platform/win/modules.h"
#include "platform/win/process_launch.h"
#include "platform/win/services.h"
#include "platform/win/threads.h"
#include "platform/win/utf8.h"

namespace orvrtp {
namespace {

template <class T>
void Read(const nlohmann::json& section, const char* key, T* out) {
  auto it = section.find(key);
  if (it == section.end()) return;
  try {
    *out = it->get<T>();
  } catch (const nlohmann::json::exception&) {
    // A mistyped key keeps its default.
  }
}

class ToolPart final : public win::MachinePart {
 public:
  explicit ToolPart(win::Machine& m) {
    if (const nlohmann::json* s = m.ProfileSection(kSection); s && s->is_object()) {
      Read(*s, "self_protect", &state_.self_protect);
      Read(*s, "fail", &state_.fail);
      Read(*s, "exit_code", &state_.exit_code);
      Read(*s, "outlast", &state_.outlast);
      Read(*s, "outlast_ms", &state_.outlast_ms);
      Read(*s, "runs", &state_.runs);
    }
  }

  void SaveProfile(nlohmann::json& section) const override {
    std::lock_guard<std::mutex> lock(mu_);
    section = {{"self_protect", state_.self_protect}, {"fail", state_.fail},
               {"exit_code", state_.exit_code},       {"outlast", state_.outlast},
               {"outlast_ms", state_.outlast_ms},     {"runs", state_.runs}};
  }

  ToolState Get() const {
    std::lock_guard<std::mutex> lock(mu_);
    return state_;
  }
  void Set(const ToolState& s) {
    std::lock_guard<std::mutex> lock(mu_);
    state_ = s;
  }
  template <class F>
  void Update(F f) {
    std::lock_guard<std::mutex> lock(mu_);
    f(state_);
  }

 private:
  mutable std::mutex mu_;
  ToolState state_;
};

ToolPart& PartOf(win::Machine& m) { return m.Part<ToolPart>(kSection); }

bool Listed(const std::vector<std::string>& list, const std::string& option) {
  return std::find(list.begin(), list.end(), option) != list.end();
}

// The option: what follows the executable (quoted or not), without surrounding blanks.
std::string OptionOf(const std::u16string& line) {
  std::size_t at = line.find_first_not_of(u" \t");
  if (at == std::u16string::npos) return {};
  if (line[at] == u'"') {
    at = line.find(u'"', at + 1);
    at = at == std::u16string::npos ? line.size() : at + 1;
  } else {
    at = line.find_first_of(u" \t", at);
    if (at == std::u16string::npos) at = line.size();
  }
  std::u16string rest = line.substr(at);
  const std::size_t first = rest.find_first_not_of(u" \t");
  if (first == std::u16string::npos) return {};
  rest = rest.substr(first, rest.find_last_not_of(u" \t") - first + 1);
  return KVStringUtils::WStringToUtf8(rest);
}

// Runs `act` on the "ORVRTP" service opened with every right; its Win32 result.
template <class F>
win::DWORD OnService(F act) {
  win::SC_HANDLE scm = win::OpenSCManagerW(nullptr, nullptr, win::SC_MANAGER_ALL_ACCESS);
  if (!scm) return win::GetLastError();
  win::SC_HANDLE service = win::OpenServiceW(scm, kServiceName, win::SERVICE_ALL_ACCESS);
  win::DWORD result = win::GetLastError();
  if (service) {
    result = act(service) ? win::ERROR_SUCCESS : win::GetLastError();
    win::CloseServiceHandle(service);
  }
  win::CloseServiceHandle(scm);
  return result;
}

// "-i": the service runs the tool itself, its path quoted; an existing one takes that path.
win::DWORD InstallService() {
  char16_t own[win::MAX_PATH] = {};
  win::GetModuleFileNameW(nullptr, own, win::MAX_PATH);
  const std::u16string image = u"\"" + std::u16string(own) + u"\"";
  win::SC_HANDLE scm = win::OpenSCManagerW(nullptr, nullptr, win::SC_MANAGER_ALL_ACCESS);
  if (!scm) return win::GetLastError();
  win::SC_HANDLE service = win::CreateServiceW(scm, kServiceName, kServiceName, win::SERVICE_ALL_ACCESS,
                                               win::SERVICE_WIN32_OWN_PROCESS, win::SERVICE_AUTO_START,
                                               win::SERVICE_ERROR_NORMAL, image.c_str(), nullptr, nullptr,
                                               nullptr, nullptr, nullptr);
  win::DWORD result = service ? win::ERROR_SUCCESS : win::GetLastError();
  win::CloseServiceHandle(service);
  win::CloseServiceHandle(scm);
  if (result != win::ERROR_SERVICE_EXISTS) return result;
  return OnService([&](win::SC_HANDLE s) {
    return win::ChangeServiceConfigW(s, win::SERVICE_NO_CHANGE, win::SERVICE_NO_CHANGE, win::SERVICE_NO_CHANGE,
                                     image.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
  });
}

}  // namespace

void Register(win::Machine& m) {
  PartOf(m);
  win::RegisterProgram(m, kProgramName, &RunTool);
}

ToolState State(win::Machine& m) { return PartOf(m).Get(); }
void SetState(win::Machine& m, const ToolState& state) { PartOf(m).Set(state); }

win::DWORD RunTool(const std::u16string& command_line) {
  ToolPart& part = PartOf(win::CurrentMachine());
  const std::string option = OptionOf(command_line);
  part.Update([&](ToolState& s) { s.runs.push_back(option); });
  const ToolState state = part.Get();
  if (Listed(state.fail, option)) return state.exit_code;
  if (Listed(state.outlast, option)) win::Sleep(state.outlast_ms);
  if (option == "-i") return InstallService();
  if (option == "-s") return OnService([](win::SC_HANDLE s) { return win::StartServiceW(s, 0, nullptr); });
  if (option == "-t") {
    return OnService([](win::SC_HANDLE s) {
      win::SERVICE_STATUS status{};
      return win::ControlService(s, win::SERVICE_CONTROL_STOP, &status);
    });
  }
  if (option == "-u") return OnService([](win::SC_HANDLE s) { return win::DeleteService(s); });
  if (option == "-d" || option == "-e") {
    part.Update([&](ToolState& s) { s.self_protect = option == "-e"; });
    return win::ERROR_SUCCESS;
  }
  return state.exit_code;
}

}  // namespace orvrtp
