// The IPC library's transport: frames of (u32 command, u32 length, bytes), both numbers
// little-endian, over a Unix-domain stream socket, with every wait bounded by a deadline.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>

namespace tidelink {

using Deadline = std::chrono::steady_clock::time_point;
// A deadline that never comes: the wait ends only by the peer or the cancel descriptor.
inline Deadline NoDeadline() { return Deadline::max(); }
inline Deadline DeadlineIn(std::uint32_t ms) {
  return std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
}

constexpr std::size_t kFrameHeaderBytes = 8;

enum class IoStatus {
  kOk,
  kNoPeer,     // nobody listens at the endpoint (missing socket file, refused connection)
  kClosed,     // the peer closed the stream before the frame was whole
  kTimeout,    // the deadline passed
  kCancelled,  // the cancel descriptor became readable
  kTooLarge,   // a frame's length is above the reader's limit (its body is not read)
  kError,      // any other failure of the socket calls
};

const char* IoStatusName(IoStatus status);

// The 8-byte frame header.
void PutFrameHeader(std::uint8_t* out, std::uint32_t command, std::uint32_t length);
void ReadFrameHeader(const std::uint8_t* in, std::uint32_t* command, std::uint32_t* length);

// One connected stream; owns its descriptor. Not for use by two threads at once. Every wait
// also ends when `cancel_fd` (when not -1) becomes readable, so an owner can stop a thread that
// waits on a peer which never answers.
class IpcStream {
 public:
  explicit IpcStream(int fd);
  ~IpcStream();
  IpcStream(const IpcStream&) = delete;
  IpcStream& operator=(const IpcStream&) = delete;

  IoStatus WriteFrame(std::uint32_t command, const void* data, std::uint32_t length, Deadline deadline,
                      int cancel_fd = -1);
  // Reads one whole frame into `*body`. A length above `max_length` gives kTooLarge.
  IoStatus ReadFrame(std::uint32_t* command, std::string* body, std::uint32_t max_length, Deadline deadline,
                     int cancel_fd = -1);
  // Discards whatever the peer sends until it closes the stream: kClosed then.
  IoStatus WaitForClose(Deadline deadline, int cancel_fd = -1);
  // Writes raw bytes, for a peer that misbehaves on purpose (tests, the host's tray).
  IoStatus WriteRaw(const void* data, std::size_t length, Deadline deadline, int cancel_fd = -1);

 private:
  IoStatus Wait(short events, Deadline deadline, int cancel_fd);
  IoStatus ReadAll(std::uint8_t* out, std::size_t length, Deadline deadline, int cancel_fd);

  int fd_;
};

// Connects to the socket at `path`. kNoPeer when nobody listens; a path whose last part alone is
// too long for a Unix-domain address is kNoPeer as well (no tray can listen there).
IoStatus ConnectStream(const std::string& path, Deadline deadline, std::unique_ptr<IpcStream>* out);

// A listening socket at a path; the socket file is removed again when the listener goes. A path
// of any length works: one too long for a socket address is bound through its folder.
class IpcListener {
 public:
  // Binds `path`, which must not exist yet (nothing there is replaced). Null with `*error` set
  // on failure.
  static std::unique_ptr<IpcListener> Listen(const std::string& path, std::string* error);
  ~IpcListener();
  IpcListener(const IpcListener&) = delete;
  IpcListener& operator=(const IpcListener&) = delete;

  // The next connection; null when `cancel_fd` became readable or accepting failed.
  std::unique_ptr<IpcStream> Accept(int cancel_fd);
  const std::string& path() const { return path_; }

 private:
  IpcListener(int fd, std::string path, std::uint64_t device, std::uint64_t inode)
      : fd_(fd), path_(std::move(path)), device_(device), inode_(inode) {}
  int fd_;
  std::string path_;
  std::uint64_t device_;  // the socket file bound, which alone the listener removes
  std::uint64_t inode_;
};

// A pipe whose read end a stopping owner makes readable (Signal), ending every wait that
// names it.
class CancelPipe {
 public:
  CancelPipe();
  ~CancelPipe();
  CancelPipe(const CancelPipe&) = delete;
  CancelPipe& operator=(const CancelPipe&) = delete;
  bool ok() const { return read_fd_ >= 0; }
  int read_fd() const { return read_fd_; }
  void Signal();

 private:
  int read_fd_ = -1;
  int write_fd_ = -1;
};

}  // namespace tidelink
