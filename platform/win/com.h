// The COM that the system's stand-in libraries and their clients speak: IUnknown in its slot
// order, class factories, IDispatch with its VARIANT, BSTR and DISPPARAMS, and connection points.
// Objects are plain C++ classes whose virtual operations follow the COM slot order.
#pragma once

#include <cstdint>

#include "platform/win/types.h"

namespace win {

// {00000000-0000-0000-C000-000000000046}
inline constexpr IID IID_IUnknown = {0x00000000, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
// {00000001-0000-0000-C000-000000000046}
inline constexpr IID IID_IClassFactory = {0x00000001, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
// {00020400-0000-0000-C000-000000000046}
inline constexpr IID IID_IDispatch = {0x00020400, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
// {B196B284-BAB4-101A-B69C-00AA00341D07}
inline constexpr IID IID_IConnectionPointContainer = {0xB196B284, 0xBAB4, 0x101A, {0xB6, 0x9C, 0x00, 0xAA, 0x00, 0x34, 0x1D, 0x07}};
// {B196B286-BAB4-101A-B69C-00AA00341D07}
inline constexpr IID IID_IConnectionPoint = {0xB196B286, 0xBAB4, 0x101A, {0xB6, 0x9C, 0x00, 0xAA, 0x00, 0x34, 0x1D, 0x07}};
// The null interface id that IDispatch::Invoke takes.
inline constexpr IID IID_NULL = {0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}};

// Result codes of the COM calls.
constexpr HRESULT CLASS_E_NOAGGREGATION = static_cast<HRESULT>(0x80040110u);
constexpr HRESULT CLASS_E_CLASSNOTAVAILABLE = static_cast<HRESULT>(0x80040111u);
constexpr HRESULT CONNECT_E_NOCONNECTION = static_cast<HRESULT>(0x80040200u);
constexpr HRESULT CONNECT_E_ADVISELIMIT = static_cast<HRESULT>(0x80040201u);
constexpr HRESULT DISP_E_MEMBERNOTFOUND = static_cast<HRESULT>(0x80020003u);

// Slots 0-2 of every COM interface. QueryInterface answers S_OK with a new reference in *out for
// an interface the object has, else E_NOINTERFACE with *out null (E_POINTER for a null out).
class IUnknown {
 public:
  virtual HRESULT QueryInterface(REFIID iid, void** out) = 0;  // 0
  virtual ULONG AddRef() = 0;                                  // 1
  virtual ULONG Release() = 0;                                 // 2

 protected:
  ~IUnknown() = default;
};

// A DLL's class object. CreateInstance refuses an outer object (CLASS_E_NOAGGREGATION).
class IClassFactory : public IUnknown {
 public:
  virtual HRESULT CreateInstance(IUnknown* outer, REFIID iid, void** out) = 0;  // 3
  virtual HRESULT LockServer(BOOL lock) = 0;                                   // 4

 protected:
  ~IClassFactory() = default;
};

// ---- BSTR: a length-prefixed, NUL-terminated UTF-16 text owned by the COM allocator ----
using BSTR = char16_t*;
// A new BSTR copying the NUL-terminated `text` (null for a null text), or `length` units of it;
// null when the allocation fails. Thread-safe.
BSTR SysAllocString(const char16_t* text);
BSTR SysAllocStringLen(const char16_t* text, UINT length);
// Frees a BSTR; null is ignored.
void SysFreeString(BSTR text);
// The text's length in UTF-16 units (0 for null).
UINT SysStringLen(BSTR text);
// Test hooks: the next `count` BSTR allocations fail; and the BSTRs allocated and not yet freed.
void FailBstrAllocations(int count);
int LiveBstrCount();

// ---- VARIANT ----
using VARTYPE = std::uint16_t;
using VARIANT_BOOL = std::int16_t;
constexpr VARIANT_BOOL VARIANT_TRUE = -1;
constexpr VARIANT_BOOL VARIANT_FALSE = 0;
enum VarType : VARTYPE {
  VT_EMPTY = 0,
  VT_I4 = 3,
  VT_BSTR = 8,
  VT_DISPATCH = 9,
  VT_BOOL = 11,
  VT_UNKNOWN = 13,
  VT_UI4 = 19,
};

class IDispatch;

struct VARIANT {
  VARTYPE vt;
  WORD wReserved1;
  WORD wReserved2;
  WORD wReserved3;
  union {
    LONG lVal;
    ULONG ulVal;
    VARIANT_BOOL boolVal;
    BSTR bstrVal;
    IUnknown* punkVal;
    IDispatch* pdispVal;
    LONGLONG llVal;
  };
};
using VARIANTARG = VARIANT;

// VT_EMPTY.
void VariantInit(VARIANT* v);
// Frees what the value owns (the BSTR, a reference of the interface) and leaves VT_EMPTY.
HRESULT VariantClear(VARIANT* v);
// Clears `dest`, then copies `src` into it: a BSTR is duplicated (E_OUTOFMEMORY when that
// fails, `dest` left VT_EMPTY), an interface gets one more reference. E_POINTER for null.
HRESULT VariantCopy(VARIANT* dest, const VARIANT* src);

// ---- IDispatch ----
using DISPID = std::int32_t;
using LCID = DWORD;
constexpr WORD DISPATCH_METHOD = 0x1;

// The arguments of an Invoke: rgvarg holds them last argument first.
struct DISPPARAMS {
  VARIANTARG* rgvarg;
  DISPID* rgdispidNamedArgs;
  UINT cArgs;
  UINT cNamedArgs;
};

class IDispatch : public IUnknown {
 public:
  virtual HRESULT GetTypeInfoCount(UINT* count) = 0;                                        // 3
  virtual HRESULT GetTypeInfo(UINT index, LCID locale, void** info) = 0;                    // 4
  virtual HRESULT GetIDsOfNames(REFIID iid, LPWSTR* names, UINT count, LCID locale,
                                DISPID* ids) = 0;                                           // 5
  virtual HRESULT Invoke(DISPID id, REFIID iid, LCID locale, WORD flags, DISPPARAMS* params,
                         VARIANT* result, void* exception_info, UINT* arg_error) = 0;       // 6

 protected:
  ~IDispatch() = default;
};

// ---- Connection points ----
class IConnectionPointContainer;

class IConnectionPoint : public IUnknown {
 public:
  virtual HRESULT GetConnectionInterface(IID* iid) = 0;                           // 3
  virtual HRESULT GetConnectionPointContainer(IConnectionPointContainer** out) = 0;  // 4
  // Holds one reference on the sink until Unadvise; the cookie is never 0.
  virtual HRESULT Advise(IUnknown* sink, DWORD* cookie) = 0;                      // 5
  // CONNECT_E_NOCONNECTION for a cookie that no connection holds.
  virtual HRESULT Unadvise(DWORD cookie) = 0;                                     // 6
  virtual HRESULT EnumConnections(void** out) = 0;                                // 7

 protected:
  ~IConnectionPoint() = default;
};

class IConnectionPointContainer : public IUnknown {
 public:
  virtual HRESULT EnumConnectionPoints(void** out) = 0;                        // 3
  virtual HRESULT FindConnectionPoint(REFIID iid, IConnectionPoint** out) = 0;  // 4

 protected:
  ~IConnectionPointContainer() = default;
};

}  // namespace win
