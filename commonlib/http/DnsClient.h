#pragma once
// A minimal DNS client: one A query over UDP to a resolver's port 53, and the answer read back.
// One client per resolution, on the stack of the thread that uses it.
//
// The answer is outside input: parsing never reads outside the received datagram. An accepted
// answer holding a name that cannot be decoded (a label or compression pointer leading outside
// the datagram, pointers that loop, a name longer than kMaxNameLength) fails the query at once;
// one whose records are missing or lead outside it is treated like any other unaccepted datagram
// (ignored; the wait goes on to its limit).

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/Network.h"

class DnsClient {
 public:
  static constexpr uint16_t kPort = 53;
  static constexpr size_t kQueryBufferSize = 271;
  static constexpr size_t kAnswerBufferSize = 1024;
  static constexpr size_t kMaxNameLength = 128;
  // Short slices so that a stopping thread leaves within its owner's 100 ms stop wait.
  static constexpr uint32_t kWaitSliceMs = 25;
  static constexpr uint32_t kWaitLimitMs = 1500;
  static constexpr uint32_t kTimedOutElapsed = 1501;

  // What one received datagram means to the query waiting for it.
  enum class Answer {
    kIgnored,      // not the awaited answer, or missing or overlong records: the wait goes on
    kParsed,       // the answer: addresses (and aliases) filled in
    kUndecodable,  // the awaited answer holds a name that cannot be decoded: the query fails
  };

  DnsClient() = default;
  ~DnsClient() { Close(); }
  DnsClient(const DnsClient&) = delete;
  DnsClient& operator=(const DnsClient&) = delete;

  bool Open();
  // One query for name to server:53 (server in network byte order, as Ipv4FromText gives it).
  // addresses and aliases (when given) are emptied first. elapsed: ms from the start of the wait
  // to the answer, or kTimedOutElapsed on time-out.
  bool Query(const std::string& name, uint32_t server, std::vector<std::string>& addresses,
             std::vector<std::string>* aliases, uint32_t& elapsed);
  void Close();

  // Time-out of one query (kWaitLimitMs unless changed; tests shorten it). A query that times out
  // still reports kTimedOutElapsed.
  void SetWaitLimit(uint32_t ms) { m_waitLimitMs = ms; }
  uint32_t WaitLimit() const { return m_waitLimitMs; }

  // A flag the owner's thread sets to be stopped: the wait then ends within one slice, so a
  // stopping thread does not sit out the whole limit. Not owned; may be null.
  void SetStopFlag(const std::atomic<bool>* stop) { m_stop = stop; }

  // Writes the query packet into buffer; its length, or 0 when the name cannot be encoded in the
  // buffer (labels longer than 63 bytes, or no room).
  static size_t BuildQuery(const std::string& name, uint16_t id, uint8_t* buffer, size_t capacity);
  // Accepts and parses one received datagram. Ignored when it is not accepted (foreign id, error
  // or truncated flags, no answers) or its records are malformed; addresses/aliases are left as
  // they were unless it is kParsed.
  static Answer ParseAnswer(const uint8_t* data, size_t size, uint16_t id,
                            std::vector<std::string>& addresses, std::vector<std::string>* aliases);

 private:
  bool StopRequested() const { return m_stop && m_stop->load(); }

  bool m_open = false;
  platform::UdpSocket m_socket;
  std::vector<uint8_t> m_queryBuffer;
  uint16_t m_queryId = 0;
  uint32_t m_waitLimitMs = kWaitLimitMs;
  const std::atomic<bool>* m_stop = nullptr;
};
