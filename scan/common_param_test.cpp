// The stack parameter bag: set, add, get and the walk over its entries.
#include "scan/common_param.h"

#include <gtest/gtest.h>

#include <map>

namespace {

class Collect final : public ICommonParamCallback {
 public:
  explicit Collect(win::HRESULT answer) : answer_(answer) {}
  win::HRESULT OnParam(win::ULONG id, const win::VARIANT& value) override {
    seen[id] = value.ulVal;
    return answer_;
  }
  std::map<win::ULONG, win::ULONG> seen;

 private:
  win::HRESULT answer_;
};

win::VARIANT UI4(win::ULONG v) {
  win::VARIANT out;
  win::VariantInit(&out);
  out.vt = win::VT_UI4;
  out.ulVal = v;
  return out;
}

TEST(CommonParamTest, SetReplacesAddKeepsAndGetCopies) {
  const int live = win::LiveBstrCount();
  {
    CCommParamImplT bag;
    EXPECT_EQ(bag.AddRef(), 0u);
    EXPECT_EQ(bag.Release(), 0u);
    void* out = &bag;
    EXPECT_EQ(bag.QueryInterface(win::IID_IUnknown, &out), win::E_NOINTERFACE);
    EXPECT_EQ(out, nullptr);

    EXPECT_EQ(SetUI4Param(&bag, 0, 1812), win::S_OK);
    EXPECT_EQ(SetUI4Param(&bag, 0, 1828), win::S_OK);  // replaced
    EXPECT_EQ(bag.AddParam(0, UI4(7)), win::S_OK);     // kept
    EXPECT_EQ(bag.AddParam(9, UI4(3)), win::S_OK);
    EXPECT_EQ(SetBstrParam(&bag, u"C:\\a|C:\\b"), win::S_OK);

    win::VARIANT v;
    win::VariantInit(&v);
    ASSERT_EQ(bag.GetParam(0, &v), win::S_OK);
    EXPECT_EQ(v.ulVal, 1828u);
    ASSERT_EQ(bag.GetParam(1, &v), win::S_OK);
    ASSERT_EQ(v.vt, win::VT_BSTR);
    EXPECT_EQ(std::u16string(v.bstrVal), u"C:\\a|C:\\b");
    win::VariantClear(&v);
    EXPECT_EQ(bag.GetParam(5, &v), win::E_INVALIDARG);

    // A BSTR that cannot be made raises, leaving the bag as it was.
    win::FailBstrAllocations(1);
    EXPECT_THROW(SetBstrParam(&bag, u"x"), ComError);
    ASSERT_EQ(bag.GetParam(1, &v), win::S_OK);
    EXPECT_EQ(std::u16string(v.bstrVal), u"C:\\a|C:\\b");
    win::VariantClear(&v);
  }
  EXPECT_EQ(win::LiveBstrCount(), live) << "the bag frees its texts";
}

TEST(CommonParamTest, EnumStopsAtANegativeAnswer) {
  CCommParamImplT empty;
  Collect none(win::S_OK);
  EXPECT_EQ(empty.EnumParams(&none), win::S_OK);

  CCommParamImplT bag;
  SetUI4Param(&bag, 0, 10);
  SetUI4Param(&bag, 9, 3);
  Collect all(win::S_FALSE);
  EXPECT_EQ(bag.EnumParams(&all), win::S_FALSE);  // the last call's answer
  EXPECT_EQ(all.seen, (std::map<win::ULONG, win::ULONG>{{0, 10}, {9, 3}}));
  Collect stop(win::E_FAIL);
  EXPECT_EQ(bag.EnumParams(&stop), 1);
  EXPECT_EQ(stop.seen.size(), 1u);
}

}  // namespace
