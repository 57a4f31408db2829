#include "platform/libs/cloud/cloud_service.h"

#include <zlib.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

#include "platform/libs/cloud/cloud_rows.h"
#include "platform/win/known_folders.h"
#include "platform/win/machine.h"
#include "platform/win/utf8.h"

namespace cloud {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kHeaderSize = 20;
constexpr std::size_t kReplySize = 536;

// An answer on its way.
struct Pending {
  std::uint32_t sequence = 0;
  std::array<std::uint8_t, kReplySize> reply{};
  Delivery deliver;
};

class Service {
 public:
  // A service still running when the library goes away stops first.
  ~Service() { Stop(); }

  bool Start(CloudTable table) {
    std::unique_lock hold(mutex_);
    if (running_) return false;
    table_ = std::move(table);
    recorded_.clear();
    due_.clear();
    stopping_ = false;
    running_ = true;
    thread_ = std::thread([this] { Run(); });
    return true;
  }

  void Stop() {
    std::thread thread;
    {
      std::unique_lock hold(mutex_);
      if (!running_) return;
      stopping_ = true;
      running_ = false;
      thread = std::move(thread_);
    }
    wake_.notify_all();
    thread.join();
    std::unique_lock hold(mutex_);
    due_.clear();
  }

  bool Running() {
    std::unique_lock hold(mutex_);
    return running_;
  }

  bool Send(const std::uint8_t* packet, std::size_t size, std::uint32_t sequence, Delivery deliver) {
    RecordedUrlQuery query;
    if (!ReadUrlPacket(packet, size, &query)) return false;
    query.sequence = sequence;
    std::unique_lock hold(mutex_);
    if (!running_) return false;
    for (const UrlAnswer& answer : table_.urls) {
      if (answer.url != query.url || answer.silent) continue;
      Pending pending;
      pending.sequence = sequence;
      pending.reply = Reply(sequence, answer);
      pending.deliver = std::move(deliver);
      due_.emplace(Clock::now() + std::chrono::milliseconds(answer.delay_ms), std::move(pending));
      query.answered = true;
      break;
    }
    recorded_.push_back(query);
    hold.unlock();
    wake_.notify_all();
    return true;
  }

  std::vector<RecordedUrlQuery> Recorded() {
    std::unique_lock hold(mutex_);
    return recorded_;
  }
  void ClearRecorded() {
    std::unique_lock hold(mutex_);
    recorded_.clear();
  }

 private:
  // The answer thread: delivers each answer when it is due, outside the lock.
  void Run() {
    std::unique_lock hold(mutex_);
    while (!stopping_) {
      if (due_.empty()) {
        wake_.wait(hold);
        continue;
      }
      const auto first = due_.begin();
      if (first->first > Clock::now()) {
        wake_.wait_until(hold, first->first);
        continue;
      }
      Pending pending = std::move(first->second);
      due_.erase(first);
      hold.unlock();
      pending.deliver(pending.sequence, pending.reply.data(), pending.reply.size());
      hold.lock();
    }
  }

  static std::array<std::uint8_t, kReplySize> Reply(std::uint32_t sequence, const UrlAnswer& answer) {
    std::array<std::uint8_t, kReplySize> out{};
    const std::uint32_t words[4] = {sequence, static_cast<std::uint32_t>(answer.level),
                                    static_cast<std::uint32_t>(answer.type), static_cast<std::uint32_t>(answer.value)};
    for (int w = 0; w < 4; ++w) {
      for (int b = 0; b < 4; ++b) out[static_cast<std::size_t>(4 * w + b)] = static_cast<std::uint8_t>(words[w] >> (8 * b));
    }
    // The text as the service stores it; a longer one is sent cut, and unterminated at 260.
    for (std::size_t i = 0; i < answer.text.size() && i < 260; ++i) {
      out[16 + 2 * i] = static_cast<std::uint8_t>(answer.text[i] & 0xFF);
      out[17 + 2 * i] = static_cast<std::uint8_t>(answer.text[i] >> 8);
    }
    return out;
  }

  // The header (total length, command 7, compressed), the inflated list and its items 2, 1, 6, 3.
  static bool ReadUrlPacket(const std::uint8_t* packet, std::size_t size, RecordedUrlQuery* query) {
    if (packet == nullptr || size < kHeaderSize) return false;
    const std::size_t total = static_cast<std::size_t>((packet[0] << 8) | packet[1]);
    const int command = (packet[2] << 8) | packet[3];
    if (total < kHeaderSize || total > size || command != 7 || packet[7] != 1) return false;
    query->count = static_cast<std::uint16_t>((packet[5] << 8) | packet[6]);
    std::vector<std::uint8_t> list(65536);
    uLongf length = list.size();
    if (uncompress(list.data(), &length, packet + kHeaderSize, static_cast<uLong>(total - kHeaderSize)) != Z_OK) {
      return false;
    }
    for (std::size_t at = 0; at + 4 <= length;) {
      const int tag = (list[at] << 8) | list[at + 1];
      const std::size_t n = static_cast<std::size_t>((list[at + 2] << 8) | list[at + 3]);
      if (at + 4 + n > length) return false;
      const std::uint8_t* value = list.data() + at + 4;
      if (tag == 2) {
        query->url = KVStringUtils::Utf8ToWString(std::string_view(reinterpret_cast<const char*>(value), n));
      } else if (tag == 1 && n == 16) {
        std::copy(value, value + 16, query->url_digest.begin());
      } else if (tag == 6 && n == 16) {
        std::copy(value, value + 16, query->process_digest.begin());
      } else if (tag == 3 && n == 4) {
        query->has_address = true;
        query->address = (std::uint32_t{value[0]} << 24) | (std::uint32_t{value[1]} << 16) |
                         (std::uint32_t{value[2]} << 8) | value[3];
      }
      at += 4 + n;
    }
    return true;
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  bool running_ = false;
  bool stopping_ = false;
  std::thread thread_;
  CloudTable table_;
  std::multimap<Clock::time_point, Pending> due_;
  std::vector<RecordedUrlQuery> recorded_;
};

Service& TheService() {
  static Service service;
  return service;
}

}  // namespace

bool Start(win::Machine& machine, CloudTable table) {
  if (TheService().Running()) return false;
  if (!table.files.empty()) {
    win::Machine* previous = win::SetCurrentMachine(&machine);
    std::u16string folder = win::KnownFolderPath(win::KnownFolder::kProgramData);
    if (!folder.empty() && folder.back() != u'\\') folder += u'\\';
    const bool written = !folder.empty() && WriteFileAnswers(folder + kFileCacheName, table.files);
    win::SetCurrentMachine(previous);
    if (!written) return false;
  }
  return TheService().Start(std::move(table));
}

void Stop() { TheService().Stop(); }
bool Running() { return TheService().Running(); }

bool SendUrlPacket(const std::uint8_t* packet, std::size_t size, std::uint32_t sequence, Delivery deliver) {
  return TheService().Send(packet, size, sequence, std::move(deliver));
}

std::vector<RecordedUrlQuery> RecordedUrlQueries() { return TheService().Recorded(); }
void ClearRecordedUrlQueries() { TheService().ClearRecorded(); }

}  // namespace cloud
