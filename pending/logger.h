// Placeholder of the process-wide text logger: the logger exists and accepts every call, but no
// component writes to it and it writes no file.
#pragma once

#include <cstdint>

class LogBase {
 public:
  virtual int Init() { return 1; }
  virtual int Uninit() { return 1; }
  virtual int LogW(std::uint32_t, std::uint32_t, const char16_t* /*format*/, ...) { return 0; }
  virtual int LogA(std::uint32_t, std::uint32_t, const char* /*format*/, ...) { return 0; }

 protected:
  ~LogBase() = default;
};

class NullLogger final : public LogBase {};

inline LogBase* GetLogger() {
  static NullLogger logger;
  return &logger;
}
