#include "platform/libs/cloud/cloud_service.h"

#include <algorithm>
#include <vector>

#include <gtest/gtest.h>
#include <zlib.h>

#include "platform/win/machine.h"

namespace {

// A URL packet as the engine lays it out: header, then the compressed item list.
std::vector<std::uint8_t> Packet(const std::vector<std::uint8_t>& list, std::uint16_t command = 7) {
  std::vector<std::uint8_t> body(compressBound(list.size()));
  uLongf n = body.size();
  compress(body.data(), &n, list.data(), list.size());
  const std::size_t total = 20 + n;
  std::vector<std::uint8_t> p(total, 0);
  std::copy(body.begin(), body.begin() + static_cast<long>(n), p.begin() + 20);
  p[0] = static_cast<std::uint8_t>(total >> 8);
  p[1] = static_cast<std::uint8_t>(total);
  p[3] = static_cast<std::uint8_t>(command);
  p[4] = 3;
  p[6] = 3;
  p[7] = 1;
  return p;
}

TEST(CloudService, ReadsOnlyWellFormedUrlPacketsWhileRunning) {
  win::ScopedMachine machine;
  const std::vector<std::uint8_t> list = {0, 2, 0, 3, 'a', '.', 'b'};
  const std::vector<std::uint8_t> good = Packet(list);
  const auto ignore = [](std::uint32_t, const std::uint8_t*, std::size_t) {};
  EXPECT_FALSE(cloud::SendUrlPacket(good.data(), good.size(), 1, ignore));  // no service

  ASSERT_TRUE(cloud::Start(*machine, {}));
  EXPECT_FALSE(cloud::Start(*machine, {}));
  cloud::ClearRecordedUrlQueries();
  std::vector<std::uint8_t> cut = good;
  cut.resize(good.size() - 1);
  std::vector<std::uint8_t> garbled = good;
  garbled[22] ^= 0xFF;
  const std::vector<std::uint8_t> runs_past = Packet({0, 2, 0, 9, 'a'});
  struct Case {
    const char* what;
    std::vector<std::uint8_t> bytes;
    bool taken;
  } cases[] = {
      {"whole", good, true},
      {"shorter than its length", cut, false},
      {"not a URL command", Packet(list, 11), false},
      {"body that does not inflate", garbled, false},
      {"item running past the list", runs_past, false},
      {"no header", {0, 20, 0}, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(cloud::SendUrlPacket(c.bytes.data(), c.bytes.size(), 2, ignore), c.taken) << c.what;
  }
  ASSERT_EQ(cloud::RecordedUrlQueries().size(), 1u);
  EXPECT_EQ(cloud::RecordedUrlQueries()[0].url, u"a.b");
  EXPECT_FALSE(cloud::RecordedUrlQueries()[0].answered);
  cloud::Stop();
  EXPECT_FALSE(cloud::Running());
}

}  // namespace
