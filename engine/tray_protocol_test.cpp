// The prompt request as the tray receives it: each event kind's fields and texts, read back by
// parsing the frame with the generated classes; the frame layout; the send's error codes.
#include "engine/tray_protocol.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "engine/hips_event.h"
#include "engine/match_context.h"
#include "engine/object_info.h"
#include "foundation/codec/driver_events.h"
#include "host/tray_responder.h"
#include "platform/libs/tidelink/tray_settings.h"
#include "platform/win/machine.h"

namespace {

namespace tray = IPC::OrvTrayMsg;
using tray::TrayTipRtpProtection_Invoke;

// The request inside a frame, parsed by the protobuf runtime.
TrayTipRtpProtection_Invoke ParseFrame(const std::vector<std::uint8_t>& frame) {
  TrayTipRtpProtection_Invoke request;
  EXPECT_GE(frame.size(), 4u);
  // A frame with a body has 4 bytes before it and 4 after, so it is longer than 8 and the body is
  // size - 8 bytes long. The 4-byte frame of an empty request skips the parse and yields a default
  // request.
  if (frame.size() > 8) { EXPECT_TRUE(request.ParseFromArray(frame.data() + 4, static_cast<int>(frame.size() - 8))); }
  return request;
}

// What the tray sees of a request.
TrayTipRtpProtection_Invoke RoundTrip(const TrayTipRtpProtection_Invoke& request) { return ParseFrame(TrayIpcFrame(request)); }

// Expected texts are built with the same function that the engine uses, so comparisons against
// them show which text went into which field. The byte layout itself is pinned by the
// PromptTextBytes test, which spells the bytes out.
std::string Text(const char16_t* s) { return PromptTextBytes(s); }

// Copies the text without its terminator. The records used here are value-initialised, so the
// units after the text are already zero; the text has to be shorter than N.
template <std::size_t N>
void Put(char16_t (&field)[N], const char16_t* text) {
  std::char_traits<char16_t>::copy(field, text, std::char_traits<char16_t>::length(text));
}

TEST(TrayIpcFrame, EmptyRequestIsTheTagAlone) {
  const std::vector<std::uint8_t> frame = TrayIpcFrame(TrayTipRtpProtection_Invoke());
  // 2001 is 0x07D1, so the little-endian bytes are D1 07 00 00. No trailing zeros follow when
  // there is no body.
  EXPECT_EQ(frame, (std::vector<std::uint8_t>{0xD1, 0x07, 0x00, 0x00}));
}

TEST(TrayIpcFrame, TagThenSerialisedRequestThenFourZeroBytes) {
  TrayTipRtpProtection_Invoke request;
  request.set_monitorid(300);
  request.set_groupname(Text(u"G"));
  // The body is compared with protobuf's own serialisation, so the test holds without knowing
  // field numbers or encodings.
  const std::string body = request.SerializeAsString();
  const std::vector<std::uint8_t> frame = TrayIpcFrame(request);
  ASSERT_EQ(frame.size(), 4 + body.size() + 4);
  EXPECT_EQ(frame[0], 0xD1);
  EXPECT_EQ(frame[1], 0x07);
  EXPECT_EQ(frame[2], 0x00);
  EXPECT_EQ(frame[3], 0x00);
  EXPECT_EQ(std::string(frame.begin() + 4, frame.begin() + 4 + static_cast<std::ptrdiff_t>(body.size())), body);
  EXPECT_EQ(std::vector<std::uint8_t>(frame.end() - 4, frame.end()), std::vector<std::uint8_t>(4, 0));
}

TEST(PromptTextBytes, Utf16LittleEndianWithOneNulUnit) {
  EXPECT_EQ(PromptTextBytes(u""), std::string("\0\0", 2));
  // The explicit lengths are needed because the expected strings contain NUL bytes, at which a
  // plain literal would be cut. Three characters of 2 bytes and the NUL unit make 8.
  EXPECT_EQ(PromptTextBytes(u"A\u00e9\u4e2d"), std::string("A\0\xe9\0\x2d\x4e\0\0", 8));
}

TEST(FillPromptHeader, SetsTheFirstEightFieldsEmptyTextsIncluded) {
  PromptHeaderValues values;
  values.verifytype = 2;
  values.tips_type = u"ProcessCreate";
  values.seclevel = 3;
  values.defaultaction = 1;
  // Left empty on purpose, to show that an empty text is sent as a present field of two zero
  // bytes.
  values.group_name = u"";
  values.local_time = u"2024-3-5 9:7:3:45";
  TrayTipRtpProtection_Invoke request;
  EXPECT_EQ(FillPromptHeader(values, 1201, 1, &request), 1);
  const TrayTipRtpProtection_Invoke back = RoundTrip(request);
  EXPECT_EQ(back.monitorid(), 1201u);
  EXPECT_EQ(back.notifyonly(), 1u);
  EXPECT_EQ(back.verifytype(), 2u);
  EXPECT_EQ(back.tipstype(), Text(u"ProcessCreate"));
  EXPECT_EQ(back.seclevel(), 3u);
  EXPECT_EQ(back.defaultaction(), 1u);
  // Presence is checked apart from the content, since reading an absent field would merely return
  // its default.
  ASSERT_TRUE(back.has_groupname());
  EXPECT_EQ(back.groupname(), std::string("\0\0", 2));
  EXPECT_EQ(back.localtime(), Text(u"2024-3-5 9:7:3:45"));
  // The event type belongs to FillPromptEventFields; filling the header must leave it unset.
  EXPECT_FALSE(back.has_datatype());
}

TEST(FillPromptEventFields, EachEventKindSendsItsOwnFields) {
  DriverEventType0 process{};
  process.operation = 3;
  DriverEventType2 registry{};
  registry.operation = 7;
  Put(registry.key_path, u"HKLM\\Software\\Run");
  // Value name and data left empty: still sent, as one NUL each.
  DriverEventType3 rename{};
  rename.operation = 5;
  Put(rename.second_path, u"C:\\new.txt");
  DriverEventType3 write{};
  write.operation = 2;
  // The path is filled in although operation 2 must not send it. With an empty one, the test could
  // not tell a withheld path from one that was never there.
  Put(write.second_path, u"C:\\ignored.txt");
  DriverEventType5 access{};
  access.operation = 9;

  struct Case {
    const char* name;
    std::int32_t type;
    void* record;
    bool has_verbs;
    std::uint32_t verbs;
    bool registry_texts;
    const char16_t* filepath;  // null: not sent
  };
  // The last two rows reach the same result in different ways: the kernel kind has a record but no
  // case of its own in the switch, while the other has a known type but no record. Both send the
  // type alone.
  const Case cases[] = {
      {"process", kEventProcess, &process, true, 3, false, nullptr},
      {"registry", kEventRegistry, &registry, true, 7, true, nullptr},
      {"file rename", kEventFile, &rename, true, 5, false, u"C:\\new.txt"},
      {"file write", kEventFile, &write, true, 2, false, nullptr},
      {"process access", kEventProcessAccess, &access, true, 9, false, nullptr},
      {"kernel kind 1", kEventKernelKind1, &process, false, 0, false, nullptr},
      {"no record", kEventFile, nullptr, false, 0, false, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HipsEvent event;
    event.type = c.type;
    event.record = c.record;
    // A fresh request for each case keeps fields set by an earlier event from satisfying the
    // presence checks.
    TrayTipRtpProtection_Invoke request;
    EXPECT_EQ(FillPromptEventFields(event, &request), 0);
    const TrayTipRtpProtection_Invoke back = RoundTrip(request);
    EXPECT_EQ(back.datatype(), static_cast<std::uint32_t>(c.type));
    EXPECT_EQ(back.has_verbstype(), c.has_verbs);
    if (c.has_verbs) { EXPECT_EQ(back.verbstype(), c.verbs); }
    EXPECT_EQ(back.has_regpathname(), c.registry_texts);
    EXPECT_EQ(back.has_regvaluename(), c.registry_texts);
    EXPECT_EQ(back.has_regvalue(), c.registry_texts);
    if (c.registry_texts) {
      EXPECT_EQ(back.regpathname(), Text(u"HKLM\\Software\\Run"));
      // The zeroed record has no value name or data, yet both must arrive as one NUL unit.
      EXPECT_EQ(back.regvaluename(), std::string("\0\0", 2));
      EXPECT_EQ(back.regvalue(), std::string("\0\0", 2));
    }
    EXPECT_EQ(back.has_filepath(), c.filepath != nullptr);
    if (c.filepath) { EXPECT_EQ(back.filepath(), Text(c.filepath)); }
  }
}

TEST(FillPromptEventFields, UnterminatedRegistryValueDataStaysInItsField) {
  DriverEventType2 registry{};
  // Every unit is filled, so there is no terminator to stop at. The expected text is exactly
  // kDriverTextUnits long: one unit more would mean a read past the field, one less a lost
  // character.
  std::fill(std::begin(registry.value_data), std::end(registry.value_data), u'x');
  HipsEvent event;
  event.type = kEventRegistry;
  event.record = &registry;
  TrayTipRtpProtection_Invoke request;
  FillPromptEventFields(event, &request);
  EXPECT_EQ(request.regvalue(), PromptTextBytes(std::u16string(kDriverTextUnits, u'x')));
}

// An event's object set, destroyed with its records.
struct Objects {
  Objects() : set(new EventObjectSet()) {}
  ~Objects() {
    // Runs in the destructor body, while the set still exists; the unique_ptr member releases the
    // set itself only afterwards.
    ClearEventObjects(set.get());
  }
  ObjectInfo* Object(const char16_t* path, std::int32_t kind) {
    // Slot 0 is the object and slot 1 the subject, the places FillPromptProcessFields reads. Each
    // helper is meant to be called once per set, because a second call would overwrite the pointer
    // to the first record.
    set->objects[0] = new ObjectInfo(kRoleObject, path, -1);
    set->objects[0]->file_kind = kind;
    return set->objects[0];
  }
  ObjectInfo* Subject(const char16_t* path, std::int32_t kind, std::int32_t pid) {
    set->objects[1] = new ObjectInfo(kRoleSubject, path, pid);
    set->objects[1]->file_kind = kind;
    return set->objects[1];
  }
  // Appends a chain record to the subject; `marked` gives it the ancestor mark.
  void Ancestor(const char16_t* path, std::int32_t kind, bool marked) {
    // Needs a Subject call first, since the chain hangs from slot 1. A failed ASSERT leaves only
    // this helper, not the calling test.
    ASSERT_EQ(set->objects[1]->AddAncestor(path, marked ? object_flags::kAncestorMark : 0), 0);
    // AddAncestor is given no file kind, so the walk goes to the end of the chain, where the new
    // record sits, to set it there.
    ObjectInfo* r = set->objects[1];
    while (r->parent) r = r->parent;
    r->file_kind = kind;
  }
  std::unique_ptr<EventObjectSet> set;
};

TEST(FillPromptProcessFields, ObjectAndSubject) {
  Objects o;
  o.Object(u"C:\\Windows\\System32\\wscript.exe", 0);
  o.Subject(u"C:\\Office\\winword.exe", 2, 1234);
  TrayTipRtpProtection_Invoke request;
  EXPECT_EQ(FillPromptProcessFields(&request, o.set.get()), 1);
  const TrayTipRtpProtection_Invoke back = RoundTrip(request);
  EXPECT_EQ(back.objectprocpath(), Text(u"C:\\Windows\\System32\\wscript.exe"));
  // Kind 0 is a real value here and must be sent as a present field, so presence and value are
  // both checked.
  EXPECT_TRUE(back.has_objectprocproperty());
  EXPECT_EQ(back.objectprocproperty(), 0u);
  EXPECT_EQ(back.subjectprocpath(), Text(u"C:\\Office\\winword.exe"));
  EXPECT_EQ(back.subjectprocproperty(), 2u);
  EXPECT_EQ(back.subjectprocid(), 1234u);
  EXPECT_FALSE(back.has_subjectmodpath());
  // FillPromptProcessFields sends a process id for the subject only.
  EXPECT_FALSE(back.has_objectprocprocpid());
}

TEST(FillPromptProcessFields, MarkedAncestorIsNamedOnlyForASignedSubjectAndAnUnsignedAncestor) {
  struct Case {
    const char* name;
    std::int32_t subject_kind;
    std::int32_t ancestor_kind;
    bool expect_ancestor;
  };
  // The first two rows cover both signed kinds and two different unsigned ancestor kinds. Each of
  // the others breaks one half of the condition: row three has an unsigned subject, row four a
  // signed ancestor.
  const Case cases[] = {
      {"signed subject, unsigned ancestor", 1, 0, true},
      {"subject of kind 5, unsigned ancestor", 5, 3, true},
      {"unsigned subject", 0, 0, false},
      {"signed ancestor", 1, 5, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Objects o;
    o.Subject(u"C:\\Windows\\System32\\cmd.exe", c.subject_kind, 50);
    // An unmarked chain record comes first: the walk passes it for the marked one.
    o.Ancestor(u"C:\\unmarked.exe", 0, false);
    // Added second, so it is further from the subject than the unmarked record. Finding it shows
    // that the walk goes by the mark and not by nearness alone.
    o.Ancestor(u"C:\\Users\\me\\dropper.exe", c.ancestor_kind, true);
    TrayTipRtpProtection_Invoke request;
    FillPromptProcessFields(&request, o.set.get());
    const TrayTipRtpProtection_Invoke back = RoundTrip(request);
    // No object was placed in the set, so its path has to be absent while the subject's fields are
    // still filled.
    EXPECT_FALSE(back.has_objectprocpath());
    EXPECT_EQ(back.has_subjectmodpath(), c.expect_ancestor);
    EXPECT_EQ(back.has_subjectmodproperty(), c.expect_ancestor);
    if (c.expect_ancestor) {
      EXPECT_EQ(back.subjectmodpath(), Text(u"C:\\Users\\me\\dropper.exe"));
      EXPECT_EQ(back.subjectmodproperty(), static_cast<std::uint32_t>(c.ancestor_kind));
    }
  }
}

TEST(FillPromptProcessFields, SignedSubjectWithoutMarkedAncestorNamesNone) {
  Objects o;
  o.Subject(u"C:\\a.exe", 1, 7);
  // The ancestor is unsigned and the subject signed, so the missing mark is the only reason for
  // naming none.
  o.Ancestor(u"C:\\b.exe", 0, false);
  TrayTipRtpProtection_Invoke request;
  FillPromptProcessFields(&request, o.set.get());
  EXPECT_FALSE(request.has_subjectmodpath());
  EXPECT_FALSE(request.has_subjectmodproperty());
}

TEST(FormatPromptLocalTime, NoLeadingZeros) {
  win::SYSTEMTIME t{};
  t.wYear = 2024;
  t.wMonth = 3;
  t.wDay = 5;
  t.wHour = 9;
  t.wMinute = 7;
  t.wSecond = 3;
  // Zero padding would show in every part but the year: the month as 03, the milliseconds as 045.
  t.wMilliseconds = 45;
  EXPECT_EQ(FormatPromptLocalTime(t), u"2024-3-5 9:7:3:45");
}

class SendTrayRequestTest : public ::testing::Test {
 protected:
  void SetUp() override { SetTimeout(5000); }
  // Long enough for any answer on a loaded machine; short only where the tray stays silent.
  void SetTimeout(std::uint32_t ms) {
    // Reads the current settings and writes them back, so that only the time-out changes.
    tidelink::TraySettings s = tidelink::GetTraySettings(*machine_);
    s.timeout_ms = ms;
    tidelink::SetTraySettings(*machine_, s);
  }
  win::ScopedMachine machine_;
};

// No responder is started on this machine, so the send has nobody to answer it. The call still
// returns 1, and the failure shows only in the reply's error code.
TEST_F(SendTrayRequestTest, NoTrayReadsAsIpcError) {
  TrayTipRtpProtection_Invoke request;
  request.set_monitorid(1);
  tray::TrayTipRtpProtection_Notify reply;
  EXPECT_EQ(SendTrayRequest(request, &reply), 1);
  EXPECT_EQ(reply.errorcode(), tray::eTIPS_ERROR_IPC_ERR);
}

TEST_F(SendTrayRequestTest, ReplyErrorCodesAsTheTrayGaveThem) {
  struct Case {
    const char* name;
    host::ScriptedTrayReply reply;
    int expected_error;
  };
  // A choice to block that is to be remembered; the success branch below expects it back as block
  // 1 and eUR_BLOCK_ALWAYS.
  host::ScriptedTrayReply success = host::ScriptedTrayReply::UserChose(false, true);
  host::ScriptedTrayReply without_code;
  without_code.errorcode = -1;
  host::ScriptedTrayReply no_disturb;
  no_disturb.errorcode = tray::eTIPS_ERROR_NO_DISTURB;
  host::ScriptedTrayReply garbage;
  garbage.kind = host::ScriptedTrayReply::Kind::kGarbage;
  host::ScriptedTrayReply silent;
  silent.kind = host::ScriptedTrayReply::Kind::kNeverAnswer;
  const Case cases[] = {
      {"success", success, tray::eTIPS_ERROR_SUCCESS},
      {"no error code", without_code, tray::eTIPS_ERROR_IPC_ERR},
      {"no disturb", no_disturb, tray::eTIPS_ERROR_NO_DISTURB},
      {"garbage", garbage, tray::eTIPS_ERROR_IPC_ERR},
      {"never answers", silent, tray::eTIPS_ERROR_IPC_ERR},
  };
  host::TrayResponder responder(*machine_);
  std::string error;
  ASSERT_TRUE(responder.Start(&error)) << error;
  // All replies are queued before the first send, in the order of the cases, so that each request
  // meets the reply of its own row. Reordering one loop alone would pair them wrongly.
  for (const Case& c : cases) responder.Script(c.reply);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The silent case has to wait out the whole time-out, so it gets 200 ms; the others return as
    // soon as the answer is there.
    SetTimeout(c.reply.kind == host::ScriptedTrayReply::Kind::kNeverAnswer ? 200 : 5000);
    TrayTipRtpProtection_Invoke request;
    request.set_monitorid(9);
    // A new reply for each case, so that no error code is carried over from the one before.
    tray::TrayTipRtpProtection_Notify reply;
    EXPECT_EQ(SendTrayRequest(request, &reply), 1);
    EXPECT_EQ(reply.errorcode(), c.expected_error);
    if (c.expected_error == tray::eTIPS_ERROR_SUCCESS) {
      EXPECT_EQ(reply.block(), 1u);
      EXPECT_EQ(reply.userreply(), tray::eUR_BLOCK_ALWAYS);
    }
  }
  const auto prompts = responder.Prompts();
  // All five requests reached the tray, the garbage and silent cases included: there the error
  // comes from the answer, not from the sending.
  ASSERT_EQ(prompts.size(), 5u);
  for (const auto& p : prompts) {
    EXPECT_TRUE(p.decoded);
    EXPECT_EQ(p.request.monitorid(), 9u);
  }
}

}  // namespace
