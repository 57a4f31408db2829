// The tray message schema as the protobuf runtime registers it: file name, message and enum
// order, field numbers and types, defaults, and how unset or unknown values behave.
#include <gtest/gtest.h>

#include <google/protobuf/descriptor.h>

#include <string>
#include <utility>
#include <vector>

#include "proto/orvtrayIpcmsg.pb.h"

namespace {

namespace pb = google::protobuf;
using namespace IPC::OrvTrayMsg;

// The lookup uses the name under which the schema was registered, which has no "proto/" folder in
// front, unlike the include. It gives null when no linked schema has that name.
const pb::FileDescriptor* SchemaFile() {
  return pb::DescriptorPool::generated_pool()->FindFileByName("orvtrayIpcmsg.proto");
}

TEST(TraySchema, RegistersUnderItsFileNameWithMessagesAndEnumsInOrder) {
  const pb::FileDescriptor* file = SchemaFile();
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(file->package(), "IPC.OrvTrayMsg");
  EXPECT_EQ(file->syntax(), pb::FileDescriptor::SYNTAX_PROTO2);
  const std::vector<std::string> messages = {
      "TrayTipGarbageWarning_Invoke",    "TrayTipGarbageWarning_Notify",
      "TrayTipAutoCleanComplete_Invoke", "TrayTipStartupTime_Invoke",
      "TrayTipRtpProtection_Invoke",     "TrayTipRtpProtection_Notify"};
  // The count is asserted before the loop, because the loop uses one index for both the descriptor
  // and the list of names.
  ASSERT_EQ(file->message_type_count(), static_cast<int>(messages.size()));
  for (int i = 0; i < file->message_type_count(); ++i) EXPECT_EQ(file->message_type(i)->name(), messages[i]);
  ASSERT_EQ(file->enum_type_count(), 2);
  EXPECT_EQ(file->enum_type(0)->name(), "EnumUserReply");
  EXPECT_EQ(file->enum_type(1)->name(), "EnumTipsErrorCode");
  // Ties the generated class to the file found by name, so both are known to come from the same
  // registration.
  EXPECT_EQ(TrayTipRtpProtection_Invoke::descriptor()->file(), file);
}

// A field's place in the list gives its number: "monitorid" is 1 and "userchoose" is 23. With the
// count equal and each number from 1 to 23 found, no field can sit outside that range. A new field
// with the next number goes at the end of the list.
TEST(TraySchema, PromptRequestFieldsHaveTheirNumbersAndTypes) {
  const pb::Descriptor* d = TrayTipRtpProtection_Invoke::descriptor();
  const std::vector<std::pair<std::string, bool>> fields = {  // name, is text (bytes)
      {"monitorid", false},       {"notifyonly", false},         {"verifytype", false},
      {"tipstype", true},         {"seclevel", false},           {"defaultaction", false},
      {"groupname", true},        {"localtime", true},           {"datatype", false},
      {"verbstype", false},       {"filepath", true},            {"regpathname", true},
      {"regvaluename", true},     {"regvalue", true},            {"subjectprocpath", true},
      {"subjectprocproperty", false}, {"subjectprocid", false},  {"subjectmodpath", true},
      {"subjectmodproperty", false},  {"objectprocpath", true},  {"objectprocproperty", false},
      {"objectprocprocpid", false},   {"userchoose", false}};
  ASSERT_EQ(d->field_count(), static_cast<int>(fields.size()));
  for (std::size_t i = 0; i < fields.size(); ++i) {
    const pb::FieldDescriptor* f = d->FindFieldByNumber(static_cast<int>(i + 1));
    ASSERT_NE(f, nullptr) << i + 1;
    EXPECT_EQ(f->name(), fields[i].first);
    EXPECT_EQ(f->label(), pb::FieldDescriptor::LABEL_OPTIONAL) << f->name();
    // Bytes and string fields look the same on the wire, so only the descriptor shows which one
    // the schema declares.
    EXPECT_EQ(f->type(), fields[i].second ? pb::FieldDescriptor::TYPE_BYTES : pb::FieldDescriptor::TYPE_UINT32)
        << f->name();
  }
}

// Reading an unset field gives its default while its has_ call stays false. An unset userreply
// therefore reads as eUR_ALLOW, and a caller that needs a real answer must ask has_userreply
// first. An unset errorcode reads as eTIPS_ERROR_NA, which is not the success value.
TEST(TraySchema, ReplyDefaultsAndEnumValues) {
  TrayTipRtpProtection_Notify reply;
  EXPECT_FALSE(reply.has_errorcode());
  EXPECT_EQ(reply.block(), 0u);
  EXPECT_EQ(reply.userreply(), eUR_ALLOW);
  EXPECT_EQ(reply.errorcode(), eTIPS_ERROR_NA);
  EXPECT_EQ(reply.closetype(), 0u);
  // The numbers are written out because they travel on the wire: renumbering an enum would still
  // compile but change what the other side reads. The value counts below include the closing MAX
  // entries and catch an entry added in a gap, such as the one between 7 and 100.
  EXPECT_EQ(eUR_TIMEOUT_CLOSE, 5);
  EXPECT_EQ(eUR_MAX_COUNT, 6);
  EXPECT_EQ(eTIPS_ERROR_IPC_ERR, 7);
  EXPECT_EQ(eTIPS_ERROR_TRAY_RCV, 100);
  EXPECT_EQ(eTIPS_ERROR_TIPSCONFIG_NOTFOUND, 103);
  EXPECT_EQ(eTIPS_ERROR_NO_DISTURB, 108);
  EXPECT_EQ(eTIPS_ERROR_MAX, 109);
  EXPECT_EQ(EnumTipsErrorCode_descriptor()->value_count(), 19);
  EXPECT_EQ(EnumUserReply_descriptor()->value_count(), 7);
}

// The two messages with required fields are never filled by the engine: an unset one still
// serialises (as nothing) and parses back, and the required label stays what it is.
TEST(TraySchema, UnsetRequiredFieldsDoNotStopPartialSerialisation) {
  TrayTipGarbageWarning_Invoke garbage;
  TrayTipStartupTime_Invoke startup;
  EXPECT_FALSE(garbage.IsInitialized());
  std::string bytes;
  ASSERT_TRUE(garbage.SerializePartialToString(&bytes));
  EXPECT_TRUE(bytes.empty());
  // Serialising replaces what `bytes` held. The Partial calls skip the check for required fields,
  // which the plain calls make.
  ASSERT_TRUE(startup.SerializePartialToString(&bytes));
  EXPECT_TRUE(startup.ParsePartialFromString(bytes));
  EXPECT_EQ(TrayTipGarbageWarning_Invoke::descriptor()->FindFieldByName("fileSize")->label(),
            pb::FieldDescriptor::LABEL_REQUIRED);

  startup.set_startuptime(-3);
  // The explicit length keeps the trailing NUL, which a plain literal would lose; region must
  // carry it through unchanged.
  startup.set_region(std::string("\x01\x00", 2));
  // Here the plain calls are used: ParseFromString fails while a required field is missing, so its
  // success shows that startuptime and region are all that the message requires.
  ASSERT_TRUE(startup.SerializeToString(&bytes));
  TrayTipStartupTime_Invoke back;
  ASSERT_TRUE(back.ParseFromString(bytes));
  EXPECT_EQ(back.startuptime(), -3);
  EXPECT_EQ(back.region(), std::string("\x01\x00", 2));
}

// A key byte is the field number times 8 plus the wire type, which is 0 for a varint: 0x10 is
// field 2 and 0x18 is field 3. The value 9 lies outside EnumUserReply, and a proto2 parser accepts
// the message but does not set the field.
TEST(TraySchema, EnumValueOutsideItsEnumGoesToUnknownFields) {
  // Field 2 (userreply) varint 9 and field 3 (errorcode) varint 1.
  const std::string wire("\x10\x09\x18\x01", 4);
  TrayTipRtpProtection_Notify reply;
  ASSERT_TRUE(reply.ParseFromString(wire));
  EXPECT_FALSE(reply.has_userreply());
  EXPECT_EQ(reply.errorcode(), eTIPS_ERROR_SUCCESS);
  // Exactly one unknown field: the value 9 is kept rather than dropped, and errorcode after it was
  // still parsed normally.
  EXPECT_EQ(reply.GetReflection()->GetUnknownFields(reply).field_count(), 1);
}

}  // namespace
