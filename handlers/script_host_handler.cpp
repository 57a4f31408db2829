// ScriptHostHandler and AttributeWmiClient: the program that really stands behind a script host
// (or a WMI provider) becomes the event's acting process.
#include <set>
#include <string>

#include "drivers/kernel_protect_ioctl.h"
#include "engine/bulwark.h"
#include "engine/hips_event.h"
#include "engine/match_context.h"
#include "engine/process_tree.h"
#include "foundation/codec/rkksp_request.h"
#include "foundation/sys/process_hlp.h"
#include "foundation/sys/process_query_setup.h"
#include "foundation/text/ascii_case.h"
#include "handlers/acting_process.h"
#include "handlers/process_rule_handlers.h"
#include "scan/asyn_report_mgr.h"
#include "platform/libs/tessel/file_cmd_helper.h"
#include "platform/win/devices.h"
#include "platform/win/shell_path.h"
#include "policy/filter_list_lookups.h"
#include "policy/monitor_item.h"
#include "scan/cache_manger.h"

namespace {

constexpr std::size_t kPathChars = 260;
// A parent walk longer than this, or one that comes back to a process it has seen, is a broken
// ancestry (a cycle of reused ids): the event is left as it is.
constexpr int kMostParents = 64;
constexpr std::uint32_t kCommandLineBytes = 520;
constexpr std::int32_t kNoProcess = -1;
constexpr std::int32_t kPathReport = 2;

std::u16string UpperPath(const std::u16string& path) {
  std::u16string out = path.substr(0, kPathChars);
  for (char16_t& c : out) c = KVStringUtils::AsciiToUpper(c);
  return out;
}

// The extension of a path with its dot (PathFindExtensionW); empty without one.
std::u16string Extension(const std::u16string& path) {
  const char16_t* ext = win::PathFindExtensionW(path.c_str());
  return ext == nullptr ? std::u16string() : std::u16string(ext);
}

// The process's command line as the script check reads it; empty when it cannot be read.
std::u16string ScriptHostCommandLine(std::uint32_t process_id) {
  const ProcessQuerySetup::Facts& facts = ProcessQueryFacts();
  if (facts.is_wow64_process == nullptr) return {};
  char16_t buffer[kCommandLineBytes / 2 + 1] = {};
  if (facts.wow64) {
    if (!CHipsProcessHlp::Instance()->GetWow64ProcessCommandLine(kCommandLineBytes, buffer, process_id)) return {};
  } else if (!KVFileCmdHelper::KVGetProcessCmdLineAndImgPathW(process_id, buffer, kPathChars, nullptr, 0)) {
    return {};
  }
  buffer[kCommandLineBytes / 2] = 0;
  return std::u16string(buffer);
}

// One step up the ancestry: through the process tree when it is used, else from the system.
class ParentWalk {
 public:
  explicit ParentWalk(std::uint32_t start) : tree_(CHipsProcessTree::Instance()), use_tree_(tree_->InUse()) {
    key_.process_id = start;
    seen_.insert({start, use_tree_ ? kCurrent : -1});
  }
  // The next ancestor's path and id; false when the step fails, names process 0 or comes back
  // to a process the walk has seen (by id, and by the tree's sequence when the tree is used).
  bool Next(std::u16string* path, std::uint32_t* process_id) {
    char16_t buffer[kPathChars + 1] = {};
    if (use_tree_) {
      ProcessTreeKey parent;
      const int ok = first_ ? tree_->GetImagePath(key_.process_id, buffer, &parent)
                            : tree_->GetParent(key_, buffer, &parent);
      if (!ok) return false;
      key_ = parent;
    } else {
      std::uint32_t parent_id = 0;
      if (!GetParentProcessPath(buffer, key_.process_id, &parent_id)) return false;
      key_.process_id = parent_id;
    }
    first_ = false;
    if (key_.process_id == 0) return false;
    if (!seen_.insert({key_.process_id, use_tree_ ? key_.sequence : -1}).second) return false;
    *path = buffer;
    *process_id = key_.process_id;
    return true;
  }

 private:
  CHipsProcessTree* tree_;
  bool use_tree_;
  bool first_ = true;
  ProcessTreeKey key_;
  // The start's sequence is not known to the walk; the tree never links a process below itself.
  static constexpr std::int32_t kCurrent = -2;
  std::set<std::pair<std::uint32_t, std::int32_t>> seen_;
};

}  // namespace

void AttributeWmiClient(MatchContext* match, char16_t* path, CBulwark* engine, std::uint32_t* pid,
                        std::uint32_t item_id) {
  if (path == nullptr || engine == nullptr || pid == nullptr || engine->kernel_device_ == nullptr) return;
  // An empty provider path names no program: it would match every event without an acting path.
  const std::u16string& provider = engine->wmi_provider_host_path_;
  if (provider.empty() || !KVStringUtils::AsciiEqualNoCase(provider, path)) return;
  std::uint8_t in[8] = {};
  std::uint8_t out[8] = {};
  rkksp::StoreU32(in, *pid);
  win::DWORD returned = 0;
  if (!win::DeviceIoControl(engine->kernel_device_, rkksp::kWmiAttribution, in, sizeof(in), out, sizeof(out),
                            &returned, nullptr)) {
    return;
  }
  const std::uint32_t client = rkksp::LoadU32(out);
  if (client == 0) return;
  std::u16string client_path;
  if (!CCacheManger::Instance()->GetObjectPath(client, &client_path) || client_path.empty()) return;
  CopyRecordPath(path, client_path);
  *pid = client;
  if (match != nullptr) ReplaceSubject(match->objects, path, static_cast<std::int32_t>(client));
  CAsynReportMgr::Instance()->AddReport(path, nullptr, client, static_cast<std::int32_t>(item_id), kPathReport,
                                        u"HandleWmiPrvSE");
}

int ScriptHostHandler(HipsRule* rule, MonitorItem* item, void* context, HipsEvent* event, int* /*verdict*/,
                      MatchContext* match) {
  auto* engine = static_cast<CBulwark*>(context);
  const ActingProcess acting = FindActingProcess(event);
  if (engine == nullptr || item == nullptr || acting.image_path == nullptr) return 0;
  const auto item_id = static_cast<std::uint32_t>(item->id);
  AttributeWmiClient(match, acting.image_path, engine, acting.process_id, item_id);
  std::u16string current = acting.image_path;
  if (!MatchScriptList(rule, current, item_id, u"convertlist")) return 0;

  std::uint32_t current_id = *acting.process_id;
  ParentWalk walk(current_id);
  bool script = false;
  std::u16string script_path;
  std::u16string chosen;
  std::int32_t chosen_id = kNoProcess;
  for (int steps = 0;; ++steps) {
    if (!script && MatchScriptList(rule, current, item_id, u"scriptHostList")) {
      const std::u16string command_line = ScriptHostCommandLine(current_id);
      if (command_line.empty()) return 0;
      std::u16string found;
      if (CBulwark::FindFileInCommandLine(command_line, &found) && !found.empty()) {
        if (MatchScriptList(rule, Extension(found), item_id, u"scriptSuffixList")) {
          script = true;
          script_path = found;
        }
      }
    }
    if (steps >= kMostParents) return 0;
    std::u16string parent;
    std::uint32_t parent_id = 0;
    if (!walk.Next(&parent, &parent_id)) return 0;
    if (MatchScriptList(rule, parent, item_id, u"convertlist")) {
      current = parent;
      current_id = parent_id;
      continue;
    }
    if (MatchScriptList(rule, parent, item_id, u"Topproc")) {
      if (!script) return 0;
      chosen = script_path;
      chosen_id = kNoProcess;
    } else {
      chosen = parent;
      chosen_id = static_cast<std::int32_t>(parent_id);
    }
    break;
  }
  const std::u16string upper = UpperPath(chosen);
  CopyRecordPath(acting.image_path, upper);
  if (match != nullptr) ReplaceSubject(match->objects, upper, chosen_id);
  return 0;
}
