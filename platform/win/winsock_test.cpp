#include "platform/win/winsock.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

// The four bytes in memory, as a packet would carry them.
std::uint32_t Bytes(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d) {
  const std::uint8_t bytes[4] = {a, b, c, d};
  std::uint32_t v = 0;
  std::memcpy(&v, bytes, 4);
  return v;
}

TEST(InetAddr, DottedFormsInNetworkOrderElseNone) {
  EXPECT_EQ(win::inet_addr("93.184.216.34"), Bytes(93, 184, 216, 34));
  EXPECT_EQ(win::inet_addr("127.1"), Bytes(127, 0, 0, 1));
  EXPECT_EQ(win::inet_addr("0x7f.0.0.010"), Bytes(127, 0, 0, 8));
  EXPECT_EQ(win::inet_addr("www.example.com"), win::INADDR_NONE);
  EXPECT_EQ(win::inet_addr("1.2.3.4.5"), win::INADDR_NONE);
  EXPECT_EQ(win::inet_addr(""), win::INADDR_NONE);
  EXPECT_EQ(win::inet_addr(nullptr), win::INADDR_NONE);
}

}  // namespace
