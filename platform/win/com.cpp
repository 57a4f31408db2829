#include "platform/win/com.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

namespace win {
namespace {

std::atomic<int> g_fail_bstr{0};
std::atomic<int> g_live_bstr{0};

// The length in bytes sits in the four bytes before the text.
constexpr std::size_t kPrefix = 4;

bool ConsumeFailure() {
  int n = g_fail_bstr.load();
  while (n > 0) {
    if (g_fail_bstr.compare_exchange_weak(n, n - 1)) return true;
  }
  return false;
}

}  // namespace

BSTR SysAllocStringLen(const char16_t* text, UINT length) {
  if (ConsumeFailure()) return nullptr;
  const std::size_t bytes = static_cast<std::size_t>(length) * sizeof(char16_t);
  auto* block = static_cast<unsigned char*>(std::malloc(kPrefix + bytes + sizeof(char16_t)));
  if (block == nullptr) return nullptr;
  const auto prefix = static_cast<std::uint32_t>(bytes);
  std::memcpy(block, &prefix, kPrefix);
  BSTR out = reinterpret_cast<BSTR>(block + kPrefix);
  if (text != nullptr && length > 0) std::memcpy(out, text, bytes);
  else if (length > 0) std::memset(out, 0, bytes);
  out[length] = 0;
  ++g_live_bstr;
  return out;
}

BSTR SysAllocString(const char16_t* text) {
  if (text == nullptr) return nullptr;
  UINT n = 0;
  while (text[n] != 0) ++n;
  return SysAllocStringLen(text, n);
}

void SysFreeString(BSTR text) {
  if (text == nullptr) return;
  --g_live_bstr;
  std::free(reinterpret_cast<unsigned char*>(text) - kPrefix);
}

UINT SysStringLen(BSTR text) {
  if (text == nullptr) return 0;
  std::uint32_t bytes = 0;
  std::memcpy(&bytes, reinterpret_cast<unsigned char*>(text) - kPrefix, kPrefix);
  return bytes / sizeof(char16_t);
}

void FailBstrAllocations(int count) { g_fail_bstr = count; }
int LiveBstrCount() { return g_live_bstr.load(); }

void VariantInit(VARIANT* v) {
  std::memset(v, 0, sizeof(*v));
  v->vt = VT_EMPTY;
}

HRESULT VariantClear(VARIANT* v) {
  if (v == nullptr) return E_POINTER;
  switch (v->vt) {
    case VT_BSTR: SysFreeString(v->bstrVal); break;
    case VT_UNKNOWN:
    case VT_DISPATCH:
      if (v->punkVal != nullptr) v->punkVal->Release();
      break;
    default: break;
  }
  VariantInit(v);
  return S_OK;
}

HRESULT VariantCopy(VARIANT* dest, const VARIANT* src) {
  if (dest == nullptr || src == nullptr) return E_POINTER;
  if (dest == src) return S_OK;
  VariantClear(dest);
  VARIANT copy = *src;
  if (src->vt == VT_BSTR && src->bstrVal != nullptr) {
    copy.bstrVal = SysAllocStringLen(src->bstrVal, SysStringLen(src->bstrVal));
    if (copy.bstrVal == nullptr) return E_OUTOFMEMORY;
  } else if ((src->vt == VT_UNKNOWN || src->vt == VT_DISPATCH) && src->punkVal != nullptr) {
    src->punkVal->AddRef();
  }
  *dest = copy;
  return S_OK;
}

}  // namespace win
