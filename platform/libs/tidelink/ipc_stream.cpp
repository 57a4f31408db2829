#include "platform/libs/tidelink/ipc_stream.h"

#include <cerrno>
#include <cstring>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace tidelink {
namespace {

// Gives the timeout for poll: -1 waits without limit, 0 does not wait. Fractions are dropped, so
// 0.4 ms left counts as 0, and the cap keeps the result within int.
int RemainingMs(Deadline deadline) {
  if (deadline == Deadline::max()) return -1;
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  if (left.count() <= 0) return 0;
  return left.count() > 1000000 ? 1000000 : static_cast<int>(left.count());
}

bool SetNonBlocking(int fd) {
  // The present flags are read first so that O_NONBLOCK is added to them instead of replacing
  // them.
  const int flags = fcntl(fd, F_GETFL, 0);
  return flags >= 0 && fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

// The Unix-domain address of the socket at `path`. A path too long for an address (a machine
// deep in the file system) is reached through its folder instead: the folder is opened and the
// address names the socket as /proc/self/fd/N/NAME, so the socket stays where its path says.
class SocketAddress {
 public:
  SocketAddress() = default;
  ~SocketAddress() {
    if (dir_fd_ >= 0) close(dir_fd_);
  }
  SocketAddress(const SocketAddress&) = delete;
  SocketAddress& operator=(const SocketAddress&) = delete;

  // False when `path` can have no address: empty, or its last part alone too long.
  bool Fill(const std::string& path) {
    std::memset(&address_, 0, sizeof(address_));
    address_.sun_family = AF_UNIX;
    if (path.empty()) return false;
    std::string name = path;
    if (path.size() >= sizeof(address_.sun_path)) {
      const std::size_t slash = path.find_last_of('/');
      if (slash == std::string::npos || slash + 1 == path.size()) return false;
      const std::string folder = slash == 0 ? "/" : path.substr(0, slash);
      dir_fd_ = open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
      if (dir_fd_ < 0) return false;
      name = "/proc/self/fd/" + std::to_string(dir_fd_) + "/" + path.substr(slash + 1);
    }
    // The path and its terminator must fit: a cut path would name another socket.
    if (name.size() >= sizeof(address_.sun_path)) return false;
    std::memcpy(address_.sun_path, name.data(), name.size());
    return true;
  }

  const sockaddr* get() const { return reinterpret_cast<const sockaddr*>(&address_); }
  socklen_t size() const { return sizeof(address_); }

 private:
  sockaddr_un address_;
  int dir_fd_ = -1;
};

}  // namespace

const char* IoStatusName(IoStatus status) {
  switch (status) {
    case IoStatus::kOk: return "ok";
    case IoStatus::kNoPeer: return "no peer";
    case IoStatus::kClosed: return "closed";
    case IoStatus::kTimeout: return "time-out";
    case IoStatus::kCancelled: return "cancelled";
    case IoStatus::kTooLarge: return "frame too large";
    case IoStatus::kError: return "socket error";
  }
  return "?";
}

// Shifts make the byte order independent of the host: command 0x01020304 is written as 04 03 02
// 01. The buffer must hold 8 bytes.
void PutFrameHeader(std::uint8_t* out, std::uint32_t command, std::uint32_t length) {
  for (int i = 0; i < 4; ++i) {
    out[i] = static_cast<std::uint8_t>(command >> (8 * i));
    out[4 + i] = static_cast<std::uint8_t>(length >> (8 * i));
  }
}

void ReadFrameHeader(const std::uint8_t* in, std::uint32_t* command, std::uint32_t* length) {
  std::uint32_t c = 0;
  std::uint32_t n = 0;
  for (int i = 0; i < 4; ++i) {
    // Widened before the shift, because a byte of 0x80 or more moved up by 24 would reach the sign
    // bit of an int.
    c |= static_cast<std::uint32_t>(in[i]) << (8 * i);
    n |= static_cast<std::uint32_t>(in[4 + i]) << (8 * i);
  }
  *command = c;
  *length = n;
}

// Takes ownership of the descriptor, which the destructor closes.
IpcStream::IpcStream(int fd) : fd_(fd) {}

IpcStream::~IpcStream() {
  if (fd_ >= 0) close(fd_);
}

IoStatus IpcStream::Wait(short events, Deadline deadline, int cancel_fd) {
  for (;;) {
    // The remaining time is worked out anew in each round, so interrupting signals do not lengthen
    // the wait.
    pollfd fds[2] = {{fd_, events, 0}, {cancel_fd, POLLIN, 0}};
    const int count = cancel_fd >= 0 ? 2 : 1;
    const int rc = poll(fds, count, RemainingMs(deadline));
    if (rc < 0) {
      if (errno == EINTR) continue;
      return IoStatus::kError;
    }
    if (rc == 0) return IoStatus::kTimeout;
    // Tested before the socket, so a cancel wins when both are ready.
    if (count == 2 && (fds[1].revents & (POLLIN | POLLHUP | POLLERR))) return IoStatus::kCancelled;
    // A hang-up or error also counts as ready: the send or recv that follows then reports what
    // happened.
    if (fds[0].revents & (events | POLLHUP | POLLERR)) return IoStatus::kOk;
  }
}

IoStatus IpcStream::WriteRaw(const void* data, std::size_t length, Deadline deadline, int cancel_fd) {
  const auto* p = static_cast<const std::uint8_t*>(data);
  while (length > 0) {
    // MSG_NOSIGNAL: a peer that went away is an error result, not a SIGPIPE for the process.
    const ssize_t n = send(fd_, p, length, MSG_NOSIGNAL);
    // send may take only part of the data; the loop goes on with the rest.
    if (n > 0) {
      p += n;
      length -= static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      const IoStatus s = Wait(POLLOUT, deadline, cancel_fd);
      if (s != IoStatus::kOk) return s;
      continue;
    }
    return (errno == EPIPE || errno == ECONNRESET) ? IoStatus::kClosed : IoStatus::kError;
  }
  return IoStatus::kOk;
}

// Header and body are separate writes without a lock, so threads sharing a stream must take turns.
// After a failure the peer may hold part of a frame, and a further frame would not line up.
IoStatus IpcStream::WriteFrame(std::uint32_t command, const void* data, std::uint32_t length, Deadline deadline,
                               int cancel_fd) {
  std::uint8_t header[kFrameHeaderBytes];
  PutFrameHeader(header, command, length);
  const IoStatus s = WriteRaw(header, sizeof(header), deadline, cancel_fd);
  if (s != IoStatus::kOk || length == 0) return s;
  return WriteRaw(data, length, deadline, cancel_fd);
}

IoStatus IpcStream::ReadAll(std::uint8_t* out, std::size_t length, Deadline deadline, int cancel_fd) {
  while (length > 0) {
    const ssize_t n = recv(fd_, out, length, 0);
    if (n > 0) {
      out += n;
      length -= static_cast<std::size_t>(n);
      continue;
    }
    // The peer's end of stream gives kClosed between frames and in the middle of one alike.
    if (n == 0) return IoStatus::kClosed;
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      const IoStatus s = Wait(POLLIN, deadline, cancel_fd);
      if (s != IoStatus::kOk) return s;
      continue;
    }
    return errno == ECONNRESET ? IoStatus::kClosed : IoStatus::kError;
  }
  return IoStatus::kOk;
}

IoStatus IpcStream::ReadFrame(std::uint32_t* command, std::string* body, std::uint32_t max_length,
                              Deadline deadline, int cancel_fd) {
  std::uint8_t header[kFrameHeaderBytes];
  IoStatus s = ReadAll(header, sizeof(header), deadline, cancel_fd);
  if (s != IoStatus::kOk) return s;
  std::uint32_t length = 0;
  ReadFrameHeader(header, command, &length);
  // Checked before the body is allocated, so the peer's number cannot ask for more than
  // max_length. The body stays unread in the socket, so the next ReadFrame would take its bytes
  // for a header.
  if (length > max_length) return IoStatus::kTooLarge;
  body->assign(length, '\0');
  if (length == 0) return IoStatus::kOk;
  return ReadAll(reinterpret_cast<std::uint8_t*>(body->data()), length, deadline, cancel_fd);
}

// Reads and discards whatever still arrives. A full buffer only starts another round, so the
// result is never kOk.
IoStatus IpcStream::WaitForClose(Deadline deadline, int cancel_fd) {
  std::uint8_t scratch[512];
  for (;;) {
    const IoStatus s = ReadAll(scratch, sizeof(scratch), deadline, cancel_fd);
    if (s != IoStatus::kOk) return s;
  }
}

IoStatus ConnectStream(const std::string& path, Deadline deadline, std::unique_ptr<IpcStream>* out) {
  out->reset();
  SocketAddress address;
  if (!address.Fill(path)) return IoStatus::kNoPeer;
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return IoStatus::kError;
  auto stream = std::make_unique<IpcStream>(fd);
  if (!SetNonBlocking(fd)) return IoStatus::kError;
  for (;;) {
    if (connect(fd, address.get(), address.size()) == 0) break;
    if (errno == EINTR) continue;
    if (errno == ENOENT || errno == ECONNREFUSED || errno == ENOTDIR || errno == EACCES) return IoStatus::kNoPeer;
    // A Unix-domain listener whose backlog is full refuses a non-blocking connect at once with
    // EAGAIN; it is busy, not absent, so try again until the deadline.
    if (errno == EAGAIN) {
      if (RemainingMs(deadline) == 0) return IoStatus::kTimeout;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      continue;
    }
    return IoStatus::kError;
  }
  *out = std::move(stream);
  return IoStatus::kOk;
}

std::unique_ptr<IpcListener> IpcListener::Listen(const std::string& path, std::string* error) {
  SocketAddress address;
  if (!address.Fill(path)) {
    *error = "the tray endpoint path is empty or its name too long for a socket: " + path;
    return nullptr;
  }
  // Whatever is at the path is someone's: a file, a folder, another program's socket. Nothing is
  // removed to make room; only the socket bound here is removed again, by the listener.
  struct stat st;
  if (lstat(path.c_str(), &st) == 0) {
    *error = "the tray endpoint " + path + " already exists (" +
             (S_ISSOCK(st.st_mode) ? "a socket" : S_ISDIR(st.st_mode) ? "a folder" : "a file") +
             "); it is not replaced";
    return nullptr;
  }
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    *error = std::string("socket: ") + std::strerror(errno);
    return nullptr;
  }
  if (bind(fd, address.get(), address.size()) != 0 || listen(fd, 16) != 0 || !SetNonBlocking(fd) ||
      lstat(path.c_str(), &st) != 0) {
    *error = "cannot listen at " + path + ": " + std::strerror(errno);
    close(fd);
    return nullptr;
  }
  return std::unique_ptr<IpcListener>(new IpcListener(fd, path, st.st_dev, st.st_ino));
}

IpcListener::~IpcListener() {
  close(fd_);
  // Only while the path still is the socket bound here: it may have been replaced since.
  struct stat st;
  if (lstat(path_.c_str(), &st) == 0 && S_ISSOCK(st.st_mode) && st.st_dev == device_ && st.st_ino == inode_) {
    unlink(path_.c_str());
  }
}

// Waits without a deadline; only a client, a cancel or an error ends it. Null stands for both
// cancel and error.
std::unique_ptr<IpcStream> IpcListener::Accept(int cancel_fd) {
  for (;;) {
    pollfd fds[2] = {{fd_, POLLIN, 0}, {cancel_fd, POLLIN, 0}};
    const int rc = poll(fds, cancel_fd >= 0 ? 2 : 1, -1);
    if (rc < 0) {
      if (errno == EINTR) continue;
      return nullptr;
    }
    if (cancel_fd >= 0 && (fds[1].revents & (POLLIN | POLLHUP | POLLERR))) return nullptr;
    // Accepted sockets do not inherit O_NONBLOCK on Linux, so it is requested here; IpcStream
    // relies on EAGAIN to reach Wait.
    const int fd = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd >= 0) return std::make_unique<IpcStream>(fd);
    // A client may leave between poll and accept. As the listener is non-blocking, that returns
    // here and the wait resumes, still open to a cancel.
    if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK || errno == ECONNABORTED) continue;
    return nullptr;
  }
}

CancelPipe::CancelPipe() {
  int fds[2];
  // Non-blocking, so that repeated Signal calls cannot hang on a full pipe; a full pipe is
  // readable anyway, which is all a waiter needs.
  if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) == 0) {
    read_fd_ = fds[0];
    write_fd_ = fds[1];
  }
}

CancelPipe::~CancelPipe() {
  if (read_fd_ >= 0) close(read_fd_);
  if (write_fd_ >= 0) close(write_fd_);
}

void CancelPipe::Signal() {
  if (write_fd_ < 0) return;
  const std::uint8_t one = 1;
  // The byte is never read: the read end stays readable for every later wait.
  [[maybe_unused]] const ssize_t n = write(write_fd_, &one, 1);
}

}  // namespace tidelink
