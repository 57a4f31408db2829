// Fakes for the shortcut and URL post-scan tests: a provider result with chosen values, and the
// engine's services with a user-choice store.
#pragma once

#include <atomic>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "engine/sibling_interfaces.h"
#include "scan/scan_engine_services.h"
#include "scan/sys_rep_interfaces.h"

// A result whose values are given: numbers (VT_UI4) and texts (VT_BSTR).
class FakeResult final : public IKVSRScanResult {
 public:
  // An id present in both maps answers with its number, because GetValue searches numbers_ first.
  // The object starts with one reference that belongs to whoever created it.
  FakeResult(std::map<win::LONG, win::ULONG> numbers, std::map<win::LONG, std::u16string> texts = {})
      : numbers_(std::move(numbers)), texts_(std::move(texts)) {}
  win::HRESULT QueryInterface(win::REFIID iid, void** out) override {
    if (iid == win::IID_IUnknown || iid == IID_IKVSRScanResult) {
      // Each successful query hands out a reference of its own, which the receiver has to release.
      AddRef();
      *out = this;
      return win::S_OK;
    }
    *out = nullptr;
    return win::E_NOINTERFACE;
  }
  win::ULONG AddRef() override { return ++references; }
  win::ULONG Release() override {
    // The new count goes into a local first, because the member no longer exists after the delete.
    const win::ULONG left = --references;
    if (left == 0) delete this;
    return left;
  }
  win::HRESULT GetValue(win::VARIANT key, win::VARIANT* out) override {
    // This frees what out held before, so callers must pass an initialised VARIANT. An unknown id
    // leaves it empty.
    win::VariantClear(out);
    if (auto it = numbers_.find(key.lVal); it != numbers_.end()) {
      out->vt = win::VT_UI4;
      out->ulVal = it->second;
      return win::S_OK;
    }
    if (auto it = texts_.find(key.lVal); it != texts_.end()) {
      out->vt = win::VT_BSTR;
      // The string is a new allocation that the caller frees with VariantClear.
      out->bstrVal = win::SysAllocString(it->second.c_str());
      return win::S_OK;
    }
    return win::E_INVALIDARG;
  }
  win::HRESULT Reserved4() override { return win::E_NOTIMPL; }
  win::HRESULT Reserved5() override { return win::E_NOTIMPL; }
  win::HRESULT Reserved6() override { return win::E_NOTIMPL; }
  win::HRESULT Reserved7() override { return win::E_NOTIMPL; }
  win::HRESULT Repair() override { return win::S_OK; }

  // The count is public so that tests can compare it directly.
  std::atomic<win::ULONG> references{1};

 private:
  std::map<win::LONG, win::ULONG> numbers_;
  std::map<win::LONG, std::u16string> texts_;
};

// A progress object that answers no interface.
class FakeProgress final : public IKVSRScanProgress {
 public:
  win::HRESULT QueryInterface(win::REFIID, void** out) override {
    *out = nullptr;
    return win::E_NOINTERFACE;
  }
  // The counts are constant, so Release never deletes the object and its declarer decides how long
  // it lives.
  win::ULONG AddRef() override { return 1; }
  win::ULONG Release() override { return 1; }
};

class FakeChoices final : public IHipsUserChoosePolicy {
 public:
  int Reload() override { return 1; }
  int FindGroupChoice(const char16_t*, const char16_t*, const char16_t*, int, int, int*) override { return 0; }
  int FindChoice(const char16_t* subject, const char16_t* group, const char16_t* object, int type, int* answer) override {
    // The question is kept even when no answer is stored. The type becomes a single character, so
    // 2 gives "2" and only 0 to 9 give a digit.
    found = std::u16string(subject) + u"|" + group + u"|" + object + u"|" + char16_t(u'0' + type);
    if (stored_answer < 0) return 0;
    *answer = stored_answer;
    return 1;
  }
  int Reserved3() override { return 0; }
  int AddChoice(const std::uint8_t* record) override {
    // The bytes are copied because the record belongs to the caller; SaveUserChoice passes a local
    // array.
    added.assign(record, record + user_choice::kSize);
    return 1;
  }
  int stored_answer = -1;  // -1: no choice
  std::u16string found;
  std::vector<std::uint8_t> added;
};

class FakeServices final : public IScanEngineServices {
 public:
  int AddRecentDecision(const std::u16string& group, HipsEvent* event, int verdict) override {
    recent_group = group;
    // Only the pointer is kept, so it may be followed only while the item that owns the event is
    // alive.
    recent_event = event;
    recent_verdict = verdict;
    return 1;
  }
  void AddEventRecord(const std::u16string& a, const std::u16string& b, const std::u16string& c,
                      const std::u16string& d) override {
    event_record = {a, b, c, d};
  }
  // The store is a member of this object, so the caller must not free it.
  IHipsUserChoosePolicy* UserChoices() override { return has_store ? &store : nullptr; }

  bool has_store = true;
  FakeChoices store;
  std::u16string recent_group;
  HipsEvent* recent_event = nullptr;
  int recent_verdict = -1;
  std::vector<std::u16string> event_record;
};
