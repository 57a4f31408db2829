// The COM server path handler: the class id of a registry event, the server value's types and
// bounds, and the object record that takes the event's object slot.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/hips_event.h"
#include "engine/match_context.h"
#include "engine/object_info.h"
#include "foundation/codec/driver_events.h"
#include "handlers/other_rule_handlers.h"
#include "platform/win/environment.h"
#include "platform/win/machine.h"
#include "platform/win/registry.h"

namespace {

constexpr char16_t kClass[] = u"{11112222-3333-4444-5555-666677778888}";

void CopyText(char16_t* field, const std::u16string& text) {
  const std::size_t n = std::min<std::size_t>(text.size(), kDriverTextUnits);
  for (std::size_t i = 0; i < n; ++i) field[i] = text[i];
}

class ComServerPathHandlerTest : public testing::Test {
 protected:
  ComServerPathHandlerTest() {
    event_.type = kEventRegistry;
    event_.record = &record_;
    match_.objects = new EventObjectSet;
    match_.objects->objects[0] = new ObjectInfo(kRoleObject, u"C:\\old.dll", -1);
  }

  // The server value of `kClass`: `bytes` stored as they are, under `type`.
  void Register(win::DWORD type, const std::vector<std::uint8_t>& bytes) {
    win::HKEY key = nullptr;
    const std::u16string path = std::u16string(u"CLSID\\") + kClass + u"\\InprocServer32";
    ASSERT_EQ(win::RegCreateKeyExW(win::HKEY_CLASSES_ROOT, path.c_str(), 0, nullptr, 0, win::KEY_ALL_ACCESS, nullptr,
                                   &key, nullptr),
              win::ERROR_SUCCESS);
    ASSERT_EQ(win::RegSetValueExW(key, nullptr, 0, type, bytes.data(), static_cast<win::DWORD>(bytes.size())),
              win::ERROR_SUCCESS);
    win::RegCloseKey(key);
  }
  static std::vector<std::uint8_t> Bytes(const std::u16string& text, bool terminated = true) {
    std::vector<std::uint8_t> b(text.size() * 2 + (terminated ? 2 : 0));
    std::memcpy(b.data(), text.data(), text.size() * 2);
    return b;
  }
  // A key-creation event whose key path ends in the class id.
  void CreateKeyEvent() {
    record_ = {};
    record_.operation = 0;
    CopyText(record_.key_path, std::u16string(u"HKEY_LOCAL_MACHINE\\SOFTWARE\\Classes\\CLSID\\") + kClass);
  }
  std::u16string Object() const { return match_.objects->objects[0] ? match_.objects->objects[0]->path : u""; }

  win::ScopedMachine machine_;
  DriverEventType2 record_{};
  HipsEvent event_;
  MatchContext match_;
};

TEST_F(ComServerPathHandlerTest, TheServerValueBecomesTheObjectWhenItIsAWholePath) {
  ASSERT_TRUE(win::SetEnvironmentVariableW(u"LIBDIR", u"C:\\Libs"));
  const std::u16string big = u"C:\\" + std::u16string(150, u'b');
  ASSERT_TRUE(win::SetEnvironmentVariableW(u"BIG", big.c_str()));
  struct Case {
    const char* what;
    win::DWORD type;
    std::vector<std::uint8_t> bytes;
    std::u16string object;  // empty: the handler ends and the old object stays
  };
  const Case cases[] = {
      {"expanded", win::REG_EXPAND_SZ, Bytes(u"%LIBDIR%\\server.dll"), u"C:\\Libs\\server.dll"},
      {"taken as it is", win::REG_SZ, Bytes(u"%LIBDIR%\\server.dll"), u"%LIBDIR%\\server.dll"},
      {"short and unterminated", win::REG_SZ, Bytes(u"C:\\s.dll", false), u"C:\\s.dll"},
      {"a number", win::REG_DWORD, {1, 0, 0, 0}, u""},
      // 520 bytes without a terminator: read whole and terminated, but 260 characters fit no path.
      {"unterminated, filling the buffer", win::REG_SZ, Bytes(std::u16string(260, u'x'), false), u""},
      {"unterminated expandable, filling the buffer", win::REG_EXPAND_SZ, Bytes(std::u16string(260, u'x'), false),
       u""},
      // 520 bytes without a terminator that expand to 259 characters: read whole, terminated after
      // the 520 bytes and expanded.
      {"unterminated expandable, shrinking", win::REG_EXPAND_SZ,
       Bytes(u"%LIBDIR%" + std::u16string(252, u'y'), false), u"C:\\Libs" + std::u16string(252, u'y')},
      {"longer than the buffer", win::REG_SZ, Bytes(std::u16string(300, u'x')), u""},
      {"expanded to 260 characters", win::REG_EXPAND_SZ, Bytes(u"%BIG%\\" + std::u16string(106, u'a')), u""},
      {"expanded to 259 characters", win::REG_EXPAND_SZ, Bytes(u"%BIG%\\" + std::u16string(105, u'a')),
       big + u"\\" + std::u16string(105, u'a')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Register(c.type, c.bytes);
    CreateKeyEvent();
    delete match_.objects->objects[0];
    match_.objects->objects[0] = new ObjectInfo(kRoleObject, u"C:\\old.dll", -1);
    const std::u16string want = c.object.empty() ? u"C:\\old.dll" : c.object;
    EXPECT_EQ(ComServerPathHandler(nullptr, nullptr, nullptr, &event_, nullptr, &match_), 0);
    EXPECT_EQ(Object(), want);
    if (want != u"C:\\old.dll") {
      EXPECT_EQ(std::u16string(event_.target), want);
    }
  }
}

TEST_F(ComServerPathHandlerTest, TheClassIdComesFromTheKeyOrTheValueDataByOperation) {
  Register(win::REG_SZ, Bytes(u"C:\\server.dll"));
  struct Case {
    std::uint32_t operation;
    std::u16string key;
    std::u16string data;
    bool found;
  };
  const std::u16string in_key = std::u16string(u"HKEY_CLASSES_ROOT\\CLSID\\") + kClass;
  const Case cases[] = {
      {0, in_key, u"", true},
      {0, in_key + u"\\", u"", false},  // nothing after the last backslash
      {1, u"HKEY_CLASSES_ROOT\\x", kClass, true},
      {2, u"HKEY_CLASSES_ROOT\\x", std::u16string(kClass) + u"\\", true},  // its own backslash kept
      {2, u"HKEY_CLASSES_ROOT\\x", std::u16string(kClass) + u"trailing", true},  // cut at 38 characters
      {3, in_key, kClass, false},
      {1, in_key, u"", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.operation << " " << c.data.size());
    record_ = {};
    record_.operation = c.operation;
    CopyText(record_.key_path, c.key);
    CopyText(record_.value_data, c.data);
    delete match_.objects->objects[0];
    match_.objects->objects[0] = nullptr;
    ComServerPathHandler(nullptr, nullptr, nullptr, &event_, nullptr, &match_);
    EXPECT_EQ(Object(), c.found ? u"C:\\server.dll" : u"");
  }
  // A file event is not looked at.
  event_.type = kEventFile;
  ComServerPathHandler(nullptr, nullptr, nullptr, &event_, nullptr, &match_);
  EXPECT_EQ(Object(), u"");
}

TEST_F(ComServerPathHandlerTest, TheNewObjectIsVerifiedWhenTheItemVerifiesObjects) {
  Register(win::REG_SZ, Bytes(u"C:\\server.dll"));
  for (const std::uint32_t mask : {0u, 1u, 3u, 2u, 6u}) {
    CreateKeyEvent();
    match_.objects->verify_mask = mask;
    ComServerPathHandler(nullptr, nullptr, nullptr, &event_, nullptr, &match_);
    const ObjectInfo* object = match_.objects->objects[0];
    ASSERT_NE(object, nullptr);
    EXPECT_EQ(object->cache_key, -1);
    EXPECT_EQ(object->role, kRoleObject);
    EXPECT_EQ((object->flags & object_flags::kVerify) != 0, mask == 0 || (mask & 1) != 0) << mask;
  }
}

}  // namespace
