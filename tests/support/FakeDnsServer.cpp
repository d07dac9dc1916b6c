/*
 * Runs a UDP responder on a worker thread. Serve polls the socket, parses each datagram, records
 * it and wakes WaitForQueries, then takes a step from the one-shot queue or the default. After the
 * step's delay it sends that step's datagrams back to the sender. The queue, the default and the
 * query log are shared with the test thread under m_mutex. m_stop is atomic, and the loop sees it
 * within one poll interval.
 */
#include "tests/support/FakeDnsServer.h"

#include <chrono>

#include "tests/support/DnsAnswerBuilder.h"

namespace kvtest {

namespace {
constexpr uint16_t kDnsPort = 53;
constexpr uint32_t kPollMs = 20;
constexpr size_t kMaxDatagram = 1500;
}  // namespace

FakeDnsServer::FakeDnsServer(const std::string& address) : m_address(platform::Ipv4FromText(address)) {}

FakeDnsServer::~FakeDnsServer() { Stop(); }

bool FakeDnsServer::Start() {
  if (!m_socket.Open() || !m_socket.Bind(m_address, kDnsPort)) return false;
  m_stop = false;
  m_thread = std::thread([this] { Serve(); });
  return true;
}

void FakeDnsServer::Stop() {
  m_stop = true;
  // Joining before closing keeps the socket open while Serve may still use it. A thread that was
  // never started is not joinable, so the destructor can call Stop after a failed Start.
  if (m_thread.joinable()) m_thread.join();
  m_socket.Close();
}

void FakeDnsServer::Enqueue(DnsResponder responder, uint32_t delayMs) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_queue.push_back(Step{std::move(responder), delayMs});
}

void FakeDnsServer::SetDefault(DnsResponder responder, uint32_t delayMs) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_default = Step{std::move(responder), delayMs};
}

std::vector<DnsQuery> FakeDnsServer::Queries() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_queries;
}

size_t FakeDnsServer::QueryCount() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_queries.size();
}

bool FakeDnsServer::WaitForQueries(size_t count, uint32_t timeoutMs) const {
  std::unique_lock<std::mutex> lock(m_mutex);
  return m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                            [&] { return m_queries.size() >= count; });
}

DnsResponder FakeDnsServer::Addresses(const std::vector<std::string>& addresses) {
  // The address list is captured by value, so the responder does not depend on the caller's
  // vector.
  return [addresses](const DnsQuery& query) {
    DnsAnswerBuilder answer(query);
    for (const std::string& address : addresses) answer.A(address);
    return Replies{answer.Build()};
  };
}

bool FakeDnsServer::NextStep(Step& step) {
  std::lock_guard<std::mutex> lock(m_mutex);
  if (!m_queue.empty()) {
    step = std::move(m_queue.front());
    m_queue.pop_front();
    return true;
  }
  // The default is copied, not moved, so it answers every later query; an empty default makes this
  // return false and the query goes unanswered.
  step = m_default;
  return static_cast<bool>(step.responder);
}

bool FakeDnsServer::SleepUnlessStopped(uint32_t ms) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!m_stop && std::chrono::steady_clock::now() < end) {
    // Sleeps in 5 ms slices (kPollMs / 4), so Stop is noticed quickly even during a long delay.
    std::this_thread::sleep_for(std::chrono::milliseconds(kPollMs / 4));
  }
  return !m_stop;
}

void FakeDnsServer::Serve() {
  uint8_t buffer[kMaxDatagram];
  while (!m_stop) {
    if (!m_socket.WaitReadable(kPollMs)) continue;
    uint32_t from = 0;
    uint16_t fromPort = 0;
    int size = m_socket.ReceiveFrom(buffer, sizeof buffer, &from, &fromPort);
    DnsQuery query;
    // Datagrams that fail to parse are dropped without being recorded.
    if (size <= 0 || !DnsQuery::Parse(buffer, static_cast<size_t>(size), query)) continue;
    query.fromAddress = from;
    query.fromPort = fromPort;
    Step step;
    // The step is taken before the query is logged, so a test woken by WaitForQueries sees the
    // queue already advanced past this query.
    bool answer = NextStep(step);
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_queries.push_back(query);
    }
    m_changed.notify_all();
    // A query with no step is still recorded, and a stop during the delay drops the reply.
    if (!answer || !SleepUnlessStopped(step.delayMs)) continue;
    for (const std::vector<uint8_t>& datagram : step.responder(query)) {
      m_socket.SendTo(datagram.data(), datagram.size(), from, fromPort);
    }
  }
}

}  // namespace kvtest
