// Test helper of the digest and signer tests: a fresh machine with the built signing fixtures
// copied in (C:\Fixtures\...), the fixtures' root trusted, the fixture catalog in the catalog
// folder, and the WEXCache stand-in registered (not loaded).
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "foundation/sign/trojan_cache.h"
#include "foundation/sign/trusted_signer.h"
#include "platform/libs/tessel/tessel_test_support.h"
#include "platform/libs/wexcache/wexcache.h"
#include "platform/win/machine.h"
#include "platform/win/trust.h"

namespace sign_testing {

inline std::vector<std::uint8_t> FixtureBytes(const std::string& name) {
  std::ifstream in(std::string(BULWARK_FIXTURES_DIR) + "/" + name, std::ios::binary);
  return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Creates every folder of a Windows path from the drive down.
inline void MakeFolders(const std::u16string& folder) {
  for (std::size_t at = folder.find(u'\\'); at != std::u16string::npos; at = folder.find(u'\\', at + 1)) {
    if (at > 2) tessel_testing::MakeFolder(folder.substr(0, at));
  }
  tessel_testing::MakeFolder(folder);
}

inline std::u16string Wide(const std::string& s) { return std::u16string(s.begin(), s.end()); }

class SignTest : public ::testing::Test {
 protected:
  void SetUp() override {
    wexcache::Reset();
    wexcache::Register(*machine_);
    MakeFolders(u"C:\\Fixtures");
    MakeFolders(u"C:\\Trust");
    for (const char* name : {"signed32.exe", "signed64.exe", "unknown32.exe", "tampered32.exe", "unsigned32.exe",
                             "catalogued32.exe", "name_ou.p7", "name_o.p7", "name_email.p7", "root.pem"}) {
      const std::vector<std::uint8_t> bytes = FixtureBytes(name);
      ASSERT_FALSE(bytes.empty()) << name;
      tessel_testing::WriteBytes(u"C:\\Fixtures\\" + Wide(name), bytes);
    }
    tessel_testing::WriteBytes(u"C:\\Trust\\root.pem", FixtureBytes("root.pem"));
    win::TrustSettings trust = win::GetTrustSettings(*machine_);
    trust.roots = {u"C:\\Trust\\root.pem"};
    MakeFolders(trust.catalog_folder);
    tessel_testing::WriteBytes(trust.catalog_folder + u"\\system.cat", FixtureBytes("system.cat"));
    win::SetTrustSettings(*machine_, trust);
    // The catalog context belongs to the process; each test starts without one.
    ForgetCatalogAdminContext();
  }
  void TearDown() override {
    CTroJanCache::Instance()->Unload();
    win::SetTrustOverride(*machine_, nullptr);
    ForgetCatalogAdminContext();
    wexcache::Reset();
  }

  win::ScopedMachine machine_;
};

}  // namespace sign_testing
