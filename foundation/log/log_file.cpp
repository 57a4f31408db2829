#include "foundation/log/log_file.h"

#include <algorithm>
#include <cstdarg>
#include <iterator>
#include <new>

#include "platform/libs/tessel/wide_printf.h"
#include "platform/win/clock.h"
#include "platform/win/file_system.h"
#include "platform/win/files.h"
#include "platform/win/handles.h"
#include "platform/win/modules.h"
#include "platform/win/sync_objects.h"
#include "platform/win/threads.h"
#include "platform/win/waitable.h"

namespace {

constexpr std::size_t kLineUnits = 2048;
constexpr win::LONG kMaxSignalled = 1000;

std::u16string Format(const char16_t* format, ...) {
  va_list args;
  va_start(args, format);
  std::u16string text = tessel::FormatWideV(format, args);
  va_end(args);
  return text;
}

// Writes the local time into the record as `format` (year, month, day, hour, minute, second).
void StampLocalTime(LogRecord* record, const char16_t* format) {
  win::SYSTEMTIME now{};
  win::GetLocalTime(&now);
  const std::u16string text = Format(format, int{now.wYear}, int{now.wMonth}, int{now.wDay}, int{now.wHour},
                                     int{now.wMinute}, int{now.wSecond});
  const std::size_t n = std::min<std::size_t>(text.size(), std::size(record->time) - 1);
  std::copy_n(text.data(), n, record->time);
  record->time[n] = 0;
}

LogRecord* NewRecord() {
  LogRecord* record = new (std::nothrow) LogRecord();
  if (record) {
    record->process_id = win::GetCurrentProcessId();
    record->thread_id = win::GetCurrentThreadId();
  }
  return record;
}

void CloseIfOpen(win::HANDLE& h) {
  if (h && h != win::INVALID_HANDLE_VALUE) win::CloseHandle(h);
  h = nullptr;
}

win::HANDLE OpenLog(const std::u16string& path) {
  return win::CreateFileW(path.c_str(), win::GENERIC_WRITE,
                          win::FILE_SHARE_READ | win::FILE_SHARE_WRITE | win::FILE_SHARE_DELETE, nullptr,
                          win::OPEN_ALWAYS, win::FILE_ATTRIBUTE_NORMAL, nullptr);
}

}  // namespace

LogFile::~LogFile() { Uninit(); FreeQueued(); }

std::u16string LogFile::LogPathFor(const std::u16string& exe) {
  const std::size_t last = exe.rfind(u'\\');
  if (last == std::u16string::npos || last == 0) return {};
  const std::size_t parent = exe.rfind(u'\\', last - 1);
  if (parent == std::u16string::npos) return {};
  return exe.substr(0, parent) + u"\\KVHipsLog.txt";
}

std::u16string LogFile::LineOf(const LogRecord& record) {
  std::u16string line(record.time);
  line += Format(u" Tid[%d] - ", static_cast<int>(record.thread_id));
  line += record.message;
  if (line.size() > kLineUnits - 2) line.resize(kLineUnits - 2);
  line += u"\r\n";
  return line;
}

int LogFile::Init() {
  char16_t exe[1024] = {};
  const win::DWORD n = win::GetModuleFileNameW(nullptr, exe, 1024);
  path_ = n > 0 && n < 1024 ? LogPathFor(exe) : std::u16string();
  if (path_.empty()) return 0;

  file_ = OpenLog(path_);
  if (file_ == win::INVALID_HANDLE_VALUE) {
    file_ = nullptr;
    return 0;
  }
  win::LARGE_INTEGER size{};
  if (win::GetFileSizeEx(file_, &size) && static_cast<std::uint64_t>(size.QuadPart) > kMaxFileBytes) {
    CloseIfOpen(file_);
    win::DeleteFileW(path_.c_str());
    file_ = OpenLog(path_);
    if (file_ == win::INVALID_HANDLE_VALUE) {
      file_ = nullptr;
      return 0;
    }
  }

  FreeQueued();

  stop_event_ = win::CreateEventW(nullptr, win::FALSE, win::FALSE, nullptr);
  semaphore_ = win::CreateSemaphoreW(nullptr, 0, kMaxSignalled, nullptr);
  if (stop_event_ && semaphore_) thread_ = win::CreateThread(nullptr, 0, &LogFile::WriterThread, this, 0, &thread_id_);
  if (!thread_) {
    CloseAll();
    return 0;
  }
  started_ = true;
  return 1;
}

int LogFile::Uninit() {
  if (!started_) return 1;
  win::SetEvent(stop_event_);
  win::WaitForSingleObject(thread_, win::INFINITE);
  FreeQueued();
  CloseAll();
  started_ = false;
  return 1;
}

void LogFile::CloseAll() {
  CloseIfOpen(thread_);
  CloseIfOpen(semaphore_);
  CloseIfOpen(stop_event_);
  CloseIfOpen(file_);
}

void LogFile::Enqueue(LogRecord* record) {
  {
    CAutoLock hold(lock_);
    queue_.push_back(record);
  }
  // At the semaphore's maximum the release fails; the record stays queued and the writer,
  // which empties the queue at each wake, still writes it.
  if (semaphore_) win::ReleaseSemaphore(semaphore_, 1, nullptr);
}

int LogFile::LogW(std::uint32_t, std::uint32_t, const char16_t* format, ...) {
  LogRecord* record = NewRecord();
  if (!record) return 0;
  StampLocalTime(record, u"(%d.%d.%d %d:%d:%d)");
  va_list args;
  va_start(args, format);
  logging::FormatWideMessage(record->message, format, args);
  va_end(args);
  Enqueue(record);
  return 1;
}

int LogFile::LogA(std::uint32_t, std::uint32_t, const char* format, ...) {
  LogRecord* record = NewRecord();
  if (!record) return 0;
  StampLocalTime(record, u"(%d-%d-%d %d:%d:%d)");
  va_list args;
  va_start(args, format);
  logging::FormatNarrowMessage(record->message, format, args);
  va_end(args);
  Enqueue(record);
  return 1;
}

win::DWORD LogFile::WriterThread(void* self) {
  LogFile* log = static_cast<LogFile*>(self);
  const win::HANDLE waits[2] = {log->stop_event_, log->semaphore_};
  for (;;) {
    const win::DWORD woke = win::WaitForMultipleObjects(2, waits, win::FALSE, win::INFINITE);
    if (woke != win::WAIT_OBJECT_0 + 1) return 0;
    log->WriteQueued();
  }
}

void LogFile::WriteQueued() {
  for (;;) {
    LogRecord* record = nullptr;
    {
      CAutoLock hold(lock_);
      if (queue_.empty()) return;
      record = queue_.front();
      queue_.pop_front();
    }
    const std::u16string line = LineOf(*record);
    delete record;
    win::SetFilePointerEx(file_, win::LARGE_INTEGER{}, nullptr, win::FILE_END);
    win::DWORD written = 0;
    win::WriteFile(file_, line.data(), static_cast<win::DWORD>(line.size() * sizeof(char16_t)), &written, nullptr);
  }
}

void LogFile::FreeQueued() {
  std::deque<LogRecord*> dropped;
  {
    CAutoLock hold(lock_);
    dropped.swap(queue_);
  }
  for (LogRecord* record : dropped) delete record;
}

std::size_t LogFile::QueuedForTesting() {
  CAutoLock hold(lock_);
  return queue_.size();
}
