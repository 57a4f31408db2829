// The reply streak: two equal replies in a row make a streak, another reply starts over, test
// mode records nothing, and bad paths or values are refused.
#include "engine/reply_streak.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/win/machine.h"
#include "platform/win/registry.h"

namespace {

// Starts at -1, which GetReplyStreak never stores for a good path, so an output left unwritten
// shows up in the caller's comparison.
int Get(ReplyStreak& s, const char16_t* path) {
  int value = -1;
  EXPECT_EQ(s.GetReplyStreak(path, &value), ReplyStreak::kStatusOk);
  return value;
}

// Follows one path through counts 1, 2, 1, 2: the answer is 2 after each first reply and the reply
// itself after each second. Forgetting the path then brings back 2.
TEST(ReplyStreak, TwoEqualRepliesInARowMakeAStreak) {
  ReplyStreak s(false);
  const char16_t* p = u"C:\\a.exe";
  EXPECT_EQ(Get(s, p), 2);
  s.RecordReplyStreak(p, 1);
  EXPECT_EQ(Get(s, p), 2);
  s.RecordReplyStreak(p, 1);
  EXPECT_EQ(Get(s, p), 1);
  s.RecordReplyStreak(p, 0);
  EXPECT_EQ(Get(s, p), 2);
  s.RecordReplyStreak(p, 0);
  EXPECT_EQ(Get(s, p), 0);
  EXPECT_EQ(Get(s, u"c:\\A.EXE"), 2);  // paths compare exactly
  EXPECT_EQ(s.ForgetReplyStreak(p), ReplyStreak::kStatusOk);
  EXPECT_EQ(Get(s, p), 2);
}

TEST(ReplyStreak, BadPathsAndValuesAreRefused) {
  ReplyStreak s(false);
  // The two lengths sit on either side of the limit: 260 characters pass and 261 are refused.
  const std::u16string longest(260, u'p');
  const std::u16string too_long(261, u'p');
  int value = -1;
  EXPECT_EQ(s.GetReplyStreak(nullptr, &value), ReplyStreak::kStatusBadArgument);
  // The output changes from -1 to 2 although the call was refused.
  EXPECT_EQ(value, 2);
  EXPECT_EQ(s.GetReplyStreak(too_long.c_str(), &value), ReplyStreak::kStatusBadArgument);
  EXPECT_EQ(s.RecordReplyStreak(too_long.c_str(), 1), ReplyStreak::kStatusBadArgument);
  EXPECT_EQ(s.RecordReplyStreak(u"C:\\a.exe", 2), ReplyStreak::kStatusBadArgument);
  EXPECT_EQ(s.ForgetReplyStreak(nullptr), ReplyStreak::kStatusBadArgument);
  // Recorded twice because one reply alone would still read as 2, hiding whether the path was
  // stored.
  EXPECT_EQ(s.RecordReplyStreak(longest.c_str(), 1), ReplyStreak::kStatusOk);
  EXPECT_EQ(s.RecordReplyStreak(longest.c_str(), 1), ReplyStreak::kStatusOk);
  EXPECT_EQ(Get(s, longest.c_str()), 1);
}

// Returns void because the ASSERT macros need it; a failed ASSERT leaves only this helper, and the
// calling test goes on.
void SetTestMode(win::DWORD value) {
  win::HKEY key = nullptr;
  ASSERT_EQ(win::RegCreateKeyExW(win::HKEY_LOCAL_MACHINE, u"Software\\Kelmory\\Varnholt", 0, nullptr, 0,
                                 win::KEY_ALL_ACCESS, nullptr, &key, nullptr),
            win::ERROR_SUCCESS);
  ASSERT_EQ(win::RegSetValueExW(key, u"TestMode", 0, win::REG_DWORD, reinterpret_cast<const win::BYTE*>(&value),
                                sizeof(value)),
            win::ERROR_SUCCESS);
  win::RegCloseKey(key);
}

TEST(ReplyStreak, TestModeFromTheRegistryRecordsNothing) {
  win::ScopedMachine machine;
  EXPECT_FALSE(ReplyStreak::ReadTestMode());
  // Any number other than 1 counts as off, even a non-zero one.
  SetTestMode(2);
  EXPECT_FALSE(ReplyStreak::ReadTestMode());
  SetTestMode(1);
  EXPECT_TRUE(ReplyStreak::ReadTestMode());

  // The default constructor is needed here, since the one taking a bool would bypass the registry.
  // It must record only after SetTestMode(1), as the first recording fixes the mode.
  ReplyStreak s;
  EXPECT_EQ(s.RecordReplyStreak(u"C:\\a.exe", 1), ReplyStreak::kStatusOk);
  EXPECT_EQ(s.RecordReplyStreak(u"C:\\a.exe", 1), ReplyStreak::kStatusOk);
  // Both recordings answered kStatusOk, yet no streak exists: test mode drops replies without
  // reporting an error.
  EXPECT_EQ(Get(s, u"C:\\a.exe"), 2);
}

}  // namespace
