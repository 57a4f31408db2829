// Placeholder of the camera-protection plug-in's device-change export: the plug-in is never
// loaded, so there is no function to call.
#pragma once

using CpmDeviceChangeFn = int (*)();

inline CpmDeviceChangeFn BoundCpmDeviceChange() { return nullptr; }
