#include "platform/win/process_memory_profile.h"

#include <nlohmann/json.hpp>

#include "platform/win/path_text.h"

namespace win {
namespace {

constexpr DWORD kMemCommit = 0x1000;
constexpr DWORD kMemReserve = 0x2000;
constexpr DWORD kMemFree = 0x10000;
constexpr DWORD kMemPrivate = 0x20000;
constexpr DWORD kMemMapped = 0x40000;
constexpr DWORD kMemImage = 0x1000000;

DWORD StateOf(const std::string& name) {
  if (name == "commit") return kMemCommit;
  if (name == "reserve") return kMemReserve;
  if (name == "free") return kMemFree;
  throw nlohmann::json::other_error::create(501, "region state must be commit, reserve or free", nullptr);
}
DWORD TypeOf(const std::string& name) {
  if (name == "private") return kMemPrivate;
  if (name == "mapped") return kMemMapped;
  if (name == "image") return kMemImage;
  throw nlohmann::json::other_error::create(501, "region type must be private, mapped or image", nullptr);
}
const char* StateName(DWORD state) { return state == kMemReserve ? "reserve" : state == kMemFree ? "free" : "commit"; }
const char* TypeName(DWORD type) { return type == kMemMapped ? "mapped" : type == kMemImage ? "image" : "private"; }

std::u16string Text(const nlohmann::json& j, const char* key) {
  auto it = j.find(key);
  return it == j.end() ? std::u16string() : path_text::ProfileText(it->get<std::string>(), key);
}

}  // namespace

void LoadProcessMemoryFields(const nlohmann::json& entry, ProcessRecord* record) {
  record->window_title = Text(entry, "window_title");
  record->current_directory = Text(entry, "current_directory");
  record->params_normalized = entry.value("params_normalized", true);
  if (auto t = entry.find("threads"); t != entry.end()) {
    const auto& threads = t->get_ref<const nlohmann::json::array_t&>();
    for (std::size_t i = 0; i < threads.size() && i < record->threads.size(); ++i) {
      if (auto f = threads[i].find("frames"); f != threads[i].end()) {
        record->threads[i].frames = f->get<std::vector<std::uint64_t>>();
      }
    }
  }
  if (auto m = entry.find("modules"); m != entry.end()) {
    for (const nlohmann::json& j : m->get_ref<const nlohmann::json::array_t&>()) {
      ModuleRecord module;
      module.path = Text(j, "path");
      module.base = j.at("base").get<std::uint64_t>();
      module.size = j.at("size").get<std::uint32_t>();
      record->modules.push_back(std::move(module));
    }
  }
  if (auto r = entry.find("regions"); r != entry.end()) {
    for (const nlohmann::json& j : r->get_ref<const nlohmann::json::array_t&>()) {
      RegionRecord region;
      region.base = j.at("base").get<std::uint64_t>();
      region.size = j.at("size").get<std::uint64_t>();
      region.state = StateOf(j.value("state", std::string("commit")));
      region.type = TypeOf(j.value("type", std::string("private")));
      record->regions.push_back(region);
    }
  }
}

void SaveProcessMemoryFields(const ProcessRecord& record, nlohmann::json& entry) {
  if (!record.window_title.empty()) entry["window_title"] = path_text::ProfileUtf8(record.window_title);
  if (!record.current_directory.empty()) entry["current_directory"] = path_text::ProfileUtf8(record.current_directory);
  if (!record.params_normalized) entry["params_normalized"] = false;
  for (std::size_t i = 0; i < record.threads.size() && i < entry["threads"].size(); ++i) {
    if (!record.threads[i].frames.empty()) entry["threads"][i]["frames"] = record.threads[i].frames;
  }
  if (!record.modules.empty()) {
    nlohmann::json modules = nlohmann::json::array();
    for (const ModuleRecord& m : record.modules) {
      modules.push_back({{"path", path_text::ProfileUtf8(m.path)}, {"base", m.base}, {"size", m.size}});
    }
    entry["modules"] = modules;
  }
  if (!record.regions.empty()) {
    nlohmann::json regions = nlohmann::json::array();
    for (const RegionRecord& r : record.regions) {
      regions.push_back({{"base", r.base}, {"size", r.size}, {"state", StateName(r.state)}, {"type", TypeName(r.type)}});
    }
    entry["regions"] = regions;
  }
}

}  // namespace win
