// The post-scan handlers over a started and an unstarted manager: which paths reach which
// worker, the budget gate, and that no handler decides.
#include "handlers/post_scan_handlers.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>

#include "engine/bulwark.h"
#include "foundation/codec/driver_events.h"
#include "platform/libs/wexeng/wexeng.h"
#include "platform/win/machine.h"
#include "platform/win/modules.h"
#include "platform/win/path_text.h"
#include "scan/scan_test_support.h"

namespace {

class PostScanHandlersTest : public ScanTest {
 protected:
  // Scene id -> scanned paths, once `count` files were scanned (at most 20 s).
  static std::map<std::uint32_t, std::vector<std::string>> Scanned(std::size_t count) {
    WaitFor([count] { return wexeng::Results().size() >= count; });
    std::map<std::uint32_t, std::vector<std::string>> out;
    for (const wexeng::ScanResult& r : wexeng::Results()) {
      out[r.scene_id].push_back(win::path_text::ProfileUtf8(r.path));
    }
    return out;
  }
};

using Handler = int (*)(HipsRule*, MonitorItem*, void*, HipsEvent*, int*, MatchContext*);

TEST_F(PostScanHandlersTest, HandlersFeedTheirWorkersAndNeverDecide) {
  CBulwark engine;
  FileEvent file(u"C:\\Tools\\x.exe", u"C:\\Data\\a.txt");
  FileEvent registry(u"C:\\Tools\\x.exe", u"\\REGISTRY\\MACHINE\\SOFTWARE\\k", kEventRegistry);
  const Handler handlers[] = {&PostScanTargetHandler, &PostScanSourceTargetHandler, &PostScanCountHandler};

  // Not started: nothing is called, nothing counted.
  for (Handler h : handlers) {
    int verdict = 7;
    EXPECT_EQ(h(nullptr, nullptr, &engine, &file.event, &verdict, nullptr), 0);
    EXPECT_EQ(verdict, 7);
  }
  EXPECT_EQ(engine.post_scan_.queued_paths(), 0);

  ASSERT_TRUE(engine.post_scan_.Start());
  for (Handler h : handlers) {
    int verdict = 7;
    EXPECT_EQ(h(nullptr, nullptr, &engine, &file.event, &verdict, nullptr), 0);
    EXPECT_EQ(h(nullptr, nullptr, &engine, &registry.event, &verdict, nullptr), 0);
    EXPECT_EQ(verdict, 7);
  }
  // 1 (target) + 2 (image and target) + 2 + 2 (the count handler, for each event).
  EXPECT_EQ(engine.post_scan_.queued_paths(), 7);
  const auto scanned = Scanned(5);
  EXPECT_EQ(scanned.at(1812), (std::vector<std::string>{"C:\\Data\\a.txt"}));
  EXPECT_EQ(scanned.at(1828), (std::vector<std::string>{"C:\\Tools\\x.exe"}));
  EXPECT_EQ(scanned.at(1829), (std::vector<std::string>{"C:\\Data\\a.txt"}));
  EXPECT_EQ(scanned.at(1841), (std::vector<std::string>{"C:\\Tools\\x.exe", "C:\\Data\\a.txt"}));
  EXPECT_EQ(wexeng::Results().size(), 5u) << "the registry event queued nothing";

  // Past the budget only the count handler still feeds its worker.
  engine.post_scan_.AddQueuedPaths(1000 - engine.post_scan_.queued_paths());
  FileEvent other(u"C:\\Tools\\y.exe", u"C:\\Data\\b.txt");
  EXPECT_EQ(PostScanTargetHandler(nullptr, nullptr, &engine, &other.event, nullptr, nullptr), 0);
  EXPECT_EQ(PostScanSourceTargetHandler(nullptr, nullptr, &engine, &other.event, nullptr, nullptr), 0);
  EXPECT_EQ(PostScanCountHandler(nullptr, nullptr, &engine, &other.event, nullptr, nullptr), 0);
  EXPECT_EQ(engine.post_scan_.queued_paths(), 1002);
  const auto later = Scanned(7);
  EXPECT_EQ(later.at(1812).size(), 1u);
  EXPECT_EQ(later.at(1841).size(), 4u);
  EXPECT_TRUE(engine.post_scan_.Stop());
}

TEST_F(PostScanHandlersTest, AnEngineThatRefusesAtAnyStepLeavesTheHandlersIdle) {
  struct Case {
    const char* step;
    wexeng::Faults faults;
    bool no_dll;
  };
  const Case cases[] = {
      {"no DLL", {}, true},
      {"class object", {.refuse_class_object = true}, false},
      {"engine object of W1", {.refuse_instance_at = 2}, false},
      {"Init of W3", {.fail_init_at = 4}, false},
      {"Advise", {.refuse_advise = true}, false},
  };
  FileEvent file(u"C:\\Tools\\x.exe", u"C:\\Data\\a.txt");
  for (const Case& c : cases) {
    wexeng::Reset();
    wexeng::SetFaults(c.faults);
    if (c.no_dll) win::UnregisterModule(u"WEXEng.dll");
    {
      CBulwark engine;
      EXPECT_FALSE(engine.post_scan_.Start()) << c.step;
      EXPECT_FALSE(engine.post_scan_.started()) << c.step;
      EXPECT_EQ(PostScanTargetHandler(nullptr, nullptr, &engine, &file.event, nullptr, nullptr), 0);
      EXPECT_EQ(PostScanSourceTargetHandler(nullptr, nullptr, &engine, &file.event, nullptr, nullptr), 0);
      EXPECT_EQ(PostScanCountHandler(nullptr, nullptr, &engine, &file.event, nullptr, nullptr), 0);
      EXPECT_EQ(engine.post_scan_.queued_paths(), 0) << c.step;
      EXPECT_TRUE(engine.post_scan_.Stop());
    }
    EXPECT_TRUE(wexeng::ScanBags().empty()) << c.step;
    EXPECT_EQ(wexeng::LiveObjects(), 0) << c.step;
    if (c.no_dll) wexeng::Register(*machine_);
  }
}

}  // namespace
