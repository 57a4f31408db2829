// Gantry's log lines: wide printf formatting into a text, and the log call under a tag.
#pragma once

#include <string>

#include "platform/win/types.h"

namespace gantry {

// The log tags of Gantry's parts.
inline constexpr char16_t kTagGantry[] = u"Gantry";
inline constexpr char16_t kTagFiles[] = u"FileInstaller";
inline constexpr char16_t kTagRegistry[] = u"RegistryInstaller";
inline constexpr char16_t kTagDrivers[] = u"DriverInstaller";
inline constexpr char16_t kTagTool[] = u"RtpSvcContorller";

// `format` with the arguments, as ORVLogV formats them.
std::u16string FormatText(const char16_t* format, ...);
// Logs `text` as it stands (never as a format) under `tag`.
void LogText(const char16_t* tag, const std::u16string& text);

}  // namespace gantry
