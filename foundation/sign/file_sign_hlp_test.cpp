// The signer helper against real signed fixtures: embedded and trusted signers of PE32 and PE32+
// images, an unknown root and a changed byte (named, not trusted), a file known only through a
// catalog, an unreadable catalog, WinVerifyTrust's recorded data, the per-decision cache and the
// catalog context shared by eight threads.
#include "foundation/sign/file_sign_hlp.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <thread>

#include "foundation/sign/sign_test_support.h"
#include "foundation/sign/trusted_signer.h"
#include "foundation/sign/slow_calls.h"
#include "foundation/sys/sys_redirect.h"
#include "platform/win/clock.h"
#include "platform/win/trust.h"

namespace {

using sign_testing::SignTest;

// `embedded` and `trusted` are the return values expected of the two queries. The names are what
// the output must hold afterwards, an empty one meaning that no name was written.
struct SignerCase {
  const char16_t* path;
  int embedded;
  const char16_t* embedded_name;
  int trusted;
  const char16_t* trusted_name;
};

// The two answers are independent of each other: the changed image still has an embedded signer
// but no trusted one, and the catalogued file has it the other way round. The null cache keeps the
// rows from answering for one another.
TEST_F(SignTest, EmbeddedAndTrustedSignersOfEachFixture) {
  const SignerCase cases[] = {
      {u"C:\\Fixtures\\signed32.exe", 1, u"Kelmory Software", 1, u"Kelmory Software"},
      {u"C:\\Fixtures\\signed64.exe", 1, u"Kelmory Software", 1, u"Kelmory Software"},
      // Signed, but by a publisher whose root the machine does not trust.
      {u"C:\\Fixtures\\unknown32.exe", 1, u"Quillon Labs", 0, u""},
      // The signature still verifies over the signed content, but the image no longer matches it.
      {u"C:\\Fixtures\\tampered32.exe", 1, u"Kelmory Software", 0, u""},
      {u"C:\\Fixtures\\unsigned32.exe", 0, u"", 0, u""},
      // No signature of its own; the catalog that lists its hash is the publisher's.
      {u"C:\\Fixtures\\catalogued32.exe", 0, u"", 1, u"Kelmory Software"},
      {u"C:\\Fixtures\\missing.exe", 0, u"", 0, u""},
  };
  CHipsFileSignHlp* helper = CHipsFileSignHlp::Instance();
  for (const SignerCase& c : cases) {
    // Copying the UTF-16 units one by one into a narrow string is enough for the trace, since the
    // paths are plain ASCII.
    SCOPED_TRACE(std::string(c.path, c.path + std::char_traits<char16_t>::length(c.path)));
    char16_t embedded[260] = {};
    EXPECT_EQ(helper->GetEmbeddedSigner(c.path, embedded), c.embedded);
    EXPECT_EQ(std::u16string(embedded), c.embedded_name);
    // It has to start empty, because GetTrustedSigner takes a non-empty output string as an answer
    // already given and returns 1 without asking.
    std::u16string trusted;
    EXPECT_EQ(helper->GetTrustedSigner(nullptr, c.path, &trusted), c.trusted);
    EXPECT_EQ(trusted, c.trusted_name);
    char16_t buffer[260] = {};
    // The buffer form agrees with the string form here because each trusted row also has a
    // readable name. The two part ways when the name is missing, as the unreadable catalog shows.
    EXPECT_EQ(helper->GetTrustedSignerBuf(nullptr, c.path, buffer), c.trusted);
    EXPECT_EQ(IsFileSignedOrCatalogued(c.path), c.trusted);
  }
}

TEST_F(SignTest, WinVerifyTrustAnswersZeroOnlyForAVerifiedImageOfATrustedRootAndRecordsItsData) {
  struct Case {
    const char16_t* path;
    win::LONG result;
  } cases[] = {
      {u"C:\\Fixtures\\signed32.exe", 0},
      {u"C:\\Fixtures\\signed64.exe", 0},
      {u"C:\\Fixtures\\unknown32.exe", win::CERT_E_UNTRUSTEDROOT},
      {u"C:\\Fixtures\\tampered32.exe", win::TRUST_E_BAD_DIGEST},
      {u"C:\\Fixtures\\unsigned32.exe", win::TRUST_E_NOSIGNATURE},
  };
  for (const Case& c : cases) {
    // The record is emptied in each pass so that exactly one call can be demanded below.
    win::ClearVerifyTrustCalls(*machine_);
    EXPECT_EQ(VerifyEmbeddedSignature(c.path), c.result);
    const std::vector<win::VerifyTrustCall> calls = win::VerifyTrustCalls(*machine_);
    // An assertion that stops the test, since the checks that follow index the first recorded
    // call.
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].path, c.path);
    EXPECT_EQ(calls[0].struct_size, 48u);
    EXPECT_EQ(calls[0].ui_choice, win::WTD_UI_NONE);
    EXPECT_EQ(calls[0].revocation_checks, win::WTD_REVOKE_NONE);
    EXPECT_EQ(calls[0].union_choice, win::WTD_CHOICE_FILE);
    EXPECT_EQ(calls[0].provider_flags, win::WTD_REVOCATION_CHECK_NONE);
    // Zero is WTD_STATEACTION_IGNORE: no verification state is kept open, so no second, closing
    // call has to follow. This fits the single call expected above.
    EXPECT_EQ(calls[0].state_action, 0u);
    EXPECT_EQ(std::memcmp(&calls[0].action, &win::WINTRUST_ACTION_GENERIC_VERIFY_V2, sizeof(win::GUID)), 0);
  }
  // Without the root in the trust settings nothing is trusted.
  win::SetTrustSettings(*machine_, win::TrustSettings{});
  // The same file answered 0 in the loop, so the changed settings alone account for the new
  // result.
  EXPECT_EQ(VerifyEmbeddedSignature(u"C:\\Fixtures\\signed32.exe"), win::CERT_E_UNTRUSTEDROOT);
  std::u16string trusted;
  // Trust through a catalog hangs on the same root: this file answers 1 while the root is in the
  // settings.
  EXPECT_EQ(CHipsFileSignHlp::Instance()->GetTrustedSigner(nullptr, u"C:\\Fixtures\\catalogued32.exe", &trusted), 0);
}

// Fails the one call it is told to, forwarding the rest.
class FailingTrust : public win::TrustWrapper {
 public:
  using TrustWrapper::TrustWrapper;
  // Makes CryptQueryObject fail, the step on which reading the signer's name from a catalog
  // depends.
  bool fail_query = false;
  bool fail_acquire = false;
  win::DWORD header_length = 0;  // non-zero: the certificate header reports this length
  // The counters are atomic because eight threads pass through one wrapper in the catalog context
  // test.
  std::atomic<int> acquisitions{0};
  std::atomic<int> verifications{0};

  win::BOOL CryptQueryObject(win::DWORD ot, const void* o, win::DWORD cf, win::DWORD ff, win::DWORD f, win::DWORD* e,
                             win::DWORD* ct, win::DWORD* ft, win::HCERTSTORE* s, win::HCRYPTMSG* m,
                             const void** c) override {
    // Returns before forwarding, so the output pointers are left unwritten, as a caller must
    // expect of a failed query.
    if (fail_query) return win::FALSE;
    return TrustWrapper::CryptQueryObject(ot, o, cf, ff, f, e, ct, ft, s, m, c);
  }
  win::BOOL CryptCATAdminAcquireContext(win::HCATADMIN* a, const win::GUID* s, win::DWORD f) override {
    // Counted before the failure switch is looked at, so refused attempts count too. The retry
    // test relies on this to see both failed attempts.
    ++acquisitions;
    if (fail_acquire) return win::FALSE;
    return TrustWrapper::CryptCATAdminAcquireContext(a, s, f);
  }
  win::BOOL ImageGetCertificateHeader(win::HANDLE file, win::DWORD i, win::WIN_CERTIFICATE* h) override {
    // The genuine header is read first and just its length replaced, so a refusal can come from
    // nothing but the length.
    const win::BOOL ok = TrustWrapper::ImageGetCertificateHeader(file, i, h);
    if (ok && header_length != 0) h->dwLength = header_length;
    return ok;
  }
  win::BOOL CryptVerifyMessageSignature(const win::CRYPT_VERIFY_MESSAGE_PARA* p, win::DWORD i, const win::BYTE* b,
                                        win::DWORD n, win::BYTE* d, win::DWORD* dn,
                                        win::PCCERT_CONTEXT* s) override {
    ++verifications;
    return TrustWrapper::CryptVerifyMessageSignature(p, i, b, n, d, dn, s);
  }
};

// Trust and name come from separate steps: the catalog still vouches for the file while the query
// needed for its signer's name fails. A result of 1 is therefore no promise that a name was
// written.
TEST_F(SignTest, AnUnreadableCatalogStillTrustsTheFileWithAnEmptyName) {
  FailingTrust trust(&win::MachineTrust(*machine_));
  win::SetTrustOverride(*machine_, &trust);
  trust.fail_query = true;
  // Starts with a marker, because a zeroed buffer could not tell an untouched name from one set to
  // empty.
  char16_t name[260] = {u'x', 0};
  EXPECT_EQ(QueryTrustedSigner(u"C:\\Fixtures\\catalogued32.exe", name), 1);
  EXPECT_EQ(std::u16string(name), u"x");  // untouched: no name was read
  std::u16string trusted;
  EXPECT_EQ(CHipsFileSignHlp::Instance()->GetTrustedSigner(nullptr, u"C:\\Fixtures\\catalogued32.exe", &trusted), 1);
  EXPECT_EQ(trusted, u"");
  char16_t buffer[260] = {};
  // The buffer form reports a trusted file without a name as 0, where the string form has just
  // answered 1 for the same file.
  EXPECT_EQ(CHipsFileSignHlp::Instance()->GetTrustedSignerBuf(nullptr, u"C:\\Fixtures\\catalogued32.exe", buffer), 0);
}

TEST_F(SignTest, CertificateEntriesNoLongerThanTheirHeaderOrTheTableAreRefused) {
  FailingTrust trust(&win::MachineTrust(*machine_));
  win::SetTrustOverride(*machine_, &trust);
  // A WIN_CERTIFICATE header takes 8 bytes, so lengths 1 and 8 leave no room for a signature
  // behind it, while 0x7FFFFFFF reaches far beyond the file's table.
  for (win::DWORD length : {1u, 8u, 0x7FFFFFFFu}) {
    SCOPED_TRACE(length);
    trust.header_length = length;
    char16_t name[260] = {};
    EXPECT_EQ(CHipsFileSignHlp::Instance()->GetEmbeddedSigner(u"C:\\Fixtures\\signed32.exe", name), 0);
  }
  // The refusal comes before any signature is verified, so a bad length never reaches
  // CryptVerifyMessageSignature.
  EXPECT_EQ(trust.verifications.load(), 0);
  // Zero switches the replacement off. The same file then has a signer again, which ties the
  // refusals above to the length.
  trust.header_length = 0;
  char16_t name[260] = {};
  EXPECT_EQ(CHipsFileSignHlp::Instance()->GetEmbeddedSigner(u"C:\\Fixtures\\signed32.exe", name), 1);
}

TEST_F(SignTest, TheCatalogContextIsRetriedAfterAFailureAndAcquiredOnceByEightThreads) {
  FailingTrust trust(&win::MachineTrust(*machine_));
  win::SetTrustOverride(*machine_, &trust);
  trust.fail_acquire = true;
  char16_t name[260] = {};
  // Even a file with a good embedded signature answers 0 while the catalog context cannot be
  // acquired.
  EXPECT_EQ(QueryTrustedSigner(u"C:\\Fixtures\\signed32.exe", name), 0);
  EXPECT_EQ(IsFileSignedOrCatalogued(u"C:\\Fixtures\\signed32.exe"), 0);
  // One attempt for each of the two calls above: a failure is not remembered, so a later call can
  // still succeed.
  EXPECT_EQ(trust.acquisitions.load(), 2);
  trust.fail_acquire = false;
  // Reset so that the final count covers the threads alone.
  trust.acquisitions = 0;
  std::vector<std::thread> threads;
  std::atomic<int> found{0};
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 5; ++i) {
        char16_t signer[260] = {};
        // The name is checked along with the result, because a trusted file whose name could not
        // be read would also answer 1.
        if (QueryTrustedSigner(u"C:\\Fixtures\\catalogued32.exe", signer) == 1 &&
            std::u16string(signer) == u"Kelmory Software") {
          ++found;
        }
      }
    });
  }
  // Joining comes before the counters are read and before the locals that the threads hold by
  // reference go away.
  for (auto& th : threads) th.join();
  // Eight threads with five queries each make 40, so not one query failed while the context was
  // being set up.
  EXPECT_EQ(found.load(), 40);
  // The first success is kept and shared: 40 queries cost one acquisition.
  EXPECT_EQ(trust.acquisitions.load(), 1);
}

TEST_F(SignTest, OneDecisionAsksOncePerPathForSixPathsAndAgainForTheSeventh) {
  SignerCache cache;
  CHipsFileSignHlp* helper = CHipsFileSignHlp::Instance();
  // Builds none0.exe to none6.exe by adding the index to the digit zero, which holds for single
  // digits only.
  auto path = [](int i) { return u"C:\\Fixtures\\none" + std::u16string(1, static_cast<char16_t>(u'0' + i)) + u".exe"; };
  // Seven different unsigned paths: the first six are remembered as failed queries.
  for (int round = 0; round < 3; ++round) {
    win::ClearVerifyTrustCalls(*machine_);
    for (int i = 0; i < 7; ++i) {
      std::u16string out;
      const int result = helper->GetTrustedSigner(&cache, path(i), &out);
      // A remembered failure answers 1 with an empty name; the seventh is queried and fails.
      EXPECT_EQ(result, round > 0 && i < 6 ? 1 : 0) << round << " " << i;
      EXPECT_TRUE(out.empty());
    }
    // The first round asks for all seven paths. In later rounds six come from the cache and just
    // the seventh is asked again, giving one call.
    EXPECT_EQ(win::VerifyTrustCalls(*machine_).size(), round == 0 ? 7u : 1u);
  }
  // The seventh path was neither stored nor did it push out an earlier one: a full cache stays as
  // it is.
  EXPECT_EQ(cache.count, 6u);
  // Case-insensitive over the whole path; a cached signer is handed out without a query.
  SignerCache named;
  std::u16string out;
  EXPECT_EQ(helper->GetTrustedSigner(&named, u"C:\\Fixtures\\signed32.exe", &out), 1);
  // Cleared after the query that filled the cache, so the empty record checked below covers both
  // cached lookups.
  win::ClearVerifyTrustCalls(*machine_);
  std::u16string again;
  EXPECT_EQ(helper->GetTrustedSigner(&named, u"c:\\fixtures\\SIGNED32.EXE", &again), 1);
  EXPECT_EQ(again, u"Kelmory Software");
  char16_t buffer[260] = {};
  // The buffer form reads the entry that the string form stored, under yet another spelling of the
  // path.
  EXPECT_EQ(helper->GetTrustedSignerBuf(&named, u"C:\\FIXTURES\\signed32.exe", buffer), 1);
  EXPECT_EQ(std::u16string(buffer), u"Kelmory Software");
  EXPECT_TRUE(win::VerifyTrustCalls(*machine_).empty());
  // A non-empty out string answers 1 without asking; an empty path answers 0.
  std::u16string preset = u"given";
  EXPECT_EQ(helper->GetTrustedSigner(nullptr, u"C:\\Fixtures\\unsigned32.exe", &preset), 1);
  EXPECT_EQ(preset, u"given");
  std::u16string none;
  EXPECT_EQ(helper->GetTrustedSigner(nullptr, u"", &none), 0);
  char16_t empty_name[260] = {};
  EXPECT_EQ(helper->GetEmbeddedSigner(u"", empty_name), 0);
}

TEST_F(SignTest, TheSignerNameIsTheCommonNameElseTheUnitTheOrganisationOrTheEmailAddress) {
  struct Case {
    const char16_t* path;
    win::HRESULT result;
    const char16_t* name;
  } cases[] = {
      {u"C:\\Fixtures\\signed64.exe", win::S_OK, u"Kelmory Software"},
      {u"C:\\Fixtures\\name_ou.p7", win::S_OK, u"Signing Unit"},
      {u"C:\\Fixtures\\name_o.p7", win::S_OK, u"Kelmory GmbH"},
      {u"C:\\Fixtures\\name_email.p7", win::S_OK, u"release@kelmory.example"},
      {u"C:\\Fixtures\\unsigned32.exe", win::E_FAIL, u""},
      {u"C:\\Fixtures\\root.pem", win::E_FAIL, u""},
      {u"C:\\Fixtures\\missing.p7", win::E_FAIL, u""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.path, c.path + std::char_traits<char16_t>::length(c.path)));
    // Zeroed for each row, so the failing rows also show that no partial name is left behind.
    char16_t subject[260] = {};
    EXPECT_EQ(ReadSignerCertificate(c.path, subject), c.result);
    EXPECT_EQ(std::u16string(subject), c.name);
  }
  char16_t subject[260] = {};
  EXPECT_EQ(ReadSignerCertificate(nullptr, subject), win::E_FAIL);
  // The path comes to 523 units, the drive prefix of 3 plus 520 letters, and is answered with an
  // error like the null one.
  EXPECT_EQ(ReadSignerCertificate((u"C:\\" + std::u16string(520, u'a')).c_str(), subject), win::E_FAIL);
}

// Answers every display name with a name of 400 characters.
class LongNames : public win::TrustWrapper {
 public:
  using TrustWrapper::TrustWrapper;
  // Keeps the contract of the real call. Without a buffer it returns the needed size with
  // terminator, 401. Otherwise it copies what fits and returns the units written: a size of 260
  // gives 259 characters and the result 260.
  win::DWORD CertGetNameStringW(win::PCCERT_CONTEXT, win::DWORD, win::DWORD, void*, win::LPWSTR name,
                                win::DWORD size) override {
    const std::u16string text(400, u'n');
    if (name == nullptr || size == 0) return static_cast<win::DWORD>(text.size() + 1);
    // The subtraction cannot wrap, as a size of zero has already returned above.
    const std::size_t n = std::min<std::size_t>(text.size(), size - 1);
    text.copy(name, n);
    name[n] = 0;
    return static_cast<win::DWORD>(n + 1);
  }
};

TEST_F(SignTest, LongSignerNamesAreCutToTheirBuffers) {
  LongNames trust(&win::MachineTrust(*machine_));
  win::SetTrustOverride(*machine_, &trust);
  char16_t subject[260];
  // Filled with letters instead of zeros, so the length found below depends on a terminator having
  // really been written.
  std::fill(std::begin(subject), std::end(subject), u'x');
  EXPECT_EQ(ReadSignerCertificate(u"C:\\Fixtures\\signed32.exe", subject), win::S_OK);
  // 259 characters and the terminator fill the 260 units exactly.
  EXPECT_EQ(std::u16string(subject).size(), 259u);
  char16_t name[260] = {};
  EXPECT_EQ(QueryTrustedSigner(u"C:\\Fixtures\\signed32.exe", name), 1);
  // One character fewer than ReadSignerCertificate keeps. GetEmbeddedSigner below has the same
  // limit of 258.
  EXPECT_EQ(std::u16string(name).size(), 258u);
  char16_t embedded[260] = {};
  EXPECT_EQ(CHipsFileSignHlp::Instance()->GetEmbeddedSigner(u"C:\\Fixtures\\signed32.exe", embedded), 1);
  EXPECT_EQ(std::u16string(embedded).size(), 258u);
}

TEST_F(SignTest, OnA64BitSystemTheWindowsRegeditIsReadWithRedirectionOff) {
  sign_testing::MakeFolders(u"C:\\Windows\\SysWOW64");
  // The native regedit is signed, the 32-bit copy that redirection shows is not.
  tessel_testing::WriteBytes(u"C:\\Windows\\regedit.exe", sign_testing::FixtureBytes("signed64.exe"));
  tessel_testing::WriteBytes(u"C:\\Windows\\SysWOW64\\regedit.exe", sign_testing::FixtureBytes("unsigned32.exe"));
  machine_->os().is_64bit = true;
  CSysRedirect::Instance()->Init(1);
  struct Case {
    const char16_t* path;
    // Tells which copy was read: 1 for the signed native file, 0 for the unsigned one in SysWOW64.
    // The rows show that letter case does not matter, while a trailing space or a dot folder in
    // the path is enough to miss the special handling.
    int signed_read;
  } cases[] = {
      {u"C:\\Windows\\regedit.exe", 1},
      {u"c:\\WINDOWS\\REGEDIT.EXE", 1},
      {u"C:\\Windows\\regedit.exe ", 0},
      {u"C:\\Windows\\.\\regedit.exe", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.path, c.path + std::char_traits<char16_t>::length(c.path)));
    char16_t name[260] = {};
    EXPECT_EQ(CHipsFileSignHlp::Instance()->GetEmbeddedSigner(c.path, name), c.signed_read);
  }
  // The redirect helper is a singleton, so its setting would outlast this test if it were not put
  // back.
  CSysRedirect::Instance()->Init(0);
}

// A trust provider that takes its time: each WinVerifyTrust moves the manual clock on.
class SlowTrust : public win::TrustWrapper {
 public:
  SlowTrust(win::Trust* target, win::Machine& m, win::ULONGLONG ms) : TrustWrapper(target), machine_(m), ms_(ms) {}
  win::LONG WinVerifyTrust(win::HWND w, const win::GUID* a, void* d) override {
    // The clock moves before the call is forwarded, so the delay falls inside any measurement
    // around WinVerifyTrust, and no real time passes.
    machine_.clock().Advance(ms_);
    return TrustWrapper::WinVerifyTrust(w, a, d);
  }

 private:
  // Borrowed, so the machine has to outlive this wrapper.
  win::Machine& machine_;
  win::ULONGLONG ms_;
};

TEST_F(SignTest, TrustQueriesOfHalfASecondOrMoreAreCountedAsSlow) {
  // With a manual clock the elapsed time is exactly what SlowTrust adds.
  machine_->clock().SetManual(1000);
  struct Case {
    win::ULONGLONG ms;
    // How far the counter must grow. The limit is inclusive, as 499 ms is not counted and 500 ms
    // is, and a longer call still counts once.
    std::uint64_t counted;
  } cases[] = {{499, 0}, {500, 1}, {2000, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ms);
    SlowTrust trust(&win::MachineTrust(*machine_), *machine_, c.ms);
    win::SetTrustOverride(*machine_, &trust);
    // The counter runs on across passes, so the difference is compared and not the total.
    const std::uint64_t before = file_facts::SlowCallCount();
    char16_t name[260] = {};
    // Only the embedded-signature check takes the time, so one timed call is slow.
    EXPECT_EQ(QueryTrustedSigner(u"C:\\Fixtures\\signed32.exe", name), 1);
    EXPECT_EQ(file_facts::SlowCallCount() - before, c.counted);
    // Removed before `trust` is destroyed at the end of the pass, since the machine was given its
    // address.
    win::SetTrustOverride(*machine_, nullptr);
  }
}

}  // namespace
