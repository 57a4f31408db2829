// The cloud result caches on real SQLite files, one connection per operation as the caches work:
//   file lookups of each query type (1 to 4) in a file cache of 10,000 rows (100 acting programs
//     times 100 targets, every row a different pair);
//   URL lookups that the URL cache of 10,000 rows answers;
//   URL misses that the cloud stand-in answers at once (level 3, so they stay misses), with the
//     99th percentile of their latency.
// Each on 1 and on 4 threads; items per second are lookups (or queries) per second of wall time.
// The caches switch SQLite's memory statistics off when they load (see scan/sqlite_lib.cpp). The
// object records' size and time reads go through the simulated file system, which has one lock.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "engine/match_context.h"
#include "engine/object_info.h"
#include "platform/libs/cloud/cloud_service.h"
#include "platform/libs/sealwick/sealwick.h"
#include "platform/win/clock.h"
#include "platform/win/files.h"
#include "platform/win/machine.h"
#include "platform/win/utf8.h"
#include "scan/cloud_database.h"
#include "scan/url_query.h"

namespace {

constexpr int kSide = 100;  // 100 x 100 = 10,000 rows
constexpr std::int32_t kItem = 1002;
constexpr char16_t kMissUrl[] = u"http://asked-every-time.example/";

std::u16string ActorPath(int i) { return u"C:\\Programs\\actor" + KVStringUtils::Utf8ToWString(std::to_string(i)) + u".exe"; }
std::u16string TargetPath(int i) { return u"C:\\Data\\target" + KVStringUtils::Utf8ToWString(std::to_string(i)) + u".dat"; }
std::u16string UrlOf(int i) { return u"http://site" + KVStringUtils::Utf8ToWString(std::to_string(i)) + u".example/"; }

void WriteFile(const std::u16string& path, const std::string& bytes) {
  const std::u16string folder = path.substr(0, path.find_last_of(u'\\'));
  win::CreateDirectoryW(folder.c_str(), nullptr);
  const auto host = win::HostPathOf(path);
  std::FILE* f = std::fopen(host->c_str(), "wb");
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
}

// The request keeps a pointer to `url`, which must outlive it.
UrlQueryRequest UrlRequest(const std::u16string& url) {
  UrlQueryRequest r;
  r.url = url.c_str();
  const std::string bytes = KVStringUtils::WStringToUtf8(url);
  Sealwick::KVGetBufferMD5(bytes.data(), static_cast<std::uint32_t>(bytes.size()), r.url_digest.data());
  return r;
}

// The machine, its files and both caches filled; built once for every benchmark.
struct World {
  ~World() { cloud::Stop(); }

  win::Machine machine;
  std::vector<std::array<std::uint8_t, 16>> actor_md5, target_md5;
  std::unique_ptr<CUrlQueryManager> urls;

  World() {
    win::SetCurrentMachine(&machine);
    cloud::CloudTable table;
    for (int i = 0; i < kSide; ++i) {
      WriteFile(ActorPath(i), "actor " + std::to_string(i));
      WriteFile(TargetPath(i), "target " + std::to_string(i));
    }
    for (int i = 0; i < kSide; ++i) {
      for (int j = 0; j < kSide; ++j) {
        cloud::FileAnswer a;
        a.item = kItem;
        a.subject = ActorPath(i);
        a.object = TargetPath(j);
        a.type = 2;
        a.level = 1;
        a.expiry = win::_time64(nullptr) + 86400;
        a.sub_results = {{0, 1, 0, 0, u"target", u""}, {1, 2, 1, 0, u"actor", u""}};
        table.files.push_back(std::move(a));
      }
    }
    cloud::UrlAnswer miss;
    miss.url = kMissUrl;
    miss.type = 3;
    miss.level = 3;
    table.urls.push_back(miss);
    if (!EnableCloudCaches() || !cloud::Start(machine, std::move(table))) std::abort();
    for (int i = 0; i < kSide; ++i) {
      std::array<std::uint8_t, 16> d{};
      Sealwick::KVGetFileMD5W(ActorPath(i).c_str(), d.data());
      actor_md5.push_back(d);
      Sealwick::KVGetFileMD5W(TargetPath(i).c_str(), d.data());
      target_md5.push_back(d);
    }
    urls = std::make_unique<CUrlQueryManager>(2000);
    UrlQueryReply reply;
    reply.type = 1;
    for (int i = 0; i < kSide * kSide; ++i) {
      const std::u16string url = UrlOf(i);
      if (CURLCloudDataBase::Instance()->Insert(UrlRequest(url), reply) != 1) std::abort();
    }
  }
};

World& TheWorld() {
  static World world;
  return world;
}

void FileLookup(benchmark::State& state) {
  World& w = TheWorld();
  const int type = static_cast<int>(state.range(0));
  std::uint32_t n = static_cast<std::uint32_t>(state.thread_index()) * 7919u;
  for (auto _ : state) {
    const int i = static_cast<int>(n % kSide), j = static_cast<int>((n / kSide) % kSide);
    ++n;
    // The records a decision builds for its event.
    EventObjectSet objects;
    objects.objects[0] = new ObjectInfo(kRoleObject, TargetPath(j), -1);
    objects.objects[1] = new ObjectInfo(kRoleSubject, ActorPath(i), -1);
    objects.objects[0]->md5 = w.target_md5[static_cast<std::size_t>(j)];
    objects.objects[1]->md5 = w.actor_md5[static_cast<std::size_t>(i)];
    objects.objects[0]->flags |= object_flags::kMd5LookedUp | object_flags::kMd5Known;
    objects.objects[1]->flags |= object_flags::kMd5LookedUp | object_flags::kMd5Known;
    CloudQuery query;
    query.monitor_item_id = kItem;
    query.type = type;
    query.objects = &objects;
    CloudCacheRecord linked, row;
    const int found = CCloudDataBase::Instance()->Lookup(query, linked, &row);
    ClearEventObjects(&objects);
    if (found != 1) {
      state.SkipWithError("a stored row was not found");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(FileLookup)->ArgName("type")->DenseRange(1, 4)->Threads(1)->Threads(4)->UseRealTime();

void UrlHit(benchmark::State& state) {
  World& w = TheWorld();
  std::uint32_t n = static_cast<std::uint32_t>(state.thread_index()) * 7919u;
  for (auto _ : state) {
    const std::u16string url = UrlOf(static_cast<int>(n++ % (kSide * kSide)));
    UrlQueryRequest request = UrlRequest(url);
    UrlQueryReply reply;
    if (w.urls->Query(&request, &reply) != 1) {
      state.SkipWithError("a stored URL was not found");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(UrlHit)->Threads(1)->Threads(4)->UseRealTime();

void UrlMiss(benchmark::State& state) {
  World& w = TheWorld();
  std::vector<double> latencies_ms;
  for (auto _ : state) {
    const std::u16string url = kMissUrl;
    UrlQueryRequest request = UrlRequest(url);
    UrlQueryReply reply;
    const auto start = std::chrono::steady_clock::now();
    const int answered = w.urls->Query(&request, &reply);
    latencies_ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    if (answered != 1) {
      state.SkipWithError("the stand-in did not answer");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
  if (latencies_ms.empty()) return;
  // Each thread's 99th percentile, averaged over the threads.
  std::sort(latencies_ms.begin(), latencies_ms.end());
  const double p99 = latencies_ms[std::min(latencies_ms.size() - 1, latencies_ms.size() * 99 / 100)];
  state.counters["p99_ms"] = benchmark::Counter(p99, benchmark::Counter::kAvgThreads);
}
BENCHMARK(UrlMiss)->Threads(1)->Threads(4)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
