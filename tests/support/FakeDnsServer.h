#pragma once
// A scriptable DNS server for tests, in-process, on address:53 (tests run it inside a private
// network namespace, see TestNetwork.h).
//
//   FakeDnsServer server("127.0.54.1");
//   ASSERT_TRUE(server.Start());
//   server.Enqueue([](const DnsQuery& q) { return Replies{DnsAnswerBuilder(q).A("10.0.0.1").Build()}; });
//   server.SetDefault(FakeDnsServer::Addresses({"10.0.0.2"}), 200);  // later queries, after 200 ms
//
// Each query takes the next one-shot reply (Enqueue, in order), else the default; without either
// the server stays silent. A reply may be several datagrams (sent in order) or none.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/Network.h"
#include "tests/support/DnsQuery.h"

namespace kvtest {

using Replies = std::vector<std::vector<uint8_t>>;
using DnsResponder = std::function<Replies(const DnsQuery&)>;

class FakeDnsServer {
 public:
  explicit FakeDnsServer(const std::string& address);
  ~FakeDnsServer();
  FakeDnsServer(const FakeDnsServer&) = delete;
  FakeDnsServer& operator=(const FakeDnsServer&) = delete;

  bool Start();
  void Stop();

  void Enqueue(DnsResponder responder, uint32_t delayMs = 0);
  void SetDefault(DnsResponder responder, uint32_t delayMs = 0);

  std::vector<DnsQuery> Queries() const;
  size_t QueryCount() const;
  // Waits until count queries arrived or timeoutMs passed; true when they did.
  bool WaitForQueries(size_t count, uint32_t timeoutMs) const;

  // A plain answer with the given A records (no records: an answer without answers).
  static DnsResponder Addresses(const std::vector<std::string>& addresses);

 private:
  struct Step {
    DnsResponder responder;
    uint32_t delayMs = 0;
  };
  void Serve();
  bool NextStep(Step& step);
  bool SleepUnlessStopped(uint32_t ms);

  uint32_t m_address;
  platform::UdpSocket m_socket;
  std::thread m_thread;
  std::atomic<bool> m_stop{false};
  mutable std::mutex m_mutex;
  mutable std::condition_variable m_changed;
  std::deque<Step> m_queue;
  Step m_default;
  std::vector<DnsQuery> m_queries;
};

}  // namespace kvtest
