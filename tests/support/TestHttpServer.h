#pragma once
// A scriptable HTTP/1.1 server for tests, running in-process on a loopback address (any 127.x.y.z
// on both hosts).
//
// Usage:
//   TestHttpServer server("127.0.0.2");          // port 0: the kernel picks one
//   ASSERT_TRUE(server.Start());
//   server.SetDefaultAnswer(HttpAnswer::Resource(content));  // ranged GETs get 206 slices
//   server.Enqueue(HttpAnswer::Redirect(302, other.Url("/x"))); // the next request only
//   server.Answer("/missing", HttpAnswer::Status(404, "no such file"));  // by path
//   ... run the client ...
//   server.WaitForRequests(2, 5000);
//   std::vector<RecordedRequest> seen = server.Requests();
//
// Answer selection for each request, first match wins: the queue of one-shot answers (Enqueue,
// in order), the per-path answers (Answer, exact path without the query), the handler
// (SetHandler), the default answer (200 with an empty body unless set).
//
// Several instances may run at once on different loopback addresses; give the same port to
// each to have one port on several addresses (Start fails when that pair is taken).
// Connections are kept alive between requests unless the answer ends the connection.
// Every connection runs on its own thread; Stop() (also run by the destructor) ends stalls and
// slow answers at once and joins every thread.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/support/TcpSocket.h"

namespace kvtest {

// One part of a multipart/form-data request body.
struct FormPart {
  std::string name;      // the name of the Content-Disposition header
  std::string fileName;  // its filename, empty when none
  std::string value;     // the part's content
};

// What the server saw of one request.
struct RecordedRequest {
  std::string method;                         // "GET", "POST", "HEAD", ...
  std::string target;                         // request target as sent ("/a/b?c=d")
  std::string path;                           // target without the query
  std::string host;                           // the Host header, empty when absent
  std::string range;                          // the Range header, empty when absent
  std::map<std::string, std::string> headers; // every header, names lower-cased
  std::string body;                           // the request body as received
  std::vector<FormPart> formParts;            // parsed when the body is multipart/form-data
  std::string localAddress;                   // address the client reached ("127.0.0.3")
  uint16_t localPort = 0;                     // port the client reached
  int connectionIndex = 0;                    // 1 for the first accepted connection, ...
};

// One scripted answer.
struct HttpAnswer {
  enum class Length {
    kCorrect,  // Content-Length is the size of the body sent
    kWrong,    // Content-Length is wrongLength, the body sent is still the whole body
    kChunked,  // no Content-Length, Transfer-Encoding: chunked
    kClose,    // no Content-Length, the body ends when the connection closes
  };
  enum class Range {
    kHonour,  // a Range "bytes=a-b" / "bytes=a-" on a 200 answer gives 206 with that slice
    kIgnore,  // the Range header is ignored: the whole body with the scripted status
  };

  int status = 200;
  std::string reason;                                      // empty: a standard reason text
  std::vector<std::pair<std::string, std::string>> headers; // extra headers, e.g. Location
  std::string body;   // the resource: a ranged answer sends a slice of it
  Length length = Length::kCorrect;
  int64_t wrongLength = 0;     // Content-Length sent with Length::kWrong
  Range range = Range::kHonour;
  int64_t resetAfter = -1;     // >= 0: after this many body bytes, reset the connection (RST)
  int stallMs = 0;             // pause after the header block before the body; -1: until Stop()
  int64_t bytesPerSecond = 0;  // > 0: send the body no faster than this
  bool closeAfter = false;     // close the connection after this answer

  static HttpAnswer Resource(std::string content);   // 200 (206 for a Range) with content
  static HttpAnswer Status(int status, std::string body);
  static HttpAnswer Redirect(int status, const std::string& location);
};

class TestHttpServer {
 public:
  using Handler = std::function<HttpAnswer(const RecordedRequest&)>;

  explicit TestHttpServer(std::string address = "127.0.0.1", uint16_t port = 0);
  ~TestHttpServer();
  TestHttpServer(const TestHttpServer&) = delete;
  TestHttpServer& operator=(const TestHttpServer&) = delete;

  // Binds and starts accepting. False when the address/port cannot be bound.
  bool Start();
  void Stop();

  const std::string& Address() const { return m_address; }
  uint16_t Port() const { return m_port; }
  // "http://ADDRESS:PORT" + path.
  std::string Url(const std::string& path = "/") const;

  void SetDefaultAnswer(HttpAnswer answer);
  void Answer(const std::string& path, HttpAnswer answer);
  void Enqueue(HttpAnswer answer);
  void SetHandler(Handler handler);

  std::vector<RecordedRequest> Requests() const;
  size_t RequestCount() const;
  // Waits until at least count requests were received; false on time-out.
  bool WaitForRequests(size_t count, int timeoutMs) const;
  // Number of connections accepted so far.
  int ConnectionCount() const;
  // Body bytes handed to the sockets so far, over every answer.
  int64_t BodyBytesSent() const { return m_bodyBytesSent.load(); }

 private:
  struct Connection;

  void AcceptLoop();
  void Serve(TcpSocket socket, int index);
  bool ReadRequest(Connection& conn, RecordedRequest& request);
  HttpAnswer PickAnswer(const RecordedRequest& request);
  bool SendAnswer(Connection& conn, const RecordedRequest& request, const HttpAnswer& answer);
  bool SendBody(Connection& conn, const std::string& data, const HttpAnswer& answer, bool chunked);
  bool SendAll(TcpSocket& socket, const char* data, size_t size);
  bool SleepUnlessStopped(int ms);
  void Record(const RecordedRequest& request);

  std::string m_address;
  uint16_t m_port;
  TcpSocket m_listener;
  std::atomic<bool> m_stop{false};
  std::thread m_acceptThread;

  mutable std::mutex m_mutex;  // guards everything below
  mutable std::condition_variable m_changed;
  std::vector<std::thread> m_connectionThreads;
  int m_connections = 0;
  std::vector<RecordedRequest> m_requests;
  std::vector<HttpAnswer> m_queue;
  std::map<std::string, HttpAnswer> m_byPath;
  Handler m_handler;
  HttpAnswer m_default;
  std::atomic<int64_t> m_bodyBytesSent{0};
};

// Parses a multipart/form-data body given its Content-Type header value.
std::vector<FormPart> ParseMultipartForm(const std::string& contentType, const std::string& body);

}  // namespace kvtest
