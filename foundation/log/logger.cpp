#include "foundation/log/logger.h"

#include <atomic>
#include <mutex>

#include "foundation/log/log_file.h"
#include "platform/win/registry.h"

namespace {

std::atomic<LogBase*> g_logger{nullptr};
std::mutex g_create;

bool SwitchOn(win::HKEY key, const char16_t* name) {
  win::DWORD type = 0;
  win::DWORD data = 0;
  win::DWORD size = sizeof(data);
  return win::RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<win::BYTE*>(&data), &size) ==
             win::ERROR_SUCCESS &&
         size == sizeof(data) && data == 1;
}

}  // namespace

int ReadLogSwitch() {
  win::HKEY key = nullptr;
  if (win::RegOpenKeyExW(win::HKEY_LOCAL_MACHINE, u"Software\\Kelmory\\Varnholt\\", 0, win::KEY_QUERY_VALUE,
                         &key) != win::ERROR_SUCCESS) {
    return 0;
  }
  const int choice = SwitchOn(key, u"EnableLogToFile") ? 2 : SwitchOn(key, u"EnableLogToView") ? 1 : 0;
  win::RegCloseKey(key);
  return choice;
}

LogBase* GetLogger() {
  if (LogBase* logger = g_logger.load(std::memory_order_acquire)) return logger;
  std::lock_guard<std::mutex> hold(g_create);
  if (LogBase* logger = g_logger.load(std::memory_order_acquire)) return logger;
  LogBase* logger = nullptr;
  switch (ReadLogSwitch()) {
    case 2: logger = new LogFile(); logger->Init(); break;
    case 1: logger = new LogView(); break;
    default: logger = new LogBase(); break;
  }
  g_logger.store(logger, std::memory_order_release);
  return logger;
}

void ResetLoggerForTesting() {
  std::lock_guard<std::mutex> hold(g_create);
  LogBase* logger = g_logger.exchange(nullptr);
  if (logger) logger->Uninit();
  delete logger;
}
