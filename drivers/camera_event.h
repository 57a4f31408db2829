// The camera plug-in's report of one process opening a camera (CameraEvent, handed by value to
// the camera client's callback), and the records the client builds from it for the engine's sink:
// the decoded process-access record and the side request that names engine rule 14001.
#pragma once

#include <cstdint>

#include "foundation/codec/driver_events.h"
#include "foundation/codec/rkksp_request.h"

// 528 bytes: the opening process, its image path (260 UTF-16 units, not necessarily terminated)
// and one further word that the client does not read.
struct CameraEvent {
  std::uint32_t process_id = 0;
  char16_t image_path[kDriverTextUnits] = {};
  std::uint32_t reserved = 0;
};
static_assert(sizeof(CameraEvent) == 528);

// The camera callback the plug-in calls on its own thread: 1 blocks the opening, 0 allows it.
using CameraCallback = std::uint32_t (*)(CameraEvent event, void* context);

// The engine rule that decides camera openings, named by the side request's field 10.
constexpr std::uint32_t kCameraEngineRuleId = 14001;
// The tag written into the record's second path, which the decision sees as the event's third
// path (its target image path stays empty).
inline constexpr char16_t kCameraTag[] = u"CAMERA_PROCTECT";

// Fills `record` (zeroed first) from the report: process id, image path (at most 259 characters,
// up to its first NUL) and the tag; the first word and the operation stay 0.
void BuildCameraRecord(const CameraEvent& event, DriverEventType5* record);

// Fills `side` (zeroed first): a request whose field list is the one item {type 10, length 4,
// kCameraEngineRuleId}, 12 bytes; everything past its first 88 bytes is zero.
void BuildCameraSideRequest(RkkspRequest* side);
