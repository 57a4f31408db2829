// The query interface as an extension library calls it: the Get operations of the three
// accessors with any code and buffer size, and the Set operations with any value the library
// hands in (a buffer of exactly the size it says; none, or a size of 0 with a terminated text). The input is lines:
//   line 1: the event type (a number), then "|" and the texts of its record (image, target,
//           third path), each copied into its 260-unit field as given (unterminated when full);
//   line 2: up to six object paths, "|" between them (empty: no object in that slot);
//   then one call per line: "op|code|index|size|value" (op 0 query, 1 process, 2 event,
//   3 result get, 4 result set; size the buffer's bytes; value the bytes the library hands in,
//   "-" for none).
// Every answer obeys the accessors' contract: what a Get writes fits its buffer and is as long as
// it says it needs, a text ends with its NUL, and a user choice the library sets is stored as
// 259-byte texts that end on a whole UTF-8 character.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/bulwark.h"
#include "engine/hips_event.h"
#include "engine/match_context.h"
#include "engine/object_info.h"
#include "engine/sibling_interfaces.h"
#include "engine/user_plugin_mgr.h"
#include "foundation/codec/driver_events.h"
#include "policy/monitor_item.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

// A choice store that checks each record it is given and remembers none.
class CheckingChoiceStore final : public IHipsUserChoosePolicy {
 public:
  int Reload() override { return 1; }
  int FindGroupChoice(const char16_t*, const char16_t*, const char16_t*, int, int, int*) override { return 0; }
  int FindChoice(const char16_t*, const char16_t*, const char16_t*, int, int*) override { return 0; }
  int Reserved3() override { return 0; }
  int AddChoice(const std::uint8_t* record) override {
    for (std::uint32_t at : {user_choice::kOffSubject, user_choice::kOffGroup, user_choice::kOffObject}) {
      const char* text = reinterpret_cast<const char*>(record + at);
      const std::size_t n = strnlen(text, user_choice::kTextSize);
      fuzz::Check(n < user_choice::kTextSize, "a choice text fills its field without a terminator");
      fuzz::Check(KVStringUtils::Utf8CutAtCharacter(std::string_view(text, n), n).size() == n,
                  "a choice text ends inside a character");
    }
    return 1;
  }
};

template <std::size_t N>
void Fill(char16_t (&units)[N], const std::u16string& text) {
  for (std::size_t i = 0; i < N && i < text.size(); ++i) units[i] = text[i];
}

std::int32_t Number(const std::u16string& text) {
  std::int64_t n = 0;
  bool negative = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (i == 0 && text[i] == u'-') {
      negative = true;
      continue;
    }
    if (text[i] < u'0' || text[i] > u'9') break;
    n = (n * 10 + (text[i] - u'0')) & 0xFFFFFFFF;
  }
  return static_cast<std::int32_t>(negative ? -n : n);
}

// The event and its records as the engine builds them before a rule's extension runs.
struct Event {
  explicit Event(const std::vector<std::u16string>& f) {
    event.type = Number(f[0]);
    const std::u16string empty;
    const std::u16string& a = f.size() > 1 ? f[1] : empty;
    const std::u16string& b = f.size() > 2 ? f[2] : empty;
    const std::u16string& c = f.size() > 3 ? f[3] : empty;
    switch (event.type) {
      case kEventProcess:
        Fill(process.image_path, a), Fill(process.target_image_path, b), event.record = &process;
        process.operation = static_cast<std::uint32_t>(Number(c));
        break;
      case kEventKernelKind1: Fill(kind1.image_path, a), Fill(kind1.path, b), event.record = &kind1; break;
      case kEventRegistry:
        Fill(registry.image_path, a), Fill(registry.key_path, b), Fill(registry.value_data, c);
        Fill(registry.value_name, a), event.record = &registry;
        break;
      case kEventFile:
        Fill(file.image_path, a), Fill(file.file_path, b), Fill(file.second_path, c), event.record = &file;
        file.operation = static_cast<std::uint32_t>(Number(c));
        break;
      case kEventProcessAccess:
        Fill(access.image_path, a), Fill(access.target_image_path, b), Fill(access.second_path, c);
        access.operation = static_cast<std::uint32_t>(Number(c));
        event.record = &access;
        break;
      default: break;  // a type without a record
    }
  }
  DriverEventType0 process{};
  DriverEventType1 kind1{};
  DriverEventType2 registry{};
  DriverEventType3 file{};
  DriverEventType5 access{};
  HipsEvent event;
};

void CheckGet(int status, std::uint32_t size, std::uint32_t written, std::uint32_t needed, const std::uint8_t* buffer,
              bool text) {
  if (status == EXT_OK) {
    fuzz::Check(written <= size && written == needed, "a value larger than its buffer or than it says");
    if (text && written >= 2) {
      fuzz::Check(buffer[written - 2] == 0 && buffer[written - 1] == 0, "a text without its NUL");
    }
  } else if (status == EXT_BUFFER_TOO_SMALL) {
    fuzz::Check(needed > size, "a buffer refused as too small that holds the value");
  }
}

// Process properties and event and result codes that answer texts.
bool TextProperty(std::int32_t p) { return (p >= 2 && p <= 5) || (p >= 8 && p <= 15) || p == 17; }
bool TextEventCode(std::int32_t c) {
  return c == 16 || c == 17 || c == 18 || c == 64 || c == 66 || c == 67 || c == 80 || c == 82 || c == 97 ||
         c == 99 || c == 100;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::TargetMachine();
  const std::vector<std::u16string> lines = fuzz::Split(fuzz::Text(data, size), u'\n');
  Event e(fuzz::Split(lines[0], u'|'));
  MonitorItem item;
  item.id = 3001;
  item.group = u"Drivers";
  item.PolicyValidType = 2;
  MatchContext match;
  match.objects = new EventObjectSet;
  if (lines.size() > 1) {
    const std::vector<std::u16string> paths = fuzz::Split(lines[1], u'|');
    for (std::size_t i = 0; i < paths.size() && i < 6; ++i) {
      if (!paths[i].empty()) match.objects->objects[i] = new ObjectInfo(i == 0 ? kRoleObject : kRoleSubject, paths[i], -1);
    }
  }
  static CBulwark* engine = new CBulwark;
  CUserPluginMgr host;
  CheckingChoiceStore store;
  host.user_choices = &store;
  ExtensionQueryContext context;
  host.BuildQueryContext(&context, &item, &e.event, &match, engine);

  for (std::size_t l = 2; l < lines.size() && l < 66; ++l) {
    const std::vector<std::u16string> f = fuzz::Split(lines[l], u'|');
    const std::int32_t op = Number(f[0]);
    const std::int32_t code = f.size() > 1 ? Number(f[1]) : 0;
    const std::int32_t index = f.size() > 2 ? Number(f[2]) : 0;
    // Buffers up to 64 KiB: a value is never longer than a few hundred bytes.
    const std::uint32_t buffer_size = f.size() > 3 ? static_cast<std::uint32_t>(Number(f[3])) & 0xFFFF : 0;
    std::vector<std::uint8_t> buffer(buffer_size);
    std::uint8_t* at = buffer.empty() ? nullptr : buffer.data();
    std::uint32_t written = 0;
    std::uint32_t needed = 0xFFFFFFFF;
    switch (op) {
      case 0: {
        void* accessor = nullptr;
        const int status = CUserPluginMgr::QueryInfo(&context, code, &accessor);
        fuzz::Check((status == EXT_OK) == (accessor != nullptr), "an accessor without EXT_OK or the reverse");
        break;
      }
      case 1: {
        const int status = CUserPluginMgr::GetProcessInfo(&context, index, code, at, buffer_size, &written, &needed);
        CheckGet(status, buffer_size, written, needed, at, TextProperty(code));
        break;
      }
      case 2: {
        const int status = CUserPluginMgr::GetEventInfo(&context, code, at, buffer_size, &written, &needed);
        CheckGet(status, buffer_size, written, needed, at, TextEventCode(code));
        break;
      }
      case 3: {
        const int status = CUserPluginMgr::GetResultInfo(&context, code, at, buffer_size, &written, &needed);
        CheckGet(status, buffer_size, written, needed, at, code == 6 || code == 16);
        break;
      }
      default: {
        // The value: the line's bytes after the fourth "|", as UTF-16 units, in a buffer of
        // exactly their size; "-" hands in no value with the size given.
        const std::u16string value = f.size() > 4 ? f[4] : std::u16string();
        if (value == u"-") {
          CUserPluginMgr::SetResultInfo(&context, code, nullptr, buffer_size);
          break;
        }
        // No value is handed in as the documented form of a text without a size: a lone NUL.
        const std::u16string given = value.empty() ? std::u16string(1, u'\0') : value;
        std::unique_ptr<std::uint8_t[]> bytes(new std::uint8_t[given.size() * 2]);
        std::memcpy(bytes.get(), given.data(), given.size() * 2);
        CUserPluginMgr::SetResultInfo(&context, code, bytes.get(), static_cast<std::uint32_t>(value.size() * 2));
        break;
      }
    }
  }
  CUserPluginMgr::FreeQueryContext(&context);
  return 0;
}
