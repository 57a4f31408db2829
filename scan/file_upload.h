// CFileUpLoad: the cloud's upload client. The system loads no upload library, so it holds no
// interface until one is attached; at stop the interface is shut down and released, and the
// library freed.
#pragma once

#include <cstdint>

#include "foundation/sync/singleton.h"
#include "platform/win/types.h"

// The upload interface: of its operations only the two called at stop are fixed.
class IFileUpLoad {
 public:
  virtual win::ULONG AddRef() = 0;                          // 0
  virtual win::ULONG Release() = 0;                         // 1
  virtual win::HRESULT Reserved2() = 0;                     // 2
  virtual win::HRESULT Reserved3() = 0;                     // 3
  virtual win::HRESULT Shutdown(std::uint32_t flags) = 0;   // 4

 protected:
  ~IFileUpLoad() = default;
};

class CFileUpLoad : public KVUtils::CSingleton<CFileUpLoad> {
 public:
  CFileUpLoad() = default;
  // Shuts the client down as Shutdown does.
  ~CFileUpLoad() override;

  // Takes over the interface's reference and the library that provided it (either may be null),
  // shutting down what was held before.
  void Attach(IFileUpLoad* upload, win::HMODULE library);
  // With an interface: its operation 4 with 0, then its release, and the pointer cleared; then
  // the library freed. Nothing more on a second call.
  void Shutdown();

  bool attached() const { return upload_ != nullptr; }

 private:
  IFileUpLoad* upload_ = nullptr;
  win::HMODULE library_ = nullptr;
};
