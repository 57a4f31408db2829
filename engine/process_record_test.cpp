// The process record's four items, and what a process's end does: its record is built from the
// path kept for it, and the report queue forgets the report it remembers for the id.
#include "engine/process_record.h"

#include <gtest/gtest.h>

#include <string>

#include "engine/object_info.h"
#include "foundation/codec/data_pack.h"
#include "platform/win/machine.h"
#include "scan/asyn_report_mgr.h"
#include "scan/cache_manger.h"
#include "scan/file_attr_record.h"

namespace {

std::string Hex(const std::uint8_t* bytes, std::size_t size) {
  static const char digits[] = "0123456789ABCDEF";
  std::string out;
  for (std::size_t i = 0; i < size; ++i) {
    out += digits[bytes[i] >> 4];
    out += digits[bytes[i] & 15];
  }
  return out;
}

TEST(ProcessRecordTest, FourItemsInNetworkOrderWithThePathInUtf8) {
  win::ScopedMachine machine;
  ObjectInfo record(1, u"C:\\Caf\u00e9\\a.exe", 0x1234);
  record.file_kind = 5;
  CDataPackHelper list;
  ASSERT_EQ(PackProcessRecord(&record, 1, &list), 1);
  // 7001 key, 7002 path ("C:\Café\a.exe", é in two bytes), 7003 value, 7004 file kind.
  EXPECT_EQ(Hex(list.data(), list.size()),
            "1B59000400001234"
            "1B5A000E" "433A5C436166C3A95C612E657865"
            "1B5B000400000001"
            "1B5C000400000005");
  // A record made for no process carries the key -1; an empty path is an empty item.
  ObjectInfo none(1, u"", -1);
  CDataPackHelper other;
  ASSERT_EQ(PackProcessRecord(&none, 0, &other), 1);
  EXPECT_EQ(Hex(other.data(), other.size()), "1B590004FFFFFFFF1B5A00001B5B0004000000001B5C000400000000");
  EXPECT_EQ(PackProcessRecord(nullptr, 0, &other), 0);
  EXPECT_EQ(PackProcessRecord(&none, 0, nullptr), 0);
}

TEST(ProcessRecordTest, AnEndedProcessIsForgottenSoAReusedIdIsReportedAnew) {
  win::ScopedMachine machine;
  CAsynReportMgr* queue = CAsynReportMgr::Instance();
  queue->Start();
  std::u16string path = u"C:\\Apps\\app.exe";
  FileAttrRequest request;
  request.kind = kAttrObjectPath;
  request.object_path = &path;
  CCacheManger::Instance()->SetAttribute(700, request);

  ASSERT_EQ(queue->AddReport(u"C:\\Apps\\app.exe", nullptr, 700, 13010, 2, u"C:\\x"), 1);
  EXPECT_EQ(queue->AddReport(u"C:\\Apps\\app.exe", nullptr, 700, 13010, 2, u"C:\\x"), 0);  // folded
  AsynReportItem remembered;
  ASSERT_TRUE(queue->RememberedItem(700, &remembered));
  EXPECT_EQ(remembered.repeat_count, 1u);

  EXPECT_EQ(ReportProcessExit(700), 0);
  EXPECT_FALSE(queue->RememberedItem(700, &remembered));
  // The new process that is given id 700 is its own report, not a repeat of the old one's.
  EXPECT_EQ(queue->AddReport(u"C:\\Apps\\app.exe", nullptr, 700, 13010, 2, u"C:\\x"), 1);
  ASSERT_TRUE(queue->RememberedItem(700, &remembered));
  EXPECT_EQ(remembered.repeat_count, 0u);
  // The ended process's path is left for the sink to drop.
  std::u16string kept;
  EXPECT_NE(CCacheManger::Instance()->GetObjectPath(700, &kept), 0u);
  CCacheManger::Instance()->RemoveObject(700);
  // An id the cache does not know ends without a record path and without harm.
  EXPECT_EQ(ReportProcessExit(701), 0);
  queue->Stop();
}

}  // namespace
