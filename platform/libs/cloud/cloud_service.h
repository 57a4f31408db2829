// The cloud service's stand-in: an in-process service that answers the engine's URL packets from
// a table on its own thread, after each entry's delay or never, and that stores its file answers
// as rows of the engine's file result cache before the engine loads. Without a started service
// the engine's packets find no cloud, as on a machine without a connection.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace win {
class Machine;
}

namespace cloud {

// The answer about one URL (matched by its exact text).
struct UrlAnswer {
  std::u16string url;
  std::int32_t type = 1;
  std::int32_t level = 0;
  std::int32_t value = 0;
  std::u16string text;
  std::uint32_t delay_ms = 0;
  bool silent = false;  // the service never answers
};

// One sub-result of a file answer, stored in the result blob at its slot (0 to 5).
struct SubResultAnswer {
  int slot = 0;
  std::int32_t kind = 0;
  std::int32_t level = 0;
  std::int32_t value = 0;
  std::u16string name;
  std::u16string configuration;
};

// A stored answer about an event: monitor item, acting process (subject), target (object) and
// the subject's ancestors, nearest first (at most four).
struct FileAnswer {
  std::int32_t item = 0;
  std::u16string subject;
  std::u16string object;
  std::vector<std::u16string> ancestors;
  std::int32_t type = 1;
  std::int32_t result_kind = 0;
  std::int32_t level = 0;
  std::int32_t value = 0;
  std::uint32_t tip_number = 0;
  std::int32_t kept_number = 0;
  std::u16string text;
  std::int64_t expiry = 0;  // seconds since 1970
  std::vector<SubResultAnswer> sub_results;
};

struct CloudTable {
  std::vector<UrlAnswer> urls;
  std::vector<FileAnswer> files;
};

// What the service read from one URL packet.
struct RecordedUrlQuery {
  std::uint32_t sequence = 0;
  std::uint16_t count = 0;
  std::u16string url;
  std::array<std::uint8_t, 16> url_digest{};
  std::array<std::uint8_t, 16> process_digest{};
  bool has_address = false;
  std::uint32_t address = 0;  // as inet_addr gives it
  bool answered = false;      // an answer is (or was) on its way
};

// Receives an answer: the query's sequence number and the 536-byte reply.
using Delivery = std::function<void(std::uint32_t sequence, const std::uint8_t* reply, std::size_t size)>;

// The file result cache beneath the program-data folder, where the file answers go.
inline constexpr char16_t kFileCacheName[] = u"Varnholt\\RtpCloud.db";

// Writes the table's file answers into the file cache of `machine` (the table is created when
// missing; the keys are computed from the machine's files) and starts the answer thread. False
// when the rows cannot be written or a service already runs.
bool Start(win::Machine& machine, CloudTable table);
// Stops the answer thread; answers still waiting are dropped. Nothing when none runs.
void Stop();
bool Running();

// The transport of the engine's URL client: true when a running service took the packet (it
// answers later through `deliver`, or never); false without a service or for a packet it cannot
// read. The packet stays the caller's.
bool SendUrlPacket(const std::uint8_t* packet, std::size_t size, std::uint32_t sequence, Delivery deliver);

// The URL queries read since the last Start or clear.
std::vector<RecordedUrlQuery> RecordedUrlQueries();
void ClearRecordedUrlQueries();

}  // namespace cloud
