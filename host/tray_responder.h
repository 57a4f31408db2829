// The host's tray program: it listens on the machine's tray endpoint, decodes every prompt the
// engine sends, and answers from scripted replies or, interactively, from the user.
#pragma once

#include <cstdint>
#include <cstdio>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "platform/libs/tidelink/ipc_stream.h"
#include "proto/orvtrayIpcmsg.pb.h"

namespace win {
class Machine;
}

namespace host {

// One answer of the tray.
struct ScriptedTrayReply {
  enum class Kind {
    kAnswer,       // a TrayTipRtpProtection_Notify with the fields below
    kNeverAnswer,  // keeps the connection open without a word until the engine gives up
    kGarbage,      // a reply frame whose bytes are no message
    kHangUp,       // closes the connection without a reply
  };
  Kind kind = Kind::kAnswer;
  std::uint32_t block = 0;
  int userreply = IPC::OrvTrayMsg::eUR_ALLOW;
  int errorcode = IPC::OrvTrayMsg::eTIPS_ERROR_SUCCESS;  // -1 leaves the field unset
  std::uint32_t closetype = 0;

  // The tray's answer when the user chose allow or block, with "remember" or not.
  static ScriptedTrayReply UserChose(bool allow, bool remember);
};

// A scripted reply in the scenario's JSON form: {"answer": "allow" | "block", "remember": bool},
// {"never_answer": true}, {"garbage": true}, {"hang_up": true}, or the raw fields {"block": n,
// "userreply": n, "errorcode": n, "closetype": n}. False with `*error` set for anything else.
bool ParseScriptedTrayReply(const nlohmann::json& step, ScriptedTrayReply* out, std::string* error);

// What the tray was shown.
struct ShownPrompt {
  bool decoded = false;  // false: the frame was not a prompt (answered with a data mismatch)
  IPC::OrvTrayMsg::TrayTipRtpProtection_Invoke request;
  std::string outcome;   // "allow", "block always", "never answered", ...
};

// A prompt text field: UTF-16LE with its NUL; the text up to the NUL (an odd byte is dropped).
std::u16string DecodePromptText(const std::string& bytes);
// One line naming the prompt's program, target and operation, in UTF-8.
std::string DescribePrompt(const IPC::OrvTrayMsg::TrayTipRtpProtection_Invoke& request);

class TrayResponder {
 public:
  explicit TrayResponder(win::Machine& machine);
  // Stops first.
  ~TrayResponder();
  TrayResponder(const TrayResponder&) = delete;
  TrayResponder& operator=(const TrayResponder&) = delete;

  // Appends replies, used in order, one per prompt. Thread-safe.
  void Script(const ScriptedTrayReply& reply);
  // The reply once the script is used up (and no user is asked): hang up, unless set.
  void SetDefaultReply(const ScriptedTrayReply& reply);
  // Asks the user, reading lines from `in_fd` and writing to `out`, once the script is used
  // up. Set before Start.
  void SetInteractive(int in_fd, std::FILE* out);

  // Listens at the machine's tray endpoint. False with `*error` set when it cannot.
  bool Start(std::string* error);
  // Ends every wait (also a prompt that is never answered or a user who has not typed yet),
  // joins the threads and removes the endpoint.
  void Stop();

  std::vector<ShownPrompt> Prompts() const;
  std::size_t ScriptLeft() const;

 private:
  void AcceptLoop();
  void Serve(tidelink::IpcStream& stream);
  ScriptedTrayReply NextReply(const IPC::OrvTrayMsg::TrayTipRtpProtection_Invoke& request);
  ScriptedTrayReply AskUser(const IPC::OrvTrayMsg::TrayTipRtpProtection_Invoke& request);
  bool ReadUserLine(std::string* line);

  win::Machine& machine_;
  tidelink::CancelPipe cancel_;
  std::unique_ptr<tidelink::IpcListener> listener_;
  std::thread accept_thread_;
  std::vector<std::thread> connections_;  // accept thread only, until it has ended

  mutable std::mutex mu_;
  std::deque<ScriptedTrayReply> script_;
  ScriptedTrayReply default_reply_{ScriptedTrayReply::Kind::kHangUp};
  std::vector<ShownPrompt> prompts_;

  std::mutex user_mu_;  // one question on the terminal at a time
  int in_fd_ = -1;
  std::FILE* out_ = nullptr;
};

}  // namespace host
