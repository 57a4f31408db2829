#include "installer/rtp_tool.h"

#include <string>

#include "installer/installer_paths.h"
#include "installer/installer_settings.h"
#include "installer/log_text.h"
#include "installer/system_error.h"
#include "platform/win/handles.h"
#include "platform/win/last_error.h"
#include "platform/win/process_launch.h"
#include "platform/win/waitable.h"

namespace gantry {
namespace {

struct CommandRow {
  int command;
  const char16_t* option;
};

constexpr CommandRow kCommands[] = {
    {kRtpInstall, u"-i"},    {kRtpStart, u"-s"},      {kRtpStop, u"-t"},
    {kRtpRemove, u"-u"},     {kRtpProtectOff, u"-d"}, {kRtpProtectOn, u"-e"},
};

}  // namespace

InstallerSettings& Settings() {
  static InstallerSettings settings;
  return settings;
}

const char16_t* RtpOption(int command) {
  for (const CommandRow& row : kCommands) {
    if (row.command == command) return row.option;
  }
  return nullptr;
}

bool RunRtpTool(int command) {
  const char16_t* option = RtpOption(command);
  if (!option) return false;
  std::u16string line = FormatText(u"\"%s\" %s", InstallerPaths::Instance().ToolPath().c_str(), option);
  std::u16string text = u"=======  Control OrvRtp Service..\r\n";
  text += FormatText(u"\tCommand Line: %s\r\n", line.c_str());
  win::STARTUPINFOW startup{};
  win::PROCESS_INFORMATION info{};
  if (!win::CreateProcessW(nullptr, line.data(), nullptr, nullptr, win::TRUE, win::CREATE_BREAKAWAY_FROM_JOB,
                           nullptr, nullptr, &startup, &info)) {
    text += FormatText(u"\tControl Failed: %s\r\n", FormatSystemError(win::GetLastError()).c_str());
    LogText(kTagTool, text);
    return false;
  }
  bool ok = false;
  const InstallerSettings& settings = Settings();
  const win::DWORD waited = settings.wait_for_tool ? settings.wait_for_tool(info.hProcess, settings.tool_wait_ms)
                                                   : win::WaitForSingleObject(info.hProcess, settings.tool_wait_ms);
  if (waited == win::WAIT_OBJECT_0) {
    text += u"\tControl RTP service Successed...\r\n";
    ok = true;
  } else if (waited == win::WAIT_TIMEOUT) {
    text += u"\tControl RTP service time out...\r\n";
  } else {
    // Only the tool's end counts: a wait that failed says nothing about the tool.
    text += FormatText(u"\tControl Failed: %s\r\n", FormatSystemError(win::GetLastError()).c_str());
  }
  // Closed after a time-out too: the tool runs on without them.
  win::CloseHandle(info.hProcess);
  win::CloseHandle(info.hThread);
  LogText(kTagTool, text);
  return ok;
}

}  // namespace gantry
