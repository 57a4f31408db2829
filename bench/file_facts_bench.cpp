// File facts: both signers of a signed PE (the embedded one, and the trusted one through
// WinVerifyTrust and the profile's roots), a hit of the per-decision signer cache, and gets of
// the attribute cache on one and on eight threads (items per second are gets of wall time).
#include <benchmark/benchmark.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "foundation/sign/file_sign_hlp.h"
#include "foundation/sign/signer_cache.h"
#include "platform/win/files.h"
#include "platform/win/handles.h"
#include "platform/win/machine.h"
#include "platform/win/trust.h"
#include "scan/cache_manger.h"

namespace {

std::vector<std::uint8_t> Fixture(const char* name) {
  std::ifstream in(std::string(BULWARK_FIXTURES_DIR) + "/" + name, std::ios::binary);
  return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void Put(const std::u16string& path, const std::vector<std::uint8_t>& bytes) {
  win::HANDLE f = win::CreateFileW(path.c_str(), win::GENERIC_WRITE, 0, nullptr, win::CREATE_ALWAYS,
                                   win::FILE_ATTRIBUTE_NORMAL, nullptr);
  win::DWORD done = 0;
  win::WriteFile(f, bytes.data(), static_cast<win::DWORD>(bytes.size()), &done, nullptr);
  win::CloseHandle(f);
}

// One machine for the whole program, with the signed fixture and its trusted root.
struct World {
  win::Machine machine;
  World() {
    win::SetCurrentMachine(&machine);
    win::CreateDirectoryW(u"C:\\Fixtures", nullptr);
    Put(u"C:\\Fixtures\\signed32.exe", Fixture("signed32.exe"));
    Put(u"C:\\Fixtures\\root.pem", Fixture("root.pem"));
    win::TrustSettings trust;
    trust.roots = {u"C:\\Fixtures\\root.pem"};
    win::SetTrustSettings(machine, trust);
    std::uint8_t md5[16] = {1, 2, 3};
    for (std::uint32_t key = 0; key < 64; ++key) CCacheManger::Instance()->SetMd5(key, md5);
  }
};

World& TheWorld() {
  static World w;
  return w;
}

constexpr char16_t kSigned[] = u"C:\\Fixtures\\signed32.exe";

void BM_EmbeddedSigner(benchmark::State& state) {
  TheWorld();
  for (auto _ : state) {
    char16_t name[260] = {};
    benchmark::DoNotOptimize(CHipsFileSignHlp::Instance()->GetEmbeddedSigner(kSigned, name));
  }
}
BENCHMARK(BM_EmbeddedSigner);

void BM_TrustedSignerQuery(benchmark::State& state) {
  TheWorld();
  for (auto _ : state) {
    std::u16string name;
    benchmark::DoNotOptimize(CHipsFileSignHlp::Instance()->GetTrustedSigner(nullptr, kSigned, &name));
  }
}
BENCHMARK(BM_TrustedSignerQuery);

void BM_SignerCacheHit(benchmark::State& state) {
  TheWorld();
  SignerCache cache;
  for (int i = 0; i < 5; ++i) StoreCachedSigner(&cache, (u"C:\\other" + std::u16string(1, u'0' + i)).c_str(), u"");
  std::u16string first;
  CHipsFileSignHlp::Instance()->GetTrustedSigner(&cache, kSigned, &first);
  for (auto _ : state) {
    std::u16string name;
    benchmark::DoNotOptimize(CHipsFileSignHlp::Instance()->GetTrustedSigner(&cache, kSigned, &name));
  }
}
BENCHMARK(BM_SignerCacheHit);

void BM_AttributeGet(benchmark::State& state) {
  TheWorld();
  std::uint32_t key = static_cast<std::uint32_t>(state.thread_index()) * 8;
  for (auto _ : state) {
    std::uint8_t md5[16];
    benchmark::DoNotOptimize(CCacheManger::Instance()->GetMd5(key, md5));
    key = (key + 1) & 63;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_AttributeGet)->Threads(1)->Threads(8)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
