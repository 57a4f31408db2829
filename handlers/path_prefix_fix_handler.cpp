// PathPrefixFixHandler: a driver reports some second paths with a leading "#1#"; the handler
// removes it so that later rules match the plain path.
#include <cstddef>
#include <string_view>

#include "engine/hips_event.h"
#include "foundation/codec/driver_events.h"
#include "handlers/other_rule_handlers.h"

namespace {

constexpr std::u16string_view kDriverPathPrefix = u"#1#";

// The record's second path, at byte 532 of the registry (key path), file (file path) and
// process-access (target image path) records. Types 0 and 1 hold a process id or the middle of a
// path there, so they have none.
char16_t* SecondPath(HipsEvent* event) {
  if (event == nullptr || event->record == nullptr) return nullptr;
  switch (event->type) {
    case kEventRegistry:
      return static_cast<DriverEventType2*>(event->record)->key_path;
    case kEventFile:
      return static_cast<DriverEventType3*>(event->record)->file_path;
    case kEventProcessAccess:
      return static_cast<DriverEventType5*>(event->record)->target_image_path;
    default:
      return nullptr;
  }
}

}  // namespace

int PathPrefixFixHandler(HipsRule* /*rule*/, MonitorItem* /*item*/, void* /*context*/, HipsEvent* event,
                         int* /*verdict*/, MatchContext* /*match*/) {
  char16_t* path = SecondPath(event);
  if (path == nullptr) return 0;
  // Measured within the field: a path that fills it has no terminator and is left alone.
  std::size_t length = 0;
  while (length < kDriverTextUnits && path[length] != 0) ++length;
  if (length >= kDriverTextUnits || std::u16string_view(path, length).substr(0, 3) != kDriverPathPrefix) return 0;
  std::char_traits<char16_t>::move(path, path + kDriverPathPrefix.size(), length - kDriverPathPrefix.size() + 1);
  return 0;
}
