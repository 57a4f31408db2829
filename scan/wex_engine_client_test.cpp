// The engine client: connecting with its Init bag and sink, refusals at each step, release, and
// the table that routes the engine's events to the owner's handlers.
#include "scan/wex_engine_client.h"

#include <string>
#include <vector>

#include "platform/win/com.h"
#include "platform/win/modules.h"
#include "scan/common_param.h"
#include "scan/scan_test_support.h"

namespace {

// Records which handler each event reached and with what.
class RecordingClient final : public CWEXEngClient {
 public:
  // The flag is stored as 1 or 0 so that it fits the same list as the other values.
  void OnEvent100(EngineEventValue a, EngineEventValue b, EngineEventValue c, EngineEventValue d, EngineEventValue e,
                  bool f) override {
    Add("100", {a, b, c, d, e, f ? 1u : 0u});
  }
  void OnEvent200(EngineEventValue a) override { Add("200", {a}); }
  void OnEvent201(EngineEventValue a, EngineEventValue b, EngineEventValue c, EngineEventValue d, EngineEventValue e,
                  EngineEventValue f, EngineEventValue g) override {
    Add("201", {a, b, c, d, e, f, g});
  }
  void OnEvent202(EngineEventValue a, EngineEventValue b) override { Add("202", {a, b}); }
  void OnEvent300(EngineEventValue a) override { Add("300", {a}); }
  void OnEvent301(EngineEventValue a, EngineEventValue b, EngineEventValue c) override { Add("301", {a, b, c}); }
  void OnEvent500(EngineEventValue a) override { Add("500", {a}); }
  void OnEvent600(EngineEventValue a) override { Add("600", {a}); }
  void OnEvent601(EngineEventValue a) override { Add("601", {a}); }

  // Stays empty until a handler runs, which is how the table below expresses that nothing was
  // called.
  std::string handler;
  std::vector<EngineEventValue> values;

 private:
  void Add(const char* name, std::vector<EngineEventValue> v) {
    handler = name;
    values = std::move(v);
  }
};

// Writes the whole 32-bit word whatever the type, so a boolean made from 0xFFFF reads back through
// `boolVal` as VARIANT_TRUE.
win::VARIANT Arg(win::VARTYPE vt, win::ULONG value) {
  win::VARIANT v;
  win::VariantInit(&v);
  v.vt = vt;
  v.ulVal = value;
  return v;
}

// Runs the dispatch table over argument lists that are complete, too short or wrongly typed, and
// checks both the handler reached and the values it got.
TEST(EngineEventDispatchTest, EachIdReachesItsHandlerOnlyWithEnoughRightlyTypedArguments) {
  win::BSTR text = win::SysAllocString(u"C:\\x.exe");
  win::VARIANT bstr;
  win::VariantInit(&bstr);
  bstr.vt = win::VT_BSTR;
  bstr.bstrVal = text;
  // Handlers receive the string's pointer, not a copy, so the expected value is the address
  // itself.
  const EngineEventValue text_value = reinterpret_cast<EngineEventValue>(text);
  const win::VARIANT ui4 = Arg(win::VT_UI4, 5);
  const win::VARIANT empty = Arg(win::VT_EMPTY, 0);
  const win::VARIANT yes = Arg(win::VT_BOOL, 0xFFFF);

  struct Case {
    win::DISPID id;
    std::vector<win::VARIANT> args;  // rgvarg order
    std::string handler;             // "" : nothing called
    std::vector<EngineEventValue> values;
  };
  // Event 201 accepts an empty argument where a text may stand and passes it as 0, but refuses a
  // number there. Id 999 has plenty of arguments and still reaches nothing, as the table has no
  // entry for it.
  const std::vector<Case> cases = {
      {100, {ui4, bstr, ui4, ui4, ui4, yes}, "100", {5, text_value, 5, 5, 5, 1}},
      {100, {ui4, ui4, ui4, ui4, ui4, yes}, "", {}},  // rgvarg[1] not a text
      {100, {ui4, bstr, ui4, ui4, ui4}, "", {}},      // five arguments
      {200, {ui4}, "200", {5}},
      {200, {}, "", {}},
      {201, {ui4, empty, bstr, ui4, ui4, ui4, ui4}, "201", {5, 0, text_value, 5, 5, 5, 5}},
      {201, {ui4, ui4, bstr, ui4, ui4, ui4, ui4}, "", {}},
      {202, {ui4, ui4}, "202", {5, 5}},
      {202, {ui4}, "", {}},
      {300, {ui4}, "300", {5}},
      {301, {ui4, ui4, ui4}, "301", {5, 5, 5}},
      {301, {ui4, ui4}, "", {}},
      {500, {ui4}, "500", {5}},
      {600, {ui4}, "600", {5}},
      {601, {ui4}, "601", {5}},
      {999, {ui4, ui4, ui4, ui4, ui4, ui4, ui4}, "", {}},
  };
  for (const Case& c : cases) {
    // A new owner for each case, so a handler recorded by one case cannot hide a missing call in
    // the next.
    RecordingClient owner;
    // A copy, because `DISPPARAMS` takes a pointer to non-const arguments and the case is const.
    std::vector<win::VARIANT> args = c.args;
    win::DISPPARAMS params{args.data(), nullptr, static_cast<win::UINT>(args.size()), 0};
    EXPECT_EQ(CWEXEngEventInvokeImplT<CWEXEngClient>::Dispatch(&params, c.id, &owner), 0);
    EXPECT_EQ(owner.handler, c.handler) << "id " << c.id << ", " << c.args.size() << " arguments";
    EXPECT_EQ(owner.values, c.values) << "id " << c.id;
  }
  RecordingClient owner;
  EXPECT_EQ(CWEXEngEventInvokeImplT<CWEXEngClient>::Dispatch(nullptr, 200, &owner), 0);
  // The sink's Invoke goes the same way and answers 0.
  auto* sink = new CWEXEngClient::CWEXEngEvent(&owner);
  std::vector<win::VARIANT> one = {ui4};
  win::DISPPARAMS params{one.data(), nullptr, 1, 0};
  EXPECT_EQ(sink->Invoke(300, win::IID_NULL, 0, win::DISPATCH_METHOD, &params, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(owner.handler, "300");
  // Drops the sink's first and only reference, which deletes it; the owner is on the stack and is
  // not affected.
  sink->Release();
  // Freed only now, since every copy of the text argument shares this one string.
  win::SysFreeString(text);
}

using EngineClientTest = ScanTest;

// The sink starts with one reference, held here. After a successful `Create` the client has its
// own, so the release leaves the sink alive; after a failure it deletes the sink. The bag lasts
// only for this call.
win::HRESULT CreateWithBag(CWEXEngClient& client) {
  CCommParamImplT bag;
  SetUI4Param(&bag, 0, 1812);
  auto* sink = new CWEXEngClient::CWEXEngEvent(&client);
  const win::HRESULT hr = client.Create(sink, &bag);
  sink->Release();
  return hr;
}

// Connects, tries to connect again, releases, and reconnects, then compares the engine's whole
// call log with two clean rounds.
TEST_F(EngineClientTest, ConnectsOnceAndReleasesInOrder) {
  {
    RecordingClient client;
    ASSERT_EQ(CreateWithBag(client), win::S_OK);
    EXPECT_TRUE(client.connected());
    ASSERT_EQ(wexeng::InitBags().size(), 1u);
    EXPECT_EQ(wexeng::InitBags()[0], (wexeng::Bag{{0, "ui4:1812"}}));
    // A second Create on a connected client changes nothing.
    EXPECT_EQ(CreateWithBag(client), win::E_FAIL);
    // The refused call stopped before making an engine, so no second bag reached `Init`.
    EXPECT_EQ(wexeng::InitBags().size(), 1u);
    client.Release();
    EXPECT_FALSE(client.connected());
    EXPECT_EQ(wexeng::LiveObjects(), 0);
    // An explicit release gives back the module reference too, without waiting for the destructor.
    EXPECT_EQ(ComModuleCache::EntryCount(), 0);
    // It can connect again; the destructor releases.
    ASSERT_EQ(CreateWithBag(client), win::S_OK);
  }
  // Twelve calls, six for each connection; the refused `Create` adds none. The second `Unadvise`
  // and `UnInit` come from the destructor at the end of the block above.
  EXPECT_EQ(wexeng::Calls(),
            (std::vector<std::string>{"DllGetClassObject", "CreateInstance", "Init", "Advise", "Unadvise", "UnInit",
                                      "DllGetClassObject", "CreateInstance", "Init", "Advise", "Unadvise", "UnInit"}));
  EXPECT_EQ(wexeng::LiveObjects(), 0);
}

// Makes each step of `Create` fail in turn, from finding the module to advising the sink, and
// checks what is left behind.
TEST_F(EngineClientTest, ARefusalAtAnyStepLeavesTheClientUnconnected) {
  struct Case {
    const char* step;
    wexeng::Faults faults;
    bool remove_dll;
  };
  const Case cases[] = {
      {"no DLL", {}, true},
      {"class object", {.refuse_class_object = true}, false},
      {"engine object", {.refuse_instance_at = 1}, false},
      {"Init", {.fail_init_at = 1}, false},
      {"Advise", {.refuse_advise = true}, false},
  };
  for (const Case& c : cases) {
    // Clears the previous case's state first, so that its faults and counts do not carry over.
    wexeng::Reset();
    wexeng::SetFaults(c.faults);
    if (c.remove_dll) win::UnregisterModule(kWexEngineFileName);
    {
      RecordingClient client;
      EXPECT_TRUE(win::FAILED(CreateWithBag(client))) << c.step;
      EXPECT_FALSE(client.connected()) << c.step;
      // Checked while the client still exists, so it is `Create` itself, not the destructor, that
      // must have released the engine.
      EXPECT_EQ(wexeng::LiveObjects(), 0) << c.step << ": the new engine object is released";
    }
    // Checked outside the block, because a `Create` that fails after loading the module keeps its
    // slot until the client is destroyed.
    EXPECT_EQ(ComModuleCache::EntryCount(), 0) << c.step << ": the module reference goes with the client";
    // Puts the engine module back, as the remaining cases need to get past loading it.
    if (c.remove_dll) wexeng::Register(*machine_);
  }
}

}  // namespace
