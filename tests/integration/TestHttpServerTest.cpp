// The scriptable test server itself, checked with plain libcurl: every fault it offers must
// reach a client as the fault it claims to be.

#include <gtest/gtest.h>
#include <curl/curl.h>

#include <string>

#include "tests/support/TestHttpServer.h"

using kvtest::HttpAnswer;
using kvtest::TestHttpServer;

namespace {

// status stays 0 when no response line was received.
struct Fetched {
  CURLcode code = CURLE_OK;
  long status = 0;
  std::string body;
};

// libcurl write callback: returning the full size * count accepts every byte; any other value
// would make libcurl abort the transfer with a write error.
size_t Collect(char* data, size_t size, size_t count, void* out) {
  static_cast<std::string*>(out)->append(data, size * count);
  return size * count;
}

// Each call uses a fresh easy handle, so no connection is reused between cases. range is given
// without a unit, and libcurl sends it as "bytes=..."; timeoutMs bounds the whole transfer.
Fetched Fetch(const std::string& url, const char* range = nullptr, long timeoutMs = 5000) {
  Fetched result;
  CURL* easy = curl_easy_init();
  curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &Collect);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &result.body);
  curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, timeoutMs);
  if (range) curl_easy_setopt(easy, CURLOPT_RANGE, range);
  result.code = curl_easy_perform(easy);
  // Read even after a failed transfer, so a fault that strikes after the headers still shows the
  // status that was sent.
  curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &result.status);
  curl_easy_cleanup(easy);
  return result;
}

// 36 characters: indices 10 to 19 are "abcdefghij", and from index 30 on the text is "uvwxyz".
const std::string kContent = "0123456789abcdefghijklmnopqrstuvwxyz";

// One server serves every case: each case enqueues one answer, and the next request takes it.
TEST(TestHttpServer, ScriptedFaultsReachTheClient) {
  TestHttpServer server("127.0.0.30");
  ASSERT_TRUE(server.Start());

  // Starts from the plain resource answer and applies one change, so each case differs from
  // "plain" only in the fields it sets.
  auto with = [](auto change) {
    HttpAnswer answer = HttpAnswer::Resource(kContent);
    change(answer);
    return answer;
  };
  struct Case {
    const char* name;
    HttpAnswer answer;
    const char* range;
    CURLcode code;
    long status;
    std::string body;
  };
  // "range past the end" asks for bytes 100-200 of a 36-byte resource and expects 416 with an
  // empty body; "range ignored" sends the whole body with 200 even though a range was asked for.
  const Case cases[] = {
      {"plain", HttpAnswer::Resource(kContent), nullptr, CURLE_OK, 200, kContent},
      {"range honoured", HttpAnswer::Resource(kContent), "10-19", CURLE_OK, 206, kContent.substr(10, 10)},
      {"open range", HttpAnswer::Resource(kContent), "30-", CURLE_OK, 206, kContent.substr(30)},
      {"range ignored", with([](HttpAnswer& a) { a.range = HttpAnswer::Range::kIgnore; }), "10-19",
       CURLE_OK, 200, kContent},
      {"range past the end", HttpAnswer::Resource(kContent), "100-200", CURLE_OK, 416, ""},
      {"status with body", HttpAnswer::Status(503, "busy"), nullptr, CURLE_OK, 503, "busy"},
      {"chunked", with([](HttpAnswer& a) { a.length = HttpAnswer::Length::kChunked; }), nullptr,
       CURLE_OK, 200, kContent},
      {"close delimited", with([](HttpAnswer& a) { a.length = HttpAnswer::Length::kClose; }), nullptr,
       CURLE_OK, 200, kContent},
      {"length too large", with([](HttpAnswer& a) {
         // A declared length of 100 with only 36 bytes sent: closeAfter ends the connection, and
         // libcurl reports a partial file while keeping the 36 bytes it got.
         a.length = HttpAnswer::Length::kWrong;
         a.wrongLength = 100;
         a.closeAfter = true;
       }),
       nullptr, CURLE_PARTIAL_FILE, 200, kContent},
      {"length too small", with([](HttpAnswer& a) {
         // A declared length of 5: libcurl stops after "01234" and calls the transfer complete.
         a.length = HttpAnswer::Length::kWrong;
         a.wrongLength = 5;
       }),
       nullptr, CURLE_OK, 200, kContent.substr(0, 5)},
      {"stall", with([](HttpAnswer& a) { a.stallMs = 2000; }), nullptr, CURLE_OPERATION_TIMEDOUT, 200, ""},
      {"slow rate", with([](HttpAnswer& a) { a.bytesPerSecond = 400; }), nullptr, CURLE_OK, 200, kContent},
  };
  for (const Case& c : cases) {
    server.Enqueue(c.answer);
    // Timeout cases get 300 ms, so the 2000 ms stall ends the transfer early and the test does not
    // wait out the stall; the 200 status shows the headers came before it.
    Fetched got = Fetch(server.Url("/f"), c.range, c.code == CURLE_OPERATION_TIMEDOUT ? 300 : 5000);
    EXPECT_EQ(got.code, c.code) << c.name;
    EXPECT_EQ(got.status, c.status) << c.name;
    EXPECT_EQ(got.body, c.body) << c.name;
  }
}

// Apart from the table: a Windows client under Wine takes a reset right behind the data for an
// orderly end, so the Windows run leaves this case out.
TEST(TestHttpServer, ResetMidBodyReachesTheClientAsAReset) {
  TestHttpServer server("127.0.0.36");
  ASSERT_TRUE(server.Start());
  HttpAnswer reset = HttpAnswer::Resource(kContent);
  // The connection is reset after 7 body bytes, so the client keeps "0123456" and gets a receive
  // error rather than a clean end.
  reset.resetAfter = 7;
  server.Enqueue(reset);
  Fetched got = Fetch(server.Url("/f"));
  EXPECT_EQ(got.code, CURLE_RECV_ERROR);
  EXPECT_EQ(got.status, 200);
  EXPECT_EQ(got.body, kContent.substr(0, 7));
}

// Every source can answer "/p". The queued answer wins once and is then used up; the path rule
// matches "/p?q=1" because the query is ignored; "/h" has no rule and goes to the handler; the
// default is never reached.
TEST(TestHttpServer, AnswersArePickedQueueThenPathThenHandlerThenDefault) {
  TestHttpServer server("127.0.0.31");
  ASSERT_TRUE(server.Start());
  server.SetDefaultAnswer(HttpAnswer::Status(200, "default"));
  server.SetHandler([](const kvtest::RecordedRequest& r) { return HttpAnswer::Status(200, "handler " + r.path); });
  server.Answer("/p", HttpAnswer::Status(200, "by path"));
  server.Enqueue(HttpAnswer::Status(200, "queued"));

  EXPECT_EQ(Fetch(server.Url("/p")).body, "queued");
  EXPECT_EQ(Fetch(server.Url("/p?q=1")).body, "by path");
  EXPECT_EQ(Fetch(server.Url("/h")).body, "handler /h");
}

// Any loopback address serves, not only 127.0.0.x: Wine's Winsock binds them as Linux does.
TEST(TestHttpServer, RecordsRequestsOnEachAddressOfOnePort) {
  TestHttpServer first("127.0.0.32");
  ASSERT_TRUE(first.Start());
  // The second server takes the first one's port explicitly on another loopback address, and each
  // server records only the requests made to its own address.
  TestHttpServer second("127.1.0.33", first.Port());
  ASSERT_TRUE(second.Start());
  EXPECT_EQ(second.Port(), first.Port());

  Fetch(first.Url("/one"), "5-");
  Fetch(second.Url("/two?x=y"));
  ASSERT_EQ(first.RequestCount(), 1u);
  ASSERT_EQ(second.RequestCount(), 1u);
  kvtest::RecordedRequest a = first.Requests()[0];
  kvtest::RecordedRequest b = second.Requests()[0];
  EXPECT_EQ(a.method, "GET");
  EXPECT_EQ(a.path, "/one");
  // Recorded as sent on the wire, with the "bytes=" prefix that libcurl added to "5-".
  EXPECT_EQ(a.range, "bytes=5-");
  EXPECT_EQ(a.localAddress, "127.0.0.32");
  // The Host header carries the port because the URL named it.
  EXPECT_EQ(a.host, "127.0.0.32:" + std::to_string(first.Port()));
  // target keeps the query string; path drops it.
  EXPECT_EQ(b.target, "/two?x=y");
  EXPECT_EQ(b.path, "/two");
  EXPECT_EQ(b.localAddress, "127.1.0.33");
  EXPECT_EQ(b.localPort, first.Port());
}

// Windows lets a second SO_REUSEADDR socket take over a pair that one listens on (Wine, on Linux
// sockets, does not), and Linux keeps a port in TIME_WAIT from being bound again without it: the
// server neither shares its pair nor loses it to the connections it closed.
TEST(TestHttpServer, OwnsItsAddressAndPortUntilStopped) {
  TestHttpServer first("127.0.0.35");
  ASSERT_TRUE(first.Start());
  HttpAnswer closing = HttpAnswer::Status(200, "first");
  // Closing from the server side makes the server's end of the connection wait before the pair may
  // be bound again.
  closing.length = HttpAnswer::Length::kClose;  // the server ends the connection: its side waits
  first.SetDefaultAnswer(closing);
  ASSERT_EQ(Fetch(first.Url("/a")).body, "first");

  TestHttpServer rival("127.0.0.35", first.Port());
  // A second server on the same address and port must fail to start, and the first one still
  // answers.
  EXPECT_FALSE(rival.Start());
  EXPECT_EQ(Fetch(first.Url("/b")).body, "first");

  first.Stop();
  // After Stop, the same pair binds again even though a connection the server closed may still be
  // waiting.
  TestHttpServer again("127.0.0.35", first.Port());
  ASSERT_TRUE(again.Start());
  again.SetDefaultAnswer(HttpAnswer::Status(200, "again"));
  EXPECT_EQ(Fetch(again.Url("/c")).body, "again");
  // Two requests, "/a" and "/b"; the rival never took any.
  EXPECT_EQ(first.RequestCount(), 2u);
}

TEST(TestHttpServer, ParsesMultipartForms) {
  // Two parts with boundary "XyZ". The second part's value contains a CRLF of its own, which is
  // kept; only the CRLF before the next boundary line is stripped.
  const std::string body =
      "--XyZ\r\nContent-Disposition: form-data; name=\"sign\"\r\n\r\nabc\r\n"
      "--XyZ\r\nContent-Disposition: form-data; name=\"data\"; filename=\"d.json\"\r\n"
      "Content-Type: application/json\r\n\r\n{\"a\":\r\n1}\r\n--XyZ--\r\n";
  auto parts = kvtest::ParseMultipartForm("multipart/form-data; boundary=XyZ", body);
  ASSERT_EQ(parts.size(), 2u);
  EXPECT_EQ(parts[0].name, "sign");
  EXPECT_EQ(parts[0].value, "abc");
  EXPECT_EQ(parts[1].name, "data");
  EXPECT_EQ(parts[1].fileName, "d.json");
  EXPECT_EQ(parts[1].value, "{\"a\":\r\n1}");
  // A content type that is not multipart gives no parts.
  EXPECT_TRUE(kvtest::ParseMultipartForm("text/plain", body).empty());
}

TEST(TestHttpServer, StopEndsAStallAtOnce) {
  TestHttpServer server("127.0.0.34");
  ASSERT_TRUE(server.Start());
  HttpAnswer stall = HttpAnswer::Resource("never");
  // -1 stalls with no end, so only the client's 200 ms timeout ends the transfer, and Stop must
  // still return.
  stall.stallMs = -1;
  server.SetDefaultAnswer(stall);
  Fetched got = Fetch(server.Url("/s"), nullptr, 200);
  EXPECT_EQ(got.code, CURLE_OPERATION_TIMEDOUT);
  server.Stop();  // joins the connection thread still stalled on the answer
  EXPECT_EQ(server.RequestCount(), 1u);
}

}  // namespace
