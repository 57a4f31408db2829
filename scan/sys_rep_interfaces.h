// The system-repair scan provider "ORVSysRepProv.dll" as the shortcut and URL post-scan uses it:
// its class and interface ids, the provider, its task factory, tasks and their parameters,
// progress and result objects, the ids of the result values, and the event ids.
#pragma once

#include "platform/win/com.h"
#include "scan/com_interfaces.h"

inline constexpr char16_t kSysRepProviderFileName[] = u"ORVSysRepProv.dll";
// {62FF7F85-0DC6-440A-97D0-27F4E1E2924B}
inline constexpr win::CLSID CLSID_SysRepProvider = {0x62FF7F85, 0x0DC6, 0x440A, {0x97, 0xD0, 0x27, 0xF4, 0xE1, 0xE2, 0x92, 0x4B}};
// {E2555C99-EC87-4CAC-ABD9-C2A87DC47D7E}
inline constexpr win::IID IID_IKVSRScanProvider = {0xE2555C99, 0xEC87, 0x4CAC, {0xAB, 0xD9, 0xC2, 0xA8, 0x7D, 0xC4, 0x7D, 0x7E}};
// {13CBFF4D-5A99-4B32-AF9F-4CC64AE35F11}
inline constexpr win::IID IID_IKVSRTaskFactory = {0x13CBFF4D, 0x5A99, 0x4B32, {0xAF, 0x9F, 0x4C, 0xC6, 0x4A, 0xE3, 0x5F, 0x11}};
// {00010001-0001-0000-A1BB-DAA43720A1A2}: the kind of task the post-scan starts.
inline constexpr win::GUID kSysRepScanTaskKind = {0x00010001, 0x0001, 0x0000, {0xA1, 0xBB, 0xDA, 0xA4, 0x37, 0x20, 0xA1, 0xA2}};
// {6F3A03F1-998A-451D-B21B-2D5954D845BF}
inline constexpr win::IID IID_IKVSRTaskParam = {0x6F3A03F1, 0x998A, 0x451D, {0xB2, 0x1B, 0x2D, 0x59, 0x54, 0xD8, 0x45, 0xBF}};
// {F816170D-D805-4E2F-8383-F5A76559C962}: the provider's events, a dispatch interface.
inline constexpr win::IID IID_IKVSRScanEvent = {0xF816170D, 0xD805, 0x4E2F, {0x83, 0x83, 0xF5, 0xA7, 0x65, 0x59, 0xC9, 0x62}};
// {D9C60C85-33E6-418E-880F-29C0CCD8EE9A}
inline constexpr win::IID IID_IKVSRScanProgress = {0xD9C60C85, 0x33E6, 0x418E, {0x88, 0x0F, 0x29, 0xC0, 0xCC, 0xD8, 0xEE, 0x9A}};
// {3536C4D3-2034-4476-B393-7EE0466D7A18}
inline constexpr win::IID IID_IKVSRScanResult = {0x3536C4D3, 0x2034, 0x4476, {0xB3, 0x93, 0x7E, 0xE0, 0x46, 0x6D, 0x7A, 0x18}};

class IKVSRScanProvider : public win::IUnknown {
 public:
  virtual win::HRESULT Init(ICommonParam* bag) = 0;  // 3
  virtual win::HRESULT UnInit() = 0;                 // 4

 protected:
  ~IKVSRScanProvider() = default;
};

class IKVSRScanTask;

class IKVSRTaskFactory : public win::IUnknown {
 public:
  // A new task of `kind`; it also answers IKVSRTaskParam.
  virtual win::HRESULT CreateTask(const win::GUID& kind, IKVSRScanTask** task) = 0;  // 3

 protected:
  ~IKVSRTaskFactory() = default;
};

// A task's parameters (also read of a progress object: parameter 0 is the task's sequence
// number).
class IKVSRTaskParam : public win::IUnknown {
 public:
  virtual win::HRESULT GetParam(win::ULONG id, win::VARIANT* out) = 0;  // 3
  virtual win::HRESULT SetParam(win::ULONG id, win::VARIANT value) = 0;  // 4

 protected:
  ~IKVSRTaskParam() = default;
};

// The task object as CreateTask gives it: operation 4 starts it on the provider's thread.
class IKVSRScanTask : public win::IUnknown {
 public:
  virtual win::HRESULT Reserved3() = 0;  // 3
  virtual win::HRESULT Start() = 0;      // 4

 protected:
  ~IKVSRScanTask() = default;
};

// The progress of a task; the post-scan only asks it for IKVSRTaskParam.
class IKVSRScanProgress : public win::IUnknown {
 protected:
  ~IKVSRScanProgress() = default;
};

class IKVSRScanResult : public win::IUnknown {
 public:
  // The value of `key` (a VT_I4 id) in *out; E_INVALIDARG for a value the result lacks.
  virtual win::HRESULT GetValue(win::VARIANT key, win::VARIANT* out) = 0;  // 3
  virtual win::HRESULT Reserved4() = 0;                                    // 4
  virtual win::HRESULT Reserved5() = 0;                                    // 5
  virtual win::HRESULT Reserved6() = 0;                                    // 6
  virtual win::HRESULT Reserved7() = 0;                                    // 7
  // Asks the provider to repair what the result found; event 2200 tells the outcome.
  virtual win::HRESULT Repair() = 0;  // 8

 protected:
  ~IKVSRScanResult() = default;
};

// Ids of a task's parameters and of the provider's Init bag.
inline constexpr win::ULONG kTaskParamPaths = 1;
inline constexpr win::ULONG kTaskParamSequence = 0;
inline constexpr win::ULONG kTaskParamOption = 1004;
// Ids of a result's values.
enum ScanResultValue : win::LONG {
  kResultKind = 55,      // 1 shortcut, 2 URL, 0 the third kind
  kResultSequence = 56,  // the task's sequence number
  kResultVerdict = 57,   // of a shortcut or URL result
  kResultLnkText = 53,
  kResultUrlText = 54,
  kResultValue100 = 100,  // 32-bit value of a kind-0 result
  kResultText1 = 1,       // text of a kind-0 result
  kResultText4 = 4,       // present in every result
};
// The provider's events.
inline constexpr win::DISPID kEventProgress = 2000;
inline constexpr win::DISPID kEventItemResult = 2100;
inline constexpr win::DISPID kEventTaskFinished = 2200;
