/*
 * Implements an HTTP/1.1 server for tests. One accept thread gives each connection its own thread,
 * which reads a request, picks an answer, records the request and writes the reply. The answer
 * comes from the queue of one-shot answers, then the per-path table, then the handler, then the
 * default; all of these and the recorded requests are guarded by m_mutex. An answer can shape the
 * reply: a byte range, a chunked, close-delimited or wrong length, a stall, throttling, or a reset
 * partway through the body. Stop sets the flag that every wait loop checks between short slices,
 * then joins all threads.
 */
#include "tests/support/TestHttpServer.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>

namespace kvtest {

namespace {

constexpr int kPollSliceMs = 20;  // how often blocked threads look at the stop flag
// A head that grows past this without its blank line ends the connection.
constexpr size_t kMaxHeaderBytes = 64 * 1024;
// The body slice size when the answer sets no rate.
constexpr size_t kSendSlice = 16 * 1024;

std::string Lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

std::string TrimBlanks(const std::string& text) {
  size_t first = text.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return "";
  size_t last = text.find_last_not_of(" \t\r\n");
  return text.substr(first, last - first + 1);
}

// Codes not listed get the generic "Status"; an answer's own reason text is used instead when it
// has one.
const char* ReasonText(int status) {
  switch (status) {
    case 100: return "Continue";
    case 200: return "OK";
    case 206: return "Partial Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 416: return "Range Not Satisfiable";
    case 500: return "Internal Server Error";
    case 503: return "Service Unavailable";
    default: return "Status";
  }
}

// "bytes=a-b" or "bytes=a-" against a resource of size bytes; false when not satisfiable.
bool ParseRange(const std::string& header, int64_t size, int64_t& first, int64_t& last) {
  const std::string prefix = "bytes=";
  if (header.compare(0, prefix.size(), prefix) != 0) return false;
  std::string byteRange = header.substr(prefix.size());
  size_t dash = byteRange.find('-');
  // A range with no start, such as "bytes=-500", or one with no dash counts as unsatisfiable.
  if (dash == std::string::npos || dash == 0) return false;
  first = std::stoll(byteRange.substr(0, dash));
  std::string tail = byteRange.substr(dash + 1);
  // A missing or too large end is clamped to the last byte: for size 1000, "bytes=900-5000" gives
  // 900..999.
  last = tail.empty() ? size - 1 : std::min<int64_t>(std::stoll(tail), size - 1);
  // A start at or past the end, such as "bytes=1000-" on 1000 bytes, fails, and the reply becomes
  // 416.
  return first <= last && first < size;
}

std::string HeaderParam(const std::string& value, const std::string& key) {
  // Lowering keeps every character in place, so positions found in the copy slice the original,
  // and the returned value keeps its case.
  std::string lower = Lower(value);
  size_t at = lower.find(key + "=");
  if (at == std::string::npos) return "";
  size_t start = at + key.size() + 1;
  // A quoted value runs to the closing quote; otherwise it ends at ';' or a blank. With key name,
  // form-data; name="f" gives f.
  if (start < value.size() && value[start] == '"') {
    size_t end = value.find('"', start + 1);
    return value.substr(start + 1, end == std::string::npos ? std::string::npos : end - start - 1);
  }
  size_t end = value.find_first_of("; \t", start);
  return value.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

}  // namespace

HttpAnswer HttpAnswer::Resource(std::string content) {
  HttpAnswer answer;
  answer.body = std::move(content);
  return answer;
}

HttpAnswer HttpAnswer::Status(int status, std::string body) {
  HttpAnswer answer;
  answer.status = status;
  answer.body = std::move(body);
  // Error and redirect bodies are sent whole, never cut to a requested range.
  answer.range = Range::kIgnore;
  return answer;
}

HttpAnswer HttpAnswer::Redirect(int status, const std::string& location) {
  HttpAnswer answer = Status(status, "moved\n");
  answer.headers.emplace_back("Location", location);
  return answer;
}

std::vector<FormPart> ParseMultipartForm(const std::string& contentType, const std::string& body) {
  std::vector<FormPart> parts;
  // A body that is not multipart, or that has no boundary, gives no parts.
  if (Lower(contentType).find("multipart/form-data") == std::string::npos) return parts;
  std::string boundary = HeaderParam(contentType, "boundary");
  if (boundary.empty()) return parts;
  const std::string delimiter = "--" + boundary;
  size_t pos = body.find(delimiter);
  while (pos != std::string::npos) {
    pos += delimiter.size();
    // The closing delimiter "--boundary--" ends the parts.
    if (body.compare(pos, 2, "--") == 0) break;
    size_t headStart = body.find("\r\n", pos);
    if (headStart == std::string::npos) break;
    headStart += 2;
    size_t headEnd = body.find("\r\n\r\n", headStart);
    if (headEnd == std::string::npos) break;
    // A part's value ends at the CRLF before the next delimiter. For --B, then a
    // Content-Disposition line with name="a", a blank line, 1, and --B--, this gives one part a
    // with value "1".
    size_t next = body.find("\r\n" + delimiter, headEnd + 4);
    if (next == std::string::npos) break;
    FormPart part;
    std::string head = body.substr(headStart, headEnd - headStart);
    size_t disposition = Lower(head).find("content-disposition:");
    if (disposition != std::string::npos) {
      // Only the Content-Disposition line is read, for name and filename; other part headers are
      // ignored.
      std::string line = head.substr(disposition, head.find("\r\n", disposition) - disposition);
      part.name = HeaderParam(line, "name");
      part.fileName = HeaderParam(line, "filename");
    }
    part.value = body.substr(headEnd + 4, next - headEnd - 4);
    parts.push_back(std::move(part));
    // Moves past the CRLF so that the next delimiter search starts on it.
    pos = next + 2;
  }
  return parts;
}

// Holds the state of one connection, owned by its serving thread. buffer carries bytes of a
// pipelined next request from one ReadRequest call to the next.
struct TestHttpServer::Connection {
  TcpSocket socket;
  int index = 0;
  std::string buffer;  // bytes read but not consumed yet
  std::string localAddress;
  uint16_t localPort = 0;
};

TestHttpServer::TestHttpServer(std::string address, uint16_t port)
    : m_address(std::move(address)), m_port(port) {}

TestHttpServer::~TestHttpServer() { Stop(); }

bool TestHttpServer::Start() {
  // A second Start on a running server does nothing.
  if (m_listener.IsOpen()) return true;
  m_listener = TcpSocket::Listen(m_address, m_port);
  if (!m_listener.IsOpen()) return false;
  // With port 0, the port actually bound is stored so that Url names it.
  m_port = m_listener.LocalPort();
  m_stop = false;
  m_acceptThread = std::thread([this] { AcceptLoop(); });
  return true;
}

void TestHttpServer::Stop() {
  if (!m_listener.IsOpen()) return;
  {
    // Under the lock, so a thread about to wait in SleepUnlessStopped cannot miss it.
    std::lock_guard<std::mutex> lock(m_mutex);
    m_stop = true;
  }
  m_changed.notify_all();
  // The accept thread is joined before the list is taken, so no connection thread can be added
  // after the swap.
  if (m_acceptThread.joinable()) m_acceptThread.join();
  std::vector<std::thread> threads;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    threads.swap(m_connectionThreads);
  }
  for (auto& thread : threads) thread.join();
  // The listener is closed last, so a second Stop returns at once.
  m_listener.Close();
}

std::string TestHttpServer::Url(const std::string& path) const {
  return "http://" + m_address + ":" + std::to_string(m_port) + path;
}

void TestHttpServer::SetDefaultAnswer(HttpAnswer answer) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_default = std::move(answer);
}

void TestHttpServer::Answer(const std::string& path, HttpAnswer answer) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_byPath[path] = std::move(answer);
}

void TestHttpServer::Enqueue(HttpAnswer answer) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_queue.push_back(std::move(answer));
}

void TestHttpServer::SetHandler(Handler handler) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_handler = std::move(handler);
}

std::vector<RecordedRequest> TestHttpServer::Requests() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_requests;
}

size_t TestHttpServer::RequestCount() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_requests.size();
}

int TestHttpServer::ConnectionCount() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_connections;
}

bool TestHttpServer::WaitForRequests(size_t count, int timeoutMs) const {
  std::unique_lock<std::mutex> lock(m_mutex);
  // Record's notify wakes this wait. The result is false when fewer than count requests arrived in
  // time.
  return m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                            [&] { return m_requests.size() >= count; });
}

void TestHttpServer::AcceptLoop() {
  // The stop flag is checked after each short wait, so Stop is noticed within one slice.
  while (!m_stop) {
    if (m_listener.WaitReadable(kPollSliceMs) != TcpSocket::Wait::kReady) continue;
    TcpSocket socket = m_listener.Accept();
    if (!socket.IsOpen()) continue;
    std::lock_guard<std::mutex> lock(m_mutex);
    // Connections are numbered from 1 in accept order, and each request records its number as
    // connectionIndex.
    int index = ++m_connections;
    m_connectionThreads.emplace_back(
        [this, socket = std::move(socket), index]() mutable { Serve(std::move(socket), index); });
  }
}

bool TestHttpServer::SleepUnlessStopped(int ms) {
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  std::unique_lock<std::mutex> lock(m_mutex);
  // A negative ms waits only for Stop. The result is true when the time ran out without a stop.
  if (ms < 0) {
    m_changed.wait(lock, [&] { return m_stop.load(); });
    return false;
  }
  return !m_changed.wait_until(lock, until, [&] { return m_stop.load(); });
}

void TestHttpServer::Serve(TcpSocket socket, int index) {
  Connection conn;
  conn.socket = std::move(socket);
  conn.index = index;
  conn.localAddress = conn.socket.LocalAddress();
  conn.localPort = conn.socket.LocalPort();
  bool keepOpen = true;
  while (keepOpen && !m_stop) {
    RecordedRequest request;
    if (!ReadRequest(conn, request)) break;
    HttpAnswer answer = PickAnswer(request);
    // The request is recorded after the answer is picked and before it is sent, so a test waiting
    // for a count may see it while the reply is still on its way.
    Record(request);
    // The connection serves another request only when this reply was sent completely and allows
    // reuse.
    keepOpen = SendAnswer(conn, request, answer) && !answer.closeAfter;
  }
}

// Reads more bytes into the connection buffer; false on close, error or stop.
static bool ReadMore(TcpSocket& socket, std::string& buffer, const std::atomic<bool>& stop) {
  char chunk[16384];
  // Returns after one successful receive; the caller loops until it has enough bytes.
  while (!stop) {
    TcpSocket::Wait ready = socket.WaitReadable(kPollSliceMs);
    if (ready == TcpSocket::Wait::kFailed) return false;
    if (ready == TcpSocket::Wait::kTimedOut) continue;
    TcpSocket::Transfer got = socket.Receive(chunk, sizeof(chunk));
    if (got.status == TcpSocket::Status::kWouldBlock) continue;
    if (got.status != TcpSocket::Status::kMoved) return false;
    buffer.append(chunk, got.bytes);
    return true;
  }
  return false;
}

bool TestHttpServer::ReadRequest(Connection& conn, RecordedRequest& request) {
  size_t headEnd;
  // Bytes past the blank line stay in the buffer for the body or for the next request.
  while ((headEnd = conn.buffer.find("\r\n\r\n")) == std::string::npos) {
    if (conn.buffer.size() > kMaxHeaderBytes || !ReadMore(conn.socket, conn.buffer, m_stop)) return false;
  }
  std::string head = conn.buffer.substr(0, headEnd);
  conn.buffer.erase(0, headEnd + 4);

  size_t lineEnd = head.find("\r\n");
  std::string requestLine = head.substr(0, lineEnd);
  size_t sp1 = requestLine.find(' ');
  size_t sp2 = requestLine.find(' ', sp1 + 1);
  // A request line without two spaces ends the connection.
  if (sp1 == std::string::npos || sp2 == std::string::npos) return false;
  request.method = requestLine.substr(0, sp1);
  request.target = requestLine.substr(sp1 + 1, sp2 - sp1 - 1);
  // The path drops the query, so "/f?x=1" gives "/f".
  request.path = request.target.substr(0, request.target.find('?'));
  size_t pos = lineEnd == std::string::npos ? head.size() : lineEnd + 2;
  while (pos < head.size()) {
    size_t end = head.find("\r\n", pos);
    if (end == std::string::npos) end = head.size();
    std::string line = head.substr(pos, end - pos);
    size_t colon = line.find(':');
    if (colon != std::string::npos) {
      // Header names are trimmed and lowered; a repeated header keeps its last value.
      request.headers[Lower(TrimBlanks(line.substr(0, colon)))] = TrimBlanks(line.substr(colon + 1));
    }
    pos = end + 2;
  }
  request.host = request.headers.count("host") ? request.headers["host"] : "";
  request.range = request.headers.count("range") ? request.headers["range"] : "";
  request.localAddress = conn.localAddress;
  request.localPort = conn.localPort;
  request.connectionIndex = conn.index;

  // A client waiting for 100 Continue receives it before the body is read.
  if (Lower(request.headers["expect"]) == "100-continue") {
    static const char kContinue[] = "HTTP/1.1 100 Continue\r\n\r\n";
    if (!SendAll(conn.socket, kContinue, sizeof(kContinue) - 1)) return false;
  }
  if (Lower(request.headers["transfer-encoding"]).find("chunked") != std::string::npos) {
    // Chunked request body: size line, data, CRLF ... up to the zero-size chunk.
    for (;;) {
      size_t sizeEnd;
      while ((sizeEnd = conn.buffer.find("\r\n")) == std::string::npos) {
        if (!ReadMore(conn.socket, conn.buffer, m_stop)) return false;
      }
      // Chunk sizes are hexadecimal: "1a" stands for 26 data bytes, followed by CRLF.
      size_t size = std::stoul(conn.buffer.substr(0, sizeEnd), nullptr, 16);
      // Waits for the size line, the data and the trailing CRLF together. The zero-size chunk uses
      // up its "0\r\n\r\n" the same way and ends the body.
      while (conn.buffer.size() < sizeEnd + 2 + size + 2) {
        if (!ReadMore(conn.socket, conn.buffer, m_stop)) return false;
      }
      request.body.append(conn.buffer, sizeEnd + 2, size);
      conn.buffer.erase(0, sizeEnd + 2 + size + 2);
      if (size == 0) break;
    }
  } else if (request.headers.count("content-length")) {
    // A request with neither header keeps an empty body.
    size_t length = std::stoul(request.headers["content-length"]);
    while (conn.buffer.size() < length) {
      if (!ReadMore(conn.socket, conn.buffer, m_stop)) return false;
    }
    request.body = conn.buffer.substr(0, length);
    conn.buffer.erase(0, length);
  }
  // Form parts are parsed for every request; bodies that are not multipart give none.
  request.formParts = ParseMultipartForm(request.headers["content-type"], request.body);
  return true;
}

HttpAnswer TestHttpServer::PickAnswer(const RecordedRequest& request) {
  std::unique_lock<std::mutex> lock(m_mutex);
  // Queued answers are used once each, in the order they were queued, before any path answer or
  // handler.
  if (!m_queue.empty()) {
    HttpAnswer answer = std::move(m_queue.front());
    m_queue.erase(m_queue.begin());
    return answer;
  }
  auto byPath = m_byPath.find(request.path);
  if (byPath != m_byPath.end()) return byPath->second;
  if (m_handler) {
    // The handler is copied and called without the lock, so it can call back into the server, for
    // example Requests, without deadlock.
    Handler handler = m_handler;
    lock.unlock();
    return handler(request);
  }
  return m_default;
}

void TestHttpServer::Record(const RecordedRequest& request) {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_requests.push_back(request);
  }
  m_changed.notify_all();
}

bool TestHttpServer::SendAll(TcpSocket& socket, const char* data, size_t size) {
  while (size > 0) {
    // Checked before each wait so that a stopping server abandons a reply partway through.
    if (m_stop) return false;
    TcpSocket::Wait ready = socket.WaitWritable(kPollSliceMs);
    if (ready == TcpSocket::Wait::kFailed) return false;
    if (ready == TcpSocket::Wait::kTimedOut) continue;
    TcpSocket::Transfer sent = socket.Send(data, size);
    if (sent.status == TcpSocket::Status::kWouldBlock) continue;
    if (sent.status != TcpSocket::Status::kMoved) return false;
    data += sent.bytes;
    size -= sent.bytes;
  }
  return true;
}

bool TestHttpServer::SendAnswer(Connection& conn, const RecordedRequest& request,
                                const HttpAnswer& answer) {
  int status = answer.status;
  std::string body = answer.body;
  std::string contentRange;
  int64_t first = 0;
  int64_t last = 0;
  // Only a 200 answer that honours ranges is cut, and only when the request has a Range header.
  if (answer.range == HttpAnswer::Range::kHonour && status == 200 && !request.range.empty()) {
    int64_t size = static_cast<int64_t>(answer.body.size());
    if (ParseRange(request.range, size, first, last)) {
      status = 206;
      // For a 1000-byte body, "bytes=100-199" sends 206 with 100 bytes and "bytes 100-199/1000".
      body = answer.body.substr(static_cast<size_t>(first), static_cast<size_t>(last - first + 1));
      contentRange = "bytes " + std::to_string(first) + "-" + std::to_string(last) + "/" +
                     std::to_string(size);
    } else {
      // An unsatisfiable range gets 416, an empty body and the full size.
      status = 416;
      body.clear();
      contentRange = "bytes */" + std::to_string(size);
    }
  }
  bool chunked = answer.length == HttpAnswer::Length::kChunked;
  bool closeDelimited = answer.length == HttpAnswer::Length::kClose;
  std::string head = "HTTP/1.1 " + std::to_string(status) + " " +
                     (answer.reason.empty() ? ReasonText(status) : answer.reason) + "\r\n";
  head += "Server: kvtest\r\n";
  if (!contentRange.empty()) head += "Content-Range: " + contentRange + "\r\n";
  // Sent whenever ranges are honoured, even when the request had no Range header.
  if (answer.range == HttpAnswer::Range::kHonour) head += "Accept-Ranges: bytes\r\n";
  for (const auto& [name, value] : answer.headers) head += name + ": " + value + "\r\n";
  if (chunked) {
    head += "Transfer-Encoding: chunked\r\n";
  } else if (answer.length == HttpAnswer::Length::kWrong) {
    // kWrong announces wrongLength, but the whole body is still sent.
    head += "Content-Length: " + std::to_string(answer.wrongLength) + "\r\n";
  } else if (!closeDelimited) {
    // A close-delimited body gets no length header; the connection's close marks its end.
    head += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  }
  if (closeDelimited || answer.closeAfter) head += "Connection: close\r\n";
  head += "\r\n";
  if (!SendAll(conn.socket, head.data(), head.size())) return false;
  // The stall falls between the headers and the body; a Stop during it abandons the reply.
  if (answer.stallMs != 0 && !SleepUnlessStopped(answer.stallMs)) return false;
  // HEAD gets only the headers, with the length the body would have had.
  if (request.method == "HEAD") return true;
  if (!SendBody(conn, body, answer, chunked)) return false;
  // A wrong length leaves the stream out of step with the client: never reuse it.
  return !closeDelimited && answer.length != HttpAnswer::Length::kWrong;
}

bool TestHttpServer::SendBody(Connection& conn, const std::string& data, const HttpAnswer& answer,
                              bool chunked) {
  size_t limit = data.size();
  // A resetAfter below the body size cuts the body there and resets the connection. A negative
  // value, or one at least the size, sends the body whole.
  bool reset = answer.resetAfter >= 0 && static_cast<size_t>(answer.resetAfter) < data.size();
  if (reset) limit = static_cast<size_t>(answer.resetAfter);
  size_t slice = kSendSlice;
  int sliceDelayMs = 0;
  if (answer.bytesPerSecond > 0) {
    // Slices of about 20 ms worth of bytes, at least one byte each.
    slice = std::max<size_t>(1, static_cast<size_t>(answer.bytesPerSecond / 50));
    sliceDelayMs = static_cast<int>(slice * 1000 / static_cast<size_t>(answer.bytesPerSecond));
  }
  for (size_t sent = 0; sent < limit;) {
    size_t n = std::min(slice, limit - sent);
    if (chunked) {
      char size[32];
      std::snprintf(size, sizeof(size), "%zx\r\n", n);
      if (!SendAll(conn.socket, size, std::strlen(size))) return false;
    }
    if (!SendAll(conn.socket, data.data() + sent, n)) return false;
    // Counts body bytes over all connections, without the headers or the chunk framing.
    m_bodyBytesSent += static_cast<int64_t>(n);
    if (chunked && !SendAll(conn.socket, "\r\n", 2)) return false;
    sent += n;
    // No sleep follows the last slice.
    if (sliceDelayMs > 0 && sent < limit && !SleepUnlessStopped(sliceDelayMs)) return false;
  }
  if (reset) {
    // The client sees the reset as a failure rather than a clean end, and false ends the
    // connection.
    conn.socket.Reset();
    return false;
  }
  // A chunked body ends with the zero-size chunk; a body that is reset never gets it.
  if (chunked && !SendAll(conn.socket, "0\r\n\r\n", 5)) return false;
  return true;
}

}  // namespace kvtest
