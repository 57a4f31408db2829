#include "scan/cloud_packets.h"

#include <cstdlib>
#include <cstring>
#include <map>
#include <vector>

#include <gtest/gtest.h>
#include <zlib.h>

#include "foundation/codec/data_pack.h"
#include "engine/registries/module_load_mgr.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// A packet from a packer, freed with free() as its callers do.
struct Packet {
  std::uint8_t* data = nullptr;
  std::uint32_t size = 0;
  ~Packet() { std::free(data); }
  Bytes bytes() const { return Bytes(data, data + size); }
  std::uint16_t Field16(std::size_t at) const { return static_cast<std::uint16_t>((data[at] << 8) | data[at + 1]); }
  // The body inflated with zlib itself.
  Bytes Inflated() const {
    Bytes out(65536);
    uLongf length = out.size();
    EXPECT_EQ(uncompress(out.data(), &length, data + 20, size - 20), Z_OK);
    out.resize(length);
    return out;
  }
};

// Items of a list, read here independently of the packer's helper: {tag, value}.
std::vector<std::pair<int, Bytes>> Items(const Bytes& list) {
  std::vector<std::pair<int, Bytes>> items;
  for (std::size_t at = 0; at + 4 <= list.size();) {
    const int tag = (list[at] << 8) | list[at + 1];
    const std::size_t length = static_cast<std::size_t>((list[at + 2] << 8) | list[at + 3]);
    items.push_back({tag, Bytes(list.begin() + static_cast<long>(at + 4), list.begin() + static_cast<long>(at + 4 + length))});
    at += 4 + length;
  }
  return items;
}

Bytes Item(std::uint16_t tag, const Bytes& value) {
  Bytes out = {static_cast<std::uint8_t>(tag >> 8), static_cast<std::uint8_t>(tag),
               static_cast<std::uint8_t>(value.size() >> 8), static_cast<std::uint8_t>(value.size())};
  out.insert(out.end(), value.begin(), value.end());
  return out;
}
Bytes U32(std::uint32_t v) { return {std::uint8_t(v >> 24), std::uint8_t(v >> 16), std::uint8_t(v >> 8), std::uint8_t(v)}; }
Bytes Join(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

TEST(CloudPackets, KeepAliveIsFixed) {
  Packet p;
  ASSERT_EQ(PackKeepAlive(&p.data, &p.size), 1);
  const Bytes expected = {0x00, 0x20, 0x00, 0x02, 0x06, 0x00, 0x02, 0x00, 0, 0, 0, 0, 0, 0, 0, 0,
                          0,    0,    0,    0,    0x4E, 0x85, 0x00, 0x04, 0x00, 0x00, 0x00, 0x01, 0x4E, 0x87, 0x00, 0x00};
  EXPECT_EQ(p.bytes(), expected);
}

TEST(CloudPackets, StatisticsCarryCountsThenRuleIdsAndSetTheFlag) {
  CModuleLoadMgr manager;
  manager.rule_ids = {7, 9};
  Packet ids_only;
  ASSERT_EQ(PackModuleLoadStatistics(&ids_only.data, &manager, &ids_only.size), 1);
  EXPECT_EQ(manager.statistics_flag.load(), 1);
  EXPECT_EQ(ids_only.Field16(0), ids_only.size);
  EXPECT_EQ(ids_only.Field16(2), 11);
  EXPECT_EQ(ids_only.data[4], 5);
  EXPECT_EQ(ids_only.Field16(5), 3);
  EXPECT_EQ(ids_only.data[7], 1);
  const Bytes entry7 = Join({Item(22003, U32(7)), Item(22004, U32(1))});
  const Bytes entry9 = Join({Item(22003, U32(9)), Item(22004, U32(1))});
  EXPECT_EQ(ids_only.Inflated(), Join({Item(22001, U32(1)), Item(22002, entry7), Item(22002, entry9)}));

  manager.module_counts = {{100, 4}, {200, -1}};
  Packet both;
  ASSERT_EQ(PackModuleLoadStatistics(&both.data, &manager, &both.size), 1);
  EXPECT_EQ(both.Field16(5), 5);
  const auto items = Items(both.Inflated());
  ASSERT_EQ(items.size(), 5u);
  EXPECT_EQ(Items(items[1].second)[0].second, U32(100));  // counted modules come first
  EXPECT_EQ(Items(items[2].second)[1].second, U32(0xFFFFFFFF));
  EXPECT_EQ(Items(items[3].second)[0].second, U32(7));
}

TEST(CloudPackets, StatisticsThatDoNotFitOrDoNotShrinkAreNotBuilt) {
  CModuleLoadMgr nothing;  // a lone 22001 item: zlib's output is longer than the list
  CModuleLoadMgr too_many;
  for (int i = 0; i < 0x10000; ++i) too_many.rule_ids.push_back(i);
  for (CModuleLoadMgr* m : {&nothing, &too_many}) {
    Packet p;
    p.size = 77;
    EXPECT_EQ(PackModuleLoadStatistics(&p.data, m, &p.size), 0);
    EXPECT_EQ(p.data, nullptr);
    EXPECT_EQ(p.size, 0u);
    EXPECT_EQ(m->statistics_flag.load(), 1);
  }
  std::uint32_t size = 0;
  EXPECT_EQ(PackModuleLoadStatistics(nullptr, &nothing, &size), 0);
}

TEST(CloudPackets, UrlQueryCarriesUrlDigestsAndTheAddressOnlyWhenSet) {
  UrlQueryRequest request;
  request.url = u"http://\u00e9.example/";
  for (int i = 0; i < 16; ++i) {
    request.url_digest[i] = static_cast<std::uint8_t>(i);
    request.process_digest[i] = static_cast<std::uint8_t>(0xF0 + i);
  }
  struct Case {
    std::uint32_t address;
    int count;
    Bytes address_bytes;
  } cases[] = {
      {0, 3, {}},
      {0x0100000A, 4, {0x01, 0x00, 0x00, 0x0A}},  // 10.0.0.1 as inet_addr gives it
  };
  for (const Case& c : cases) {
    request.address = c.address;
    Packet p;
    ASSERT_EQ(PackUrlQuery(&p.data, &p.size, request), 1);
    EXPECT_EQ(p.Field16(0), p.size);
    EXPECT_EQ(p.Field16(2), 7);
    EXPECT_EQ(p.data[4], 3);
    EXPECT_EQ(p.Field16(5), c.count);
    EXPECT_EQ(p.data[7], 1);
    const auto items = Items(p.Inflated());
    ASSERT_EQ(items.size(), static_cast<std::size_t>(c.count));
    EXPECT_EQ(items[0], std::make_pair(2, Bytes{'h', 't', 't', 'p', ':', '/', '/', 0xC3, 0xA9, '.', 'e', 'x', 'a', 'm',
                                                 'p', 'l', 'e', '/'}));
    EXPECT_EQ(items[1], std::make_pair(1, Bytes(request.url_digest.begin(), request.url_digest.end())));
    EXPECT_EQ(items[2], std::make_pair(6, Bytes(request.process_digest.begin(), request.process_digest.end())));
    if (c.count == 4) {
      EXPECT_EQ(items[3], std::make_pair(3, c.address_bytes));
    }
  }

  request.url = nullptr;
  Packet empty_url;
  ASSERT_EQ(PackUrlQuery(&empty_url.data, &empty_url.size, request), 1);
  EXPECT_EQ(Items(empty_url.Inflated())[0].second.size(), 0u);

  // A URL whose list cannot be squeezed into the fixed buffer gives no packet.
  std::u16string noise;
  std::uint32_t seed = 1;
  for (int i = 0; i < 4000; ++i) {
    seed = seed * 1103515245 + 12345;
    noise.push_back(static_cast<char16_t>(u'!' + (seed >> 16) % 90));
  }
  request.url = noise.c_str();
  Packet too_long;
  EXPECT_EQ(PackUrlQuery(&too_long.data, &too_long.size, request), 0);
  EXPECT_EQ(too_long.data, nullptr);
}

TEST(CloudPackets, SubResultsTakeFourByteNumbersAndTexts) {
  struct Case {
    const char* what;
    Bytes list;
    CloudSubResult expected;
  } cases[] = {
      {"all fields", Join({Item(40023, U32(3)), Item(40010, U32(2)), Item(40025, U32(99)), Item(40026, {0, 1}),
                           Item(40024, {'n', 0xC3, 0xA9}), Item(40029, {'<', 'F', '/', '>'})}),
       {3, 2, 99, u"n\u00e9", u"<F/>", nullptr}},
      {"a two-byte kind reads as 0", Join({Item(40023, {0, 5}), Item(40010, U32(1))}), {0, 1, 0, u"", u"", nullptr}},
      {"configuration only", Item(40029, {'<', 'x', '/', '>'}), {0, 0, 0, u"", u"<x/>", nullptr}},
      {"a later item replaces", Join({Item(40010, U32(1)), Item(40010, U32(2))}), {0, 2, 0, u"", u"", nullptr}},
      {"a truncated tail keeps what came before", Join({Item(40025, U32(8)), Bytes{0x9C, 0x4A, 0x00, 0x04, 0x00}}),
       {0, 0, 8, u"", u"", nullptr}},
      {"an empty name", Join({Item(40024, {}), Item(40023, U32(1))}), {1, 0, 0, u"", u"", nullptr}},
  };
  for (const Case& c : cases) {
    auto record = std::make_unique<CloudSubResult>();
    record->name = u"old";
    ASSERT_EQ(ParseCloudSubResult(&record, static_cast<std::uint16_t>(c.list.size()), c.list.data()), 1) << c.what;
    EXPECT_EQ(record->kind, c.expected.kind) << c.what;
    EXPECT_EQ(record->level, c.expected.level) << c.what;
    EXPECT_EQ(record->value, c.expected.value) << c.what;
    EXPECT_EQ(record->name, c.expected.name) << c.what;
    EXPECT_EQ(record->configuration, c.expected.configuration) << c.what;
  }
  auto record = std::make_unique<CloudSubResult>();
  const std::uint8_t byte = 0;
  EXPECT_EQ(ParseCloudSubResult(&record, 0, &byte), 0);
}

TEST(CloudPackets, ResultBlobFillsSlotsByTagAndStopsAtATruncatedItem) {
  const Bytes third = Join({Item(40023, U32(3))});
  const Bytes first = Join({Item(40023, U32(1))});
  const Bytes blob = Join({Item(30103, third), Item(30101, first), Item(30107, first), Item(30100, first),
                           Item(30106, Item(40010, U32(6))), Bytes{0x75, 0x96, 0x00, 0x10, 0x00}});
  CloudCacheRecord record;
  EXPECT_EQ(ParseCloudResultBlobBytes(blob.data(), blob.size(), &record), 1);
  EXPECT_EQ(record.sub_result_count, 3);
  ASSERT_NE(record.sub_results[0], nullptr);
  ASSERT_NE(record.sub_results[2], nullptr);
  ASSERT_NE(record.sub_results[5], nullptr);
  EXPECT_EQ(record.sub_results[0]->kind, 1);
  EXPECT_EQ(record.sub_results[2]->kind, 3);
  EXPECT_EQ(record.sub_results[5]->level, 6);
  for (int slot : {1, 3, 4}) EXPECT_EQ(record.sub_results[static_cast<std::size_t>(slot)], nullptr) << slot;

  // A repeated tag replaces its slot and counts twice.
  const Bytes twice = Join({Item(30102, first), Item(30102, third)});
  CloudCacheRecord again;
  ParseCloudResultBlobBytes(twice.data(), twice.size(), &again);
  EXPECT_EQ(again.sub_result_count, 2);
  EXPECT_EQ(again.sub_results[1]->kind, 3);
}

}  // namespace
