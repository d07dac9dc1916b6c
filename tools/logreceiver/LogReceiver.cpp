/*
 * Runs a single-threaded HTTP receiver that takes one request per connection. Listen binds the
 * socket and records the real port. Run polls it so that a Stop is noticed between clients. Serve
 * then sets idle timeouts on each accepted connection, lets Handle read and check one request,
 * sends the JSON answer and drains what is left. Handle reads the header into a buffer and checks
 * the request line, path, method and Content-Length. It then reads exactly that many body bytes
 * and passes them to m_check, and Append writes each verified record and each refused post as one
 * line in the options' directory.
 */
#include "tools/logreceiver/LogReceiver.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>

namespace {

// A header over 16 KiB gets 431. Handle checks this both while reading and after the terminator is
// found.
constexpr size_t kMaxHeaderBytes = 16 * 1024;
// The poll timeout in Run; with no client connected, a Stop takes effect within about this many
// milliseconds.
constexpr int kStopCheckMs = 100;
// A client that stops sending in the middle of a post holds the receiver this long at most.
constexpr int kClientIdleSeconds = 5;
// After an early answer, at most this much of an unread body is drained, so the client reads the
// answer instead of a reset.
constexpr size_t kDrainLimit = 8u << 20;

// Each byte goes through unsigned char, so bytes above 127 never reach tolower as negative values.
std::string Lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// Strips spaces and tabs at both ends; "  a b\t" gives "a b", and an all-blank text gives "".
std::string Trimmed(const std::string& text) {
  const size_t first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return std::string();
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// The reason phrase for the status line; any code not listed gets "Error".
const char* StatusText(int status) {
  switch (status) {
    case 100: return "Continue";
    case 200: return "OK";
    case 400: return "Bad Request";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 411: return "Length Required";
    case 413: return "Payload Too Large";
    case 431: return "Request Header Fields Too Large";
    default: return "Error";
  }
}

// Loops because one send may write only part of the bytes. MSG_NOSIGNAL turns a closed peer into a
// failed send instead of SIGPIPE, and a send timeout also returns false.
bool SendAll(int fd, const std::string& bytes) {
  for (size_t sent = 0; sent < bytes.size();) {
    const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return false;
    sent += static_cast<size_t>(n);
  }
  return true;
}

// The JSON text of a status answer; reason holds only texts of this file.
std::string StatusBody(int status, const std::string& reason, int stored) {
  // Success reports code 0 and errors report their HTTP status; 403, "sign mismatch", 0 gives
  // {"code":403,"msg":"sign mismatch","stored":0}.
  return "{\"code\":" + std::to_string(status == 200 ? 0 : status) + ",\"msg\":\"" + reason +
         "\",\"stored\":" + std::to_string(stored) + "}";
}

}  // namespace

// m_check can read m_options.key here because m_options is declared before m_check, and members
// are built in declaration order.
LogReceiver::LogReceiver(ReceiverOptions options) : m_options(std::move(options)), m_check(m_options.key) {}

LogReceiver::~LogReceiver() {
  if (m_listenFd >= 0) ::close(m_listenFd);
}

// The data directory is created first; a failure to create it is ignored here.
bool LogReceiver::Listen(std::string* error) {
  std::error_code ignored;
  std::filesystem::create_directories(m_options.dir, ignored);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(m_options.port);
  // inet_pton accepts only dotted IPv4 text, so a host name is refused.
  if (inet_pton(AF_INET, m_options.address.c_str(), &address.sin_addr) != 1) {
    *error = "not an IPv4 address: " + m_options.address;
    return false;
  }
  m_listenFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // SO_REUSEADDR lets a restarted receiver bind the port again while old connections still linger.
  const int on = 1;
  ::setsockopt(m_listenFd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
  if (m_listenFd < 0 || ::bind(m_listenFd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
      ::listen(m_listenFd, 16) != 0) {
    *error = std::string("cannot listen: ") + std::strerror(errno);
    return false;
  }
  // Reads back the bound port, which differs from the option when port 0 lets the kernel choose;
  // Port() returns it.
  socklen_t length = sizeof(address);
  ::getsockname(m_listenFd, reinterpret_cast<sockaddr*>(&address), &length);
  m_port = ntohs(address.sin_port);
  return true;
}

// Each connection is served to the end before the next accept, so other clients wait in the
// backlog of 16. Poll timeouts, poll errors such as a signal interruption, and failed accepts just
// loop back to the stop check.
void LogReceiver::Run() {
  while (!m_stop) {
    pollfd waiting{m_listenFd, POLLIN, 0};
    if (::poll(&waiting, 1, kStopCheckMs) <= 0) continue;
    const int fd = ::accept4(m_listenFd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    Serve(fd);
    ::close(fd);
  }
}

// The receive and send timeouts apply to each recv and send call, so a stalled client can block
// the loop for at most kClientIdleSeconds per call.
void LogReceiver::Serve(int fd) {
  timeval idle{kClientIdleSeconds, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &idle, sizeof(idle));
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &idle, sizeof(idle));
  std::string buffer;
  const Answer answer = Handle(fd, buffer);
  // Status 0 means the client sent nothing, so the connection closes with no answer.
  if (answer.status == 0) return;
  std::cerr << "logreceiver: " << answer.status << " " << answer.reason << std::endl;
  Send(fd, answer);
  // Whatever the client still sends is read and dropped, within bounds.
  ::shutdown(fd, SHUT_WR);
  char scratch[16384];
  // The drain ends on close, error, timeout, or once 8 MiB were read; the last 16 KiB chunk may
  // overshoot.
  for (size_t drained = 0; drained < kDrainLimit;) {
    const ssize_t n = ::recv(fd, scratch, sizeof(scratch), 0);
    if (n <= 0) break;
    drained += static_cast<size_t>(n);
  }
}

// Appends what one recv returns, at most 16 KiB. It returns false on close, on error, or when the
// receive timeout expires.
bool LogReceiver::ReadMore(int fd, std::string& buffer) {
  char chunk[16384];
  const ssize_t n = ::recv(fd, chunk, sizeof(chunk), 0);
  if (n <= 0) return false;
  buffer.append(chunk, static_cast<size_t>(n));
  return true;
}

// The size is checked before each read, so at most kMaxHeaderBytes plus one 16 KiB chunk is
// buffered before 431.
LogReceiver::Answer LogReceiver::Handle(int fd, std::string& buffer) {
  size_t headerEnd;
  while ((headerEnd = buffer.find("\r\n\r\n")) == std::string::npos) {
    if (buffer.size() > kMaxHeaderBytes) return {431, "header too large"};
    // A connection that closes without a byte is a readiness probe: nothing to answer.
    if (!ReadMore(fd, buffer)) return buffer.empty() ? Answer{0, "no request"} : Answer{400, "request cut short"};
  }
  // The chunk that brings the terminator can also carry the header past the limit, so the limit is
  // checked again.
  if (headerEnd > kMaxHeaderBytes) return {431, "header too large"};
  const std::string head = buffer.substr(0, headerEnd);
  // Drops the header and its blank line, so buffer keeps only the body bytes already received.
  buffer.erase(0, headerEnd + 4);

  const size_t lineEnd = head.find("\r\n");
  const std::string requestLine = head.substr(0, lineEnd);
  const size_t space1 = requestLine.find(' ');
  // The second search starts after the first space, so "POST /x?a HTTP/1.1" gives method "POST",
  // target "/x?a" and version "HTTP/1.1".
  const size_t space2 = requestLine.find(' ', space1 == std::string::npos ? 0 : space1 + 1);
  if (space1 == std::string::npos || space2 == std::string::npos ||
      requestLine.compare(space2 + 1, 7, "HTTP/1.") != 0) {
    return {400, "bad request line"};
  }
  std::map<std::string, std::string> headers;
  // pos points at the CRLF before each header line. The last line has no CRLF after it, so next is
  // npos, the substr takes the rest and the loop ends.
  for (size_t pos = lineEnd; pos != std::string::npos && pos < head.size();) {
    const size_t next = head.find("\r\n", pos + 2);
    const std::string line = head.substr(pos + 2, next == std::string::npos ? next : next - pos - 2);
    pos = next;
    const size_t colon = line.find(':');
    if (colon == std::string::npos || colon == 0) return {400, "bad header line"};
    // Names are trimmed and lowercased and values are trimmed; a repeated header keeps its last
    // value.
    headers[Lower(Trimmed(line.substr(0, colon)))] = Trimmed(line.substr(colon + 1));
  }
  const std::string method = requestLine.substr(0, space1);
  const std::string target = requestLine.substr(space1 + 1, space2 - space1 - 1);
  // The query is cut off before comparing paths, and the path is checked before the method, so a
  // GET to another path gets 404.
  if (target.substr(0, target.find('?')) != kPath) return {404, "no such path"};
  if (method != "POST") return {405, "only POST"};
  // Only Content-Length framing is read, so any Transfer-Encoding is refused.
  if (headers.count("transfer-encoding") != 0 || headers.count("content-length") == 0) {
    return {411, "needs a content length"};
  }
  const std::string& lengthText = headers["content-length"];
  // Digits only and at most 18 of them, so stoull cannot overflow or accept signs; "+5" and "-1"
  // get 400.
  if (lengthText.empty() || lengthText.size() > 18 || lengthText.find_first_not_of("0123456789") != std::string::npos) {
    return {400, "bad content length"};
  }
  const size_t length = std::stoull(lengthText);
  // Refused before reading, so an oversize body is never buffered; Serve's drain reads it and
  // discards it instead.
  if (length > m_options.maxBody) return {413, "post too large"};
  // Sent only after the limit check, so a client waiting for Continue gets 413 without sending its
  // body.
  if (Lower(headers["expect"]) == "100-continue") SendAll(fd, "HTTP/1.1 100 Continue\r\n\r\n");
  while (buffer.size() < length) {
    if (!ReadMore(fd, buffer)) return {400, "body cut short"};
  }
  // Drops any bytes past the declared length; the connection closes after the answer anyway.
  buffer.resize(length);

  // operator[] yields "" for a missing Content-Type, which the multipart parse refuses with 400.
  const UploadVerdict verdict = m_check.Check(headers["content-type"], buffer);
  if (!verdict.rejected.empty()) Append(kRejectedFile, verdict.rejected);
  for (const std::string& record : verdict.records) Append(kRecordsFile, record);
  return {verdict.status, verdict.reason, static_cast<int>(verdict.records.size())};
}

// Opens the file again for each line in append mode, which creates it on the first write; each
// line ends in '\n'.
void LogReceiver::Append(const char* file, const std::string& line) {
  std::ofstream out(std::filesystem::path(m_options.dir) / file, std::ios::app | std::ios::binary);
  out << line << '\n';
}

void LogReceiver::Send(int fd, const Answer& answer) {
  const std::string body = StatusBody(answer.status, answer.reason, answer.stored);
  // Connection: close matches Run, which closes every connection after one answer.
  SendAll(fd, "HTTP/1.1 " + std::to_string(answer.status) + " " + StatusText(answer.status) +
                  "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
                  "\r\nConnection: close\r\n\r\n" + body);
}
