// The host's tray: it decodes the engine's prompt frames with the generated classes, answers
// from its script in order, parses scripted replies, and asks a user on a terminal.
#include "host/tray_responder.h"

#include <gtest/gtest.h>

#include <google/protobuf/unknown_field_set.h>
#include <nlohmann/json.hpp>
#include <unistd.h>

#include "engine/tray_protocol.h"
#include "platform/libs/tidelink/sync_ipc_client.h"
#include "platform/libs/tidelink/tray_settings.h"
#include "platform/win/machine.h"

namespace {

namespace tray = IPC::OrvTrayMsg;

// Runs a real TrayResponder on a scoped machine and sends it prompts through the engine's own
// client, so both ends of the exchange are exercised together. A test queues replies with Script,
// calls Start, and blocks in Ask until a reply or a failure comes back. It then compares what the
// engine received with what the responder recorded in Prompts and ScriptLeft. The parser and
// text-decoding tests at namespace level need neither a machine nor a running responder.
class TrayResponderTest : public ::testing::Test {
 protected:
  // Reads the current settings and changes only the timeout, so the machine's other tray settings
  // stay as they were. The machine is a member, so each test starts with its own.
  void SetUp() override {
    tidelink::TraySettings s = tidelink::GetTraySettings(*machine_);
    s.timeout_ms = 5000;
    tidelink::SetTraySettings(*machine_, s);
  }
  // The result of SendTrayRequest is not needed here: a failed exchange shows in the reply itself,
  // as eTIPS_ERROR_IPC_ERR after a hang-up.
  tray::TrayTipRtpProtection_Notify Ask(const tray::TrayTipRtpProtection_Invoke& request) {
    tray::TrayTipRtpProtection_Notify reply;
    SendTrayRequest(request, &reply);
    return reply;
  }
  // Only the program path varies. The other values are fixed because tests compare them as text:
  // process id 321, verb type 1, the wscript.exe target and the group name all appear in the
  // expected DescribePrompt line.
  static tray::TrayTipRtpProtection_Invoke Prompt(const char16_t* program) {
    tray::TrayTipRtpProtection_Invoke r;
    r.set_monitorid(12);
    r.set_datatype(0);
    r.set_verbstype(1);
    r.set_subjectprocpath(PromptTextBytes(program));
    r.set_subjectprocid(321);
    r.set_objectprocpath(PromptTextBytes(u"C:\\Windows\\System32\\wscript.exe"));
    r.set_groupname(PromptTextBytes(u"ScriptHost"));
    return r;
  }
  win::ScopedMachine machine_;
};

// Two scripted replies meet three prompts, so the third falls through to the default reply, which
// is to hang up. UserChose(false, false) must arrive as block 1 with eUR_BLOCK, and
// UserChose(true, true) as block 0 with eUR_ALLOW_ALWAYS.
TEST_F(TrayResponderTest, AnswersFromTheScriptInOrderThenHangsUp) {
  host::TrayResponder responder(*machine_);
  responder.Script(host::ScriptedTrayReply::UserChose(false, false));
  responder.Script(host::ScriptedTrayReply::UserChose(true, true));
  std::string error;
  ASSERT_TRUE(responder.Start(&error)) << error;

  tray::TrayTipRtpProtection_Notify first = Ask(Prompt(u"C:\\Office\\winword.exe"));
  EXPECT_EQ(first.errorcode(), tray::eTIPS_ERROR_SUCCESS);
  EXPECT_EQ(first.block(), 1u);
  EXPECT_EQ(first.userreply(), tray::eUR_BLOCK);
  tray::TrayTipRtpProtection_Notify second = Ask(Prompt(u"C:\\b.exe"));
  EXPECT_EQ(second.block(), 0u);
  EXPECT_EQ(second.userreply(), tray::eUR_ALLOW_ALWAYS);
  EXPECT_EQ(responder.ScriptLeft(), 0u);
  EXPECT_EQ(Ask(Prompt(u"C:\\c.exe")).errorcode(), tray::eTIPS_ERROR_IPC_ERR);

  // A prompt is recorded even when it gets no reply, hence three entries for two scripted answers.
  const auto prompts = responder.Prompts();
  ASSERT_EQ(prompts.size(), 3u);
  EXPECT_TRUE(prompts[0].decoded);
  EXPECT_EQ(host::DecodePromptText(prompts[0].request.subjectprocpath()), u"C:\\Office\\winword.exe");
  EXPECT_EQ(prompts[0].outcome, "block");
  EXPECT_EQ(prompts[1].outcome, "allow always");
  EXPECT_EQ(prompts[2].outcome, "hung up");
  EXPECT_EQ(host::DescribePrompt(prompts[0].request),
            "C:\\Office\\winword.exe (pid 321) -> C:\\Windows\\System32\\wscript.exe, process operation 1 [ScriptHost]");
}

TEST_F(TrayResponderTest, FrameThatIsNoPromptIsAnsweredWithADataMismatch) {
  host::TrayResponder responder(*machine_);
  responder.Script(host::ScriptedTrayReply::UserChose(true, false));
  std::string error;
  ASSERT_TRUE(responder.Start(&error)) << error;
  const std::uint8_t not_a_prompt[] = {0x01, 0x02, 0x03, 0x04, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0};
  CSyncIpcClient client;
  tray::TrayTipRtpProtection_Notify reply;
  // The send succeeds because a well-formed reply came back; the refusal is carried in the reply's
  // errorcode.
  ASSERT_TRUE(client.sendsync(4, not_a_prompt, sizeof(not_a_prompt), &reply));
  EXPECT_EQ(reply.errorcode(), tray::eTIPS_ERROR_DATA_MISMATCH);
  EXPECT_EQ(responder.ScriptLeft(), 1u);  // the script is kept for real prompts
  ASSERT_EQ(responder.Prompts().size(), 1u);
  EXPECT_FALSE(responder.Prompts()[0].decoded);
}

// A scenario may script reply values that the enums do not hold: they reach the engine as the
// tray sent them, where protobuf keeps them as unknown fields and leaves the fields unset.
TEST_F(TrayResponderTest, ScriptedValuesOutsideTheEnumsGoOnTheWireAsGiven) {
  host::TrayResponder responder(*machine_);
  std::string error;
  host::ScriptedTrayReply odd_reply;
  ASSERT_TRUE(host::ParseScriptedTrayReply(nlohmann::json::parse(R"({"block": 1, "userreply": 9, "errorcode": 1})"),
                                           &odd_reply, &error));
  // Fields left out of the JSON keep the struct's defaults, so this reply still says block 0 and
  // allow beside error code 50.
  host::ScriptedTrayReply odd_code;
  ASSERT_TRUE(host::ParseScriptedTrayReply(nlohmann::json::parse(R"({"errorcode": 50})"), &odd_code, &error));
  responder.Script(odd_reply);
  responder.Script(odd_code);
  ASSERT_TRUE(responder.Start(&error)) << error;

  const tray::TrayTipRtpProtection_Notify first = Ask(Prompt(u"C:\\a.exe"));
  EXPECT_EQ(first.errorcode(), tray::eTIPS_ERROR_SUCCESS);
  EXPECT_EQ(first.block(), 1u);
  EXPECT_FALSE(first.has_userreply());
  // A count of 1 shows that only userreply fell out of the typed fields; its value 9 survives as a
  // varint.
  ASSERT_EQ(first.GetReflection()->GetUnknownFields(first).field_count(), 1);
  EXPECT_EQ(first.GetReflection()->GetUnknownFields(first).field(0).varint(), 9u);
  // An error code the engine cannot read is no error code: the send makes it an IPC error.
  EXPECT_EQ(Ask(Prompt(u"C:\\b.exe")).errorcode(), tray::eTIPS_ERROR_IPC_ERR);
  // The outcome text comes from the scripted number, so it says 50 although the engine saw an IPC
  // error.
  EXPECT_EQ(responder.Prompts().at(1).outcome, "error 50");
}

TEST_F(TrayResponderTest, StopEndsAPromptThatIsNeverAnswered) {
  tidelink::TraySettings s = tidelink::GetTraySettings(*machine_);
  // Raised well above the fixture's 5000 so that the wait is ended by Stop and not by the client's
  // own timeout.
  s.timeout_ms = 60000;
  tidelink::SetTraySettings(*machine_, s);
  host::TrayResponder responder(*machine_);
  host::ScriptedTrayReply silent;
  silent.kind = host::ScriptedTrayReply::Kind::kNeverAnswer;
  responder.Script(silent);
  std::string error;
  ASSERT_TRUE(responder.Start(&error)) << error;
  // Ask blocks until the connection closes, so it needs its own thread. The loop below waits until
  // the prompt is recorded, which makes Stop meet a request in progress and not one that has yet
  // to arrive.
  std::thread asking([&] { EXPECT_EQ(Ask(Prompt(u"C:\\a.exe")).errorcode(), tray::eTIPS_ERROR_IPC_ERR); });
  while (responder.Prompts().empty()) std::this_thread::yield();
  responder.Stop();  // the tray goes away: the waiting client sees the connection close
  asking.join();
}

TEST(ParseScriptedTrayReply, ScenarioForms) {
  struct Case {
    const char* json;
    bool ok;
    host::ScriptedTrayReply::Kind kind;
    std::uint32_t block;
    int userreply;
    int errorcode;
  };
  using K = host::ScriptedTrayReply::Kind;
  // Columns after the JSON are the parse result, kind, block, userreply and errorcode, where 1 is
  // the success code. For example, "block" with "remember" gives block 1 and eUR_BLOCK_ALWAYS. An
  // errorcode of -1 is refused in JSON even though the struct uses it for "unset", and
  // "never_answer": false is refused too.
  const Case cases[] = {
      {R"({"answer": "allow"})", true, K::kAnswer, 0, tray::eUR_ALLOW, 1},
      {R"({"answer": "block", "remember": true})", true, K::kAnswer, 1, tray::eUR_BLOCK_ALWAYS, 1},
      {R"({"answer": "allow", "remember": true})", true, K::kAnswer, 0, tray::eUR_ALLOW_ALWAYS, 1},
      {R"({"never_answer": true})", true, K::kNeverAnswer, 0, 0, 1},
      {R"({"garbage": true})", true, K::kGarbage, 0, 0, 1},
      {R"({"hang_up": true})", true, K::kHangUp, 0, 0, 1},
      {R"({"errorcode": 108})", true, K::kAnswer, 0, tray::eUR_ALLOW, 108},
      {R"({"block": 1, "userreply": 9, "errorcode": 1, "closetype": 2})", true, K::kAnswer, 1, 9, 1},
      {R"({"answer": "maybe"})", false, K::kAnswer, 0, 0, 0},
      {R"({"answer": "allow", "remember": "yes"})", false, K::kAnswer, 0, 0, 0},
      {R"({"never_answer": false})", false, K::kAnswer, 0, 0, 0},
      {R"({"errorcode": -1})", false, K::kAnswer, 0, 0, 0},
      {R"({})", false, K::kAnswer, 0, 0, 0},
      {R"([1, 2])", false, K::kAnswer, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    host::ScriptedTrayReply r;
    std::string error;
    EXPECT_EQ(host::ParseScriptedTrayReply(nlohmann::json::parse(c.json), &r, &error), c.ok);
    // A refused step must explain itself; its remaining columns are fillers and are not compared.
    if (!c.ok) {
      EXPECT_FALSE(error.empty());
      continue;
    }
    EXPECT_EQ(r.kind, c.kind);
    // The reply fields carry meaning only for kAnswer, so the zeros in the other rows are not
    // checked.
    if (c.kind != K::kAnswer) continue;
    EXPECT_EQ(r.block, c.block);
    EXPECT_EQ(r.userreply, c.userreply);
    EXPECT_EQ(r.errorcode, c.errorcode);
  }
}

TEST(DecodePromptText, StopsAtTheNulAndDropsAnOddByte) {
  // The length is passed explicitly because the literal contains NULs. Eight bytes make the units
  // a, b, NUL, c, and the cut at the NUL leaves "ab". Three bytes make one unit and a stray byte,
  // giving "a" without any terminator.
  EXPECT_EQ(host::DecodePromptText(std::string("a\0b\0\0\0c\0", 8)), u"ab");
  EXPECT_EQ(host::DecodePromptText(std::string("a\0b", 3)), u"a");
  EXPECT_EQ(host::DecodePromptText(""), u"");
}

// The user at a terminal (a pipe here): the prompt is shown, a blank or unknown line asks
// again, "b r" blocks and remembers.
TEST_F(TrayResponderTest, InteractiveTrayShowsThePromptAndReadsTheChoice) {
  int input[2];
  ASSERT_EQ(pipe(input), 0);
  std::FILE* shown = std::tmpfile();
  ASSERT_NE(shown, nullptr);
  host::TrayResponder responder(*machine_);
  // Nothing is scripted, so the very first prompt goes to the user.
  responder.SetInteractive(input[0], shown);
  std::string error;
  ASSERT_TRUE(responder.Start(&error)) << error;
  const std::string typed = "\nmaybe\nb r\n";
  // All three lines are in the pipe before the prompt is sent, so the responder has to take them
  // one by one: the empty line and "maybe" are passed over, and "b r" decides.
  ASSERT_EQ(write(input[1], typed.data(), typed.size()), static_cast<ssize_t>(typed.size()));

  const tray::TrayTipRtpProtection_Notify reply = Ask(Prompt(u"C:\\Office\\excel.exe"));
  EXPECT_EQ(reply.errorcode(), tray::eTIPS_ERROR_SUCCESS);
  EXPECT_EQ(reply.block(), 1u);
  EXPECT_EQ(reply.userreply(), tray::eUR_BLOCK_ALWAYS);
  // Stop joins the responder's threads, so from here on the test alone uses `shown` and the pipe,
  // and may rewind and close them.
  responder.Stop();

  std::rewind(shown);
  std::string text;
  char buffer[512];
  while (std::fgets(buffer, sizeof(buffer), shown)) text += buffer;
  std::fclose(shown);
  close(input[0]);
  close(input[1]);
  EXPECT_NE(text.find("C:\\Office\\excel.exe (pid 321) -> C:\\Windows\\System32\\wscript.exe"), std::string::npos)
      << text;
  EXPECT_EQ(responder.Prompts().at(0).outcome, "block always");
}

}  // namespace
