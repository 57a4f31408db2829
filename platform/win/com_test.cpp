// BSTR and VARIANT helpers, and the case-blind CompareStringW.
#include "platform/win/com.h"

#include <gtest/gtest.h>

#include "platform/win/compare_string.h"

namespace {

class CountedUnknown : public win::IUnknown {
 public:
  win::HRESULT QueryInterface(win::REFIID, void** out) override {
    *out = nullptr;
    return win::E_NOINTERFACE;
  }
  win::ULONG AddRef() override { return ++count; }
  win::ULONG Release() override { return --count; }
  win::ULONG count = 1;
};

TEST(ComTest, BstrKeepsItsLengthAndCopiesIntoVariants) {
  const int live = win::LiveBstrCount();
  win::BSTR text = win::SysAllocStringLen(u"a|b\0c", 5);  // an inner NUL is part of the text
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(win::SysStringLen(text), 5u);
  EXPECT_EQ(text[5], 0);

  win::VARIANT src;
  win::VariantInit(&src);
  src.vt = win::VT_BSTR;
  src.bstrVal = text;
  win::VARIANT dest;
  win::VariantInit(&dest);
  ASSERT_EQ(win::VariantCopy(&dest, &src), win::S_OK);
  EXPECT_NE(dest.bstrVal, text);
  EXPECT_EQ(std::u16string(dest.bstrVal, win::SysStringLen(dest.bstrVal)), std::u16string(u"a|b\0c", 5));

  // A failed duplicate leaves the destination empty and reports it.
  win::FailBstrAllocations(1);
  EXPECT_EQ(win::VariantCopy(&dest, &src), win::E_OUTOFMEMORY);
  EXPECT_EQ(dest.vt, win::VT_EMPTY);
  win::BSTR next = win::SysAllocString(u"x");
  EXPECT_NE(next, nullptr) << "only one allocation was to fail";
  win::SysFreeString(next);

  win::VariantClear(&src);
  EXPECT_EQ(win::LiveBstrCount(), live);
  EXPECT_EQ(win::SysStringLen(nullptr), 0u);
}

TEST(ComTest, InterfaceVariantsHoldAReference) {
  CountedUnknown object;
  win::VARIANT a;
  win::VariantInit(&a);
  a.vt = win::VT_UNKNOWN;
  a.punkVal = &object;
  win::VARIANT b;
  win::VariantInit(&b);
  ASSERT_EQ(win::VariantCopy(&b, &a), win::S_OK);
  EXPECT_EQ(object.count, 2u);
  win::VariantClear(&b);
  EXPECT_EQ(object.count, 1u);
  EXPECT_EQ(b.vt, win::VT_EMPTY);
}

TEST(ComTest, CompareStringIgnoresOnlyAsciiCase) {
  struct Case {
    const char16_t* a;
    const char16_t* b;
    win::DWORD flags;
    int expected;
  };
  const Case cases[] = {
      {u"C:\\Users\\A.LNK", u"c:\\users\\a.lnk", win::NORM_IGNORECASE, win::CSTR_EQUAL},
      {u"C:\\Users\\A.LNK", u"c:\\users\\a.lnk", 0, win::CSTR_LESS_THAN},
      {u"abc", u"abcd", win::NORM_IGNORECASE, win::CSTR_LESS_THAN},
      {u"\u00C4", u"\u00E4", win::NORM_IGNORECASE, win::CSTR_LESS_THAN},  // not an ASCII letter
      {u"b", u"A", win::NORM_IGNORECASE, win::CSTR_GREATER_THAN},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(win::CompareStringW(win::LOCALE_USER_DEFAULT, c.flags, c.a, -1, c.b, -1), c.expected)
        << std::string(c.a, c.a + 1);
  }
  EXPECT_EQ(win::CompareStringW(0, win::NORM_IGNORECASE, u"ab", 1, u"A", -1), win::CSTR_EQUAL);
  EXPECT_EQ(win::CompareStringW(0, win::NORM_IGNORECASE, nullptr, -1, u"A", -1), 0);
}

}  // namespace
