// The process-wide text logger's interface and its two silent forms: `LogBase` accepts every
// call and does nothing; `LogView` formats each message and emits it nowhere.
#pragma once

#include <cstdint>

class LogBase {
 public:
  LogBase() = default;
  LogBase(const LogBase&) = delete;
  LogBase& operator=(const LogBase&) = delete;

  // The two leading 32-bit arguments of LogW and LogA are ignored by every logger.
  virtual int Init() { return 1; }
  virtual int Uninit() { return 1; }
  virtual int LogW(std::uint32_t, std::uint32_t, const char16_t* /*format*/, ...) { return 1; }
  virtual int LogA(std::uint32_t, std::uint32_t, const char* /*format*/, ...) { return 1; }

  virtual ~LogBase() = default;
};

// Formats the message into 1024 characters and drops it.
class LogView : public LogBase {
 public:
  int LogW(std::uint32_t, std::uint32_t, const char16_t* format, ...) override;
  int LogA(std::uint32_t, std::uint32_t, const char* format, ...) override;
};
