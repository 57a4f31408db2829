#include "host/tray_responder.h"

#include <algorithm>
#include <cerrno>
#include <filesystem>

#include <google/protobuf/unknown_field_set.h>
#include <nlohmann/json.hpp>
#include <poll.h>
#include <unistd.h>

#include "foundation/text/utf8.h"
#include "host/run_report.h"
#include "platform/libs/tidelink/tray_settings.h"
#include "platform/win/machine.h"

namespace host {
namespace {

namespace tray = IPC::OrvTrayMsg;

// The frame the engine sends: 2001 (u32 little-endian), the request, 4 zero bytes.
constexpr std::uint32_t kFrameTag = 2001;
// A frame with another command is not decoded as a prompt. Replies repeat whichever command was
// received.
constexpr std::uint32_t kPromptCommand = 4;
constexpr std::uint32_t kMaxRequestBytes = 1 << 20;
// Field numbers of the reply's two enum fields.
constexpr int kUserReplyField = tray::TrayTipRtpProtection_Notify::kUserreplyFieldNumber;
constexpr int kErrorCodeField = tray::TrayTipRtpProtection_Notify::kErrorcodeFieldNumber;

// The request inside a prompt frame; false when the bytes are not one.
bool DecodeFrame(const std::string& body, tray::TrayTipRtpProtection_Invoke* request) {
  // Accepted sizes are exactly 4, the tag alone, or 8 and more. With 5 to 7 bytes the four closing
  // bytes cannot be complete.
  if (body.size() < 4) return false;
  std::uint32_t tag = 0;
  // Each char goes through uint8_t first. The tag 2001 is 0x7D1, sent as D1 07 00 00, and where
  // char is signed D1 would otherwise widen to a negative number and set all the higher bits.
  for (int i = 0; i < 4; ++i) tag |= static_cast<std::uint32_t>(static_cast<std::uint8_t>(body[i])) << (8 * i);
  if (tag != kFrameTag) return false;
  if (body.size() == 4) return true;  // a request with no field set
  if (body.size() < 8) return false;
  // The 8 bytes taken off are the tag in front and the four bytes at the end: a body of 50 bytes
  // holds a request of 42, starting at offset 4.
  return request->ParseFromArray(body.data() + 4, static_cast<int>(body.size() - 8));
}

std::string Utf8(const std::string& field) { return KVStringUtils::WStringToUtf8(DecodePromptText(field)); }

const char* EventKindName(std::uint32_t datatype) {
  switch (datatype) {
    case 0: return "process";
    case 1: return "kernel";
    case 2: return "registry";
    case 3: return "file";
    case 5: return "process access";
    default: return "event";
  }
}

// Makes the short text kept with each recorded prompt. The kind of reply comes first, then an
// error code, and only a successful answer is described by what the user chose.
std::string OutcomeOf(const ScriptedTrayReply& r) {
  switch (r.kind) {
    case ScriptedTrayReply::Kind::kNeverAnswer: return "never answered";
    case ScriptedTrayReply::Kind::kGarbage: return "garbage";
    case ScriptedTrayReply::Kind::kHangUp: return "hung up";
    case ScriptedTrayReply::Kind::kAnswer: break;
  }
  if (r.errorcode != tray::eTIPS_ERROR_SUCCESS) return "error " + std::to_string(r.errorcode);
  switch (r.userreply) {
    // For a plain allow or block the word follows the block field, not userreply. A scripted
    // eUR_ALLOW with block set to 1 is recorded as "block".
    case tray::eUR_ALLOW: return r.block ? "block" : "allow";
    case tray::eUR_BLOCK: return r.block ? "block" : "allow";
    case tray::eUR_ALLOW_ALWAYS: return "allow always";
    case tray::eUR_BLOCK_ALWAYS: return "block always";
    case tray::eUR_USER_CLOSE: return "closed by the user";
    case tray::eUR_TIMEOUT_CLOSE: return "closed by time-out";
    default: return "reply " + std::to_string(r.userreply);
  }
}

// A missing key is no error: *out keeps the default that the caller put there. A negative or
// fractional number is refused, and so is 4294967296, which no longer fits in 32 bits.
bool ReadUnsigned(const nlohmann::json& step, const char* key, std::uint32_t* out, std::string* error) {
  auto it = step.find(key);
  if (it == step.end()) return true;
  if (!it->is_number_unsigned() || it->get<std::uint64_t>() > 0xFFFFFFFFull) {
    *error = std::string("tray reply: \"") + key + "\" must be a number from 0 to 4294967295";
    return false;
  }
  *out = it->get<std::uint32_t>();
  return true;
}

}  // namespace

// Sets block and userreply so that they agree. Scripts that need them to disagree must give the
// raw fields.
ScriptedTrayReply ScriptedTrayReply::UserChose(bool allow, bool remember) {
  ScriptedTrayReply r;
  r.block = allow ? 0 : 1;
  r.userreply = allow ? (remember ? tray::eUR_ALLOW_ALWAYS : tray::eUR_ALLOW)
                      : (remember ? tray::eUR_BLOCK_ALWAYS : tray::eUR_BLOCK);
  r.errorcode = tray::eTIPS_ERROR_SUCCESS;
  return r;
}

bool ParseScriptedTrayReply(const nlohmann::json& step, ScriptedTrayReply* out, std::string* error) {
  if (!step.is_object()) {
    *error = "tray reply: expected an object";
    return false;
  }
  // Every key belongs to one of the reply's shapes, and one shape at a time: a misspelt key
  // would otherwise leave a default "allow" that tests something else.
  static const std::vector<std::vector<std::string>> kShapes = {
      {"never_answer"}, {"garbage"}, {"hang_up"}, {"answer", "remember"}, {"block", "userreply", "errorcode", "closetype"}};
  const std::vector<std::string>* shape = nullptr;
  std::string shape_key;
  for (auto it = step.begin(); it != step.end(); ++it) {
    const std::vector<std::string>* mine = nullptr;
    for (const auto& s : kShapes) {
      if (std::find(s.begin(), s.end(), it.key()) != s.end()) mine = &s;
    }
    if (!mine) {
      *error = "tray reply: unknown key \"" + it.key() +
               "\" (known: \"answer\", \"remember\", \"never_answer\", \"garbage\", \"hang_up\", \"block\", "
               "\"userreply\", \"errorcode\", \"closetype\")";
      return false;
    }
    if (shape && shape != mine) {
      *error = "tray reply: \"" + shape_key + "\" and \"" + it.key() + "\" cannot stand together";
      return false;
    }
    shape = mine;
    shape_key = it.key();
  }
  if (step.contains("remember") && !step.contains("answer")) {
    *error = "tray reply: \"remember\" needs an \"answer\"";
    return false;
  }
  for (const char* flag : {"never_answer", "garbage", "hang_up"}) {
    auto it = step.find(flag);
    if (it == step.end()) continue;
    if (!it->is_boolean() || !it->get<bool>()) {
      *error = std::string("tray reply: \"") + flag + "\" must be true";
      return false;
    }
    *out = ScriptedTrayReply{};
    out->kind = flag[0] == 'n' ? ScriptedTrayReply::Kind::kNeverAnswer
                : flag[0] == 'g' ? ScriptedTrayReply::Kind::kGarbage
                                 : ScriptedTrayReply::Kind::kHangUp;
    return true;
  }
  if (auto it = step.find("answer"); it != step.end()) {
    const std::string answer = it->is_string() ? it->get<std::string>() : std::string();
    if (answer != "allow" && answer != "block") {
      *error = "tray reply: \"answer\" must be \"allow\" or \"block\"";
      return false;
    }
    bool remember = false;
    if (auto r = step.find("remember"); r != step.end()) {
      if (!r->is_boolean()) {
        *error = "tray reply: \"remember\" must be true or false";
        return false;
      }
      remember = r->get<bool>();
    }
    *out = ScriptedTrayReply::UserChose(answer == "allow", remember);
    return true;
  }
  ScriptedTrayReply r;
  std::uint32_t userreply = static_cast<std::uint32_t>(r.userreply);
  std::uint32_t errorcode = static_cast<std::uint32_t>(r.errorcode);
  if (!ReadUnsigned(step, "block", &r.block, error) || !ReadUnsigned(step, "userreply", &userreply, error) ||
      !ReadUnsigned(step, "errorcode", &errorcode, error) || !ReadUnsigned(step, "closetype", &r.closetype, error)) {
    return false;
  }
  if (step.empty()) {
    *error = "tray reply: nothing to answer";
    return false;
  }
  r.userreply = static_cast<int>(userreply);
  r.errorcode = static_cast<int>(errorcode);
  *out = r;
  return true;
}

// Reads UTF-16 units, low byte first, up to the first zero unit. An odd byte at the end is
// ignored. The uint8_t casts keep bytes from 80 upwards from spilling into the other half of the
// unit.
std::u16string DecodePromptText(const std::string& bytes) {
  std::u16string text;
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
    const char16_t unit = static_cast<char16_t>(static_cast<std::uint8_t>(bytes[i]) |
                                                (static_cast<std::uint8_t>(bytes[i + 1]) << 8));
    if (unit == 0) break;
    text.push_back(unit);
  }
  return text;
}

// Builds one line such as "C:\a.exe (pid 7) -> C:\b.sys, file operation 1 [DriverFiles]". Parts
// that the request lacks are left out or replaced by a placeholder.
std::string DescribePrompt(const tray::TrayTipRtpProtection_Invoke& request) {
  std::string program = request.has_subjectprocpath() ? Utf8(request.subjectprocpath()) : "(unknown program)";
  if (request.has_subjectprocid()) program += " (pid " + std::to_string(request.subjectprocid()) + ")";
  std::string target;
  // A registry path takes precedence over an object path when a request has both.
  if (request.has_regpathname()) {
    target = Utf8(request.regpathname());
    const std::string value = Utf8(request.regvaluename());
    if (!value.empty()) target += " : " + value;
  } else if (request.has_objectprocpath()) {
    target = Utf8(request.objectprocpath());
  }
  if (request.has_filepath()) target += " -> " + Utf8(request.filepath());
  std::string line = program + " -> " + (target.empty() ? "(no target)" : target) + ", " +
                     EventKindName(request.datatype()) + " operation " + std::to_string(request.verbstype());
  const std::string group = Utf8(request.groupname());
  if (!group.empty()) line += " [" + group + "]";
  return line;
}

TrayResponder::TrayResponder(win::Machine& machine) : machine_(machine) {}

// Stopping here matters because destroying a std::thread that was not joined ends the process.
TrayResponder::~TrayResponder() { Stop(); }

void TrayResponder::Script(const ScriptedTrayReply& reply) {
  std::lock_guard<std::mutex> lock(mu_);
  script_.push_back(reply);
}

void TrayResponder::SetDefaultReply(const ScriptedTrayReply& reply) {
  std::lock_guard<std::mutex> lock(mu_);
  default_reply_ = reply;
}

// These two members are set without a lock and read by the connection threads, so call this before
// Start. A negative in_fd leaves the tray non-interactive.
void TrayResponder::SetInteractive(int in_fd, std::FILE* out) {
  in_fd_ = in_fd;
  out_ = out;
}

bool TrayResponder::Start(std::string* error) {
  if (listener_) return true;
  if (!cancel_.ok()) {
    *error = "tray: no pipe for stopping";
    return false;
  }
  // A number that does not fit would be wrapped by the settings' reader: a time-out of 2^32 ms
  // would become none.
  if (const nlohmann::json* section = machine_.ProfileSection("tray"); section && section->is_object()) {
    for (const char* key : {"timeout_ms", "max_reply_bytes"}) {
      auto it = section->find(key);
      if (it != section->end() && (!it->is_number_unsigned() || it->get<std::uint64_t>() > 0xFFFFFFFFull)) {
        *error = std::string("the machine's \"tray\" > \"") + key + "\" must be a whole number from 0 to 4294967295, not " +
                 it->dump();
        return false;
      }
    }
  }
  // The host binds the socket where the profile says; a path that leaves the machine's folder
  // would let a profile put (or, before, remove) a file anywhere the user can write.
  const std::string endpoint = tidelink::GetTraySettings(machine_).endpoint;
  const std::filesystem::path normal = std::filesystem::path(endpoint).lexically_normal();
  if (endpoint.empty() || normal.is_absolute() || normal.has_root_name() || normal == "." ||
      *normal.begin() == ".." || !normal.has_filename()) {
    *error = "the machine's tray endpoint \"" + endpoint +
             "\" must be a relative path inside the machine folder, such as \"tray.sock\"";
    return false;
  }
  listener_ = tidelink::IpcListener::Listen(tidelink::TrayEndpointPath(machine_).string(), error);
  if (!listener_) return false;
  accept_thread_ = std::thread([this] { AcceptLoop(); });
  return true;
}

void TrayResponder::Stop() {
  if (!listener_) return;
  // The order matters. The signal releases the blocked threads. The accept thread is joined next
  // because it alone adds to connections_, which must not grow during the loop below. The listener
  // goes last, once nothing can still be accepting on it.
  cancel_.Signal();
  accept_thread_.join();
  for (auto& t : connections_) t.join();
  connections_.clear();
  listener_.reset();
}

std::vector<ShownPrompt> TrayResponder::Prompts() const {
  std::lock_guard<std::mutex> lock(mu_);
  return prompts_;
}

std::size_t TrayResponder::ScriptLeft() const {
  std::lock_guard<std::mutex> lock(mu_);
  return script_.size();
}

void TrayResponder::AcceptLoop() {
  // One thread per connection: the engine may prompt from several workers at once, and one
  // prompt that is never answered must not hold up the others.
  while (auto stream = listener_->Accept(cancel_.read_fd())) {
    // The copy held by the thread keeps the stream alive until Serve returns, although this loop
    // has already moved on to the next connection.
    std::shared_ptr<tidelink::IpcStream> s(std::move(stream));
    connections_.emplace_back([this, s] { Serve(*s); });
  }
}

void TrayResponder::Serve(tidelink::IpcStream& stream) {
  const int cancel = cancel_.read_fd();
  std::uint32_t command = 0;
  std::string body;
  if (stream.ReadFrame(&command, &body, kMaxRequestBytes, tidelink::NoDeadline(), cancel) != tidelink::IoStatus::kOk) {
    return;
  }
  ShownPrompt shown;
  // The request is decoded only when the command matches. Any other frame is still recorded, but
  // it takes no reply from the script.
  shown.decoded = command == kPromptCommand && DecodeFrame(body, &shown.request);
  ScriptedTrayReply reply;
  if (shown.decoded) {
    reply = NextReply(shown.request);
  } else {
    // Not a prompt this tray understands: it says so instead of guessing an answer.
    reply.errorcode = tray::eTIPS_ERROR_DATA_MISMATCH;
  }
  shown.outcome = shown.decoded ? OutcomeOf(reply) : "not a prompt";
  {
    // The prompt is recorded before the reply is sent, so whoever has received the answer already
    // finds the prompt in Prompts().
    std::lock_guard<std::mutex> lock(mu_);
    prompts_.push_back(shown);
  }
  switch (reply.kind) {
    case ScriptedTrayReply::Kind::kNeverAnswer:
      // Keeps the connection open without a word until the other side closes it or Stop signals.
      stream.WaitForClose(tidelink::NoDeadline(), cancel);
      return;
    case ScriptedTrayReply::Kind::kHangUp:
      return;
    case ScriptedTrayReply::Kind::kGarbage:
      // The frame itself is well formed and repeats the received command, so only its content is
      // bad.
      stream.WriteFrame(command, "\xff\xff\xff\xff\x0f", 5, tidelink::NoDeadline(), cancel);
      return;
    case ScriptedTrayReply::Kind::kAnswer:
      break;
  }
  tray::TrayTipRtpProtection_Notify notify;
  notify.set_block(reply.block);
  // Values outside the enums are scripted on purpose. The generated setters take only the
  // enums' values (a debug build asserts), so such a value goes on the wire as the raw varint
  // of its field, exactly as a tray that knows more values would send it.
  if (tray::EnumUserReply_IsValid(reply.userreply)) {
    notify.set_userreply(static_cast<tray::EnumUserReply>(reply.userreply));
  } else {
    notify.mutable_unknown_fields()->AddVarint(kUserReplyField, static_cast<std::uint32_t>(reply.userreply));
  }
  // A negative errorcode leaves the field out of the message altogether.
  if (reply.errorcode >= 0) {
    if (tray::EnumTipsErrorCode_IsValid(reply.errorcode)) {
      notify.set_errorcode(static_cast<tray::EnumTipsErrorCode>(reply.errorcode));
    } else {
      notify.mutable_unknown_fields()->AddVarint(kErrorCodeField, static_cast<std::uint32_t>(reply.errorcode));
    }
  }
  notify.set_closetype(reply.closetype);
  // The partial form is used because a field may be unset on purpose, or present only as an
  // unknown field, and the ordinary serializer checks that required fields are set.
  const std::string bytes = notify.SerializePartialAsString();
  stream.WriteFrame(command, bytes.data(), static_cast<std::uint32_t>(bytes.size()), tidelink::NoDeadline(), cancel);
}

// Queued replies are used up first, even with a user at the terminal. The lock ends before
// AskUser, which may wait for a long time. Holding it would block Script, Prompts and the other
// connections.
ScriptedTrayReply TrayResponder::NextReply(const tray::TrayTipRtpProtection_Invoke& request) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (!script_.empty()) {
      ScriptedTrayReply r = script_.front();
      script_.pop_front();
      return r;
    }
    if (in_fd_ < 0) return default_reply_;
  }
  return AskUser(request);
}

ScriptedTrayReply TrayResponder::AskUser(const tray::TrayTipRtpProtection_Invoke& request) {
  std::lock_guard<std::mutex> lock(user_mu_);
  const std::string tip = EscapeControls(Utf8(request.tipstype()));
  std::fprintf(out_, "\ntray: %s%s\n  %s\n", request.notifyonly() ? "notice" : "prompt",
               tip.empty() ? "" : (" (" + tip + ")").c_str(), EscapeControls(DescribePrompt(request)).c_str());
  if (request.notifyonly()) {
    // A notice tells the user and asks nothing; a blocking notice reports the block.
    std::fflush(out_);
    return ScriptedTrayReply::UserChose(request.defaultaction() != 6, false);
  }
  for (;;) {
    std::fprintf(out_, "  allow or block? [a/b, add r to remember]: ");
    std::fflush(out_);
    std::string line;
    if (!ReadUserLine(&line)) {
      ScriptedTrayReply closed;
      closed.userreply = tray::eUR_USER_CLOSE;
      return closed;
    }
    const std::size_t first = line.find_first_not_of(" \t");
    if (first == std::string::npos) continue;
    const char choice = line[first];
    const bool remember = line.find('r', first + 1) != std::string::npos;
    if (choice == 'a' || choice == 'A') return ScriptedTrayReply::UserChose(true, remember);
    if (choice == 'b' || choice == 'B') return ScriptedTrayReply::UserChose(false, remember);
  }
}

bool TrayResponder::ReadUserLine(std::string* line) {
  line->clear();
  for (;;) {
    // Waits without a time limit on both the user's input and the stop pipe, so a thread waiting
    // at the terminal cannot keep Stop from finishing.
    pollfd fds[2] = {{in_fd_, POLLIN, 0}, {cancel_.read_fd(), POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    // Checked before the input, so a stop wins even when typed text is already waiting.
    if (fds[1].revents) return false;
    char c = 0;
    // Reads a single byte at a time so that nothing beyond the newline is taken. Lines typed ahead
    // stay in the descriptor for the next prompt.
    const ssize_t n = read(in_fd_, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    // At the end of input, text without a newline still counts as a line: "a" is an answer, and
    // the next call then reports that nothing is left.
    if (n <= 0) return !line->empty();
    if (c == '\n') return true;
    line->push_back(c);
  }
}

}  // namespace host
