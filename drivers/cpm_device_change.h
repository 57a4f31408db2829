// The process-wide binding of the camera plug-in's "CpmDeviceChange" export: the camera client
// binds it with its plug-in, the engine's control interface calls it on the host's thread. The
// client frees its plug-in only after UnbindCpmDeviceChange, which waits for a call in flight.
#pragma once

using CpmDeviceChangeFn = int (*)();

// Publishes `fn` (null clears it).
void BindCpmDeviceChange(CpmDeviceChangeFn fn);
// Clears the binding; returns once no call through it is still running, so that the library
// that holds the function may be freed. Safe from any thread, not from inside the call.
void UnbindCpmDeviceChange();
// Calls the bound function (its result is not used); false when none is bound.
bool CallCpmDeviceChange();
