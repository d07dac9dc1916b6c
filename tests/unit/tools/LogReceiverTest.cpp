// The stack's log receiver, served in-process on loopback and spoken to over raw sockets: a good
// post is stored one record a line, one changed byte of data is refused and kept apart, posts over
// the limit get 413 and unreadable ones 400, and the receiver answers the next post after each.

#include "tools/logreceiver/LogReceiver.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <json/reader.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "tools/logreceiver/MultipartForm.h"

namespace {

namespace fs = std::filesystem;

// Given both to the receiver and to Sign, so signatures made here match what the receiver checks.
constexpr char kKey[] = "Ab3dEf6hIj9kLm2n";
// Used by Multipart and declared in PostRequest's Content-Type; the two must match or no form can
// be parsed.
constexpr char kBoundary[] = "------------------------kvtestboundary";
// Body limit given to the receiver; the over-limit cases send twice this.
constexpr size_t kLimit = 4096;

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Each field becomes one part, and the closing delimiter ends the body. With fields {{"a","1"}}
// the body is "--B", CRLF, the disposition line for name "a", an empty line, "1", CRLF, then
// "--B--" and CRLF, where B is kBoundary.
std::string Multipart(const std::vector<std::pair<std::string, std::string>>& fields) {
  std::string body;
  for (const auto& [name, value] : fields) {
    body += std::string("--") + kBoundary + "\r\nContent-Disposition: form-data; name=\"" + name + "\"\r\n\r\n" + value +
            "\r\n";
  }
  return body + "--" + kBoundary + "--\r\n";
}

// Content-Length is the body's exact byte count. extraHeaders must end with its own CRLF, because
// the blank line that closes the header follows right after it.
std::string PostRequest(const std::string& body, const std::string& extraHeaders = "") {
  return std::string("POST ") + LogReceiver::kPath + " HTTP/1.1\r\nHost: log.kavro.test:8080\r\nContent-Type: " +
         "multipart/form-data; boundary=" + kBoundary + "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n" +
         extraHeaders + "\r\n" + body;
}

class LogReceiverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // One directory per process, emptied first so files from an earlier run cannot satisfy the
    // checks.
    m_dir = fs::temp_directory_path() / ("kv-logreceiver-" + std::to_string(::getpid()));
    fs::remove_all(m_dir);
    ReceiverOptions options;
    // Port 0 lets the system pick a free port, which Port() then reports to Exchange.
    options.port = 0;
    options.dir = m_dir.string();
    options.key = kKey;
    options.maxBody = kLimit;
    m_receiver = std::make_unique<LogReceiver>(options);
    std::string error;
    ASSERT_TRUE(m_receiver->Listen(&error)) << error;
    // Listen must succeed before Run starts serving on its own thread; Run serves until TearDown
    // calls Stop.
    m_thread = std::thread([this] { m_receiver->Run(); });
  }

  void TearDown() override {
    // Stop comes before join, because the join waits for Run to return.
    if (m_receiver) m_receiver->Stop();
    if (m_thread.joinable()) m_thread.join();
    fs::remove_all(m_dir);
  }

  // Sends the bytes, ends the sending side and returns the whole answer.
  std::string Exchange(const std::string& request) const {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(m_receiver->Port());
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // A failed connect is only an EXPECT, so the remaining cases still run.
    EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    for (size_t sent = 0; sent < request.size();) {
      const ssize_t n = ::send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) break;
      sent += static_cast<size_t>(n);
    }
    ::shutdown(fd, SHUT_WR);
    std::string answer;
    char chunk[4096];
    // Reads until the receiver closes the connection, so the whole answer is collected.
    for (ssize_t n; (n = ::recv(fd, chunk, sizeof(chunk), 0)) > 0;) answer.append(chunk, static_cast<size_t>(n));
    ::close(fd);
    return answer;
  }

  static int StatusOf(const std::string& answer) {
    // Takes the three digits after "HTTP/1.1 ", so "HTTP/1.1 413 ..." gives 413. Any other start,
    // including an empty answer, gives -1.
    return answer.rfind("HTTP/1.1 ", 0) == 0 ? std::stoi(answer.substr(9, 3)) : -1;
  }

  std::string Records() const { return ReadFile(m_dir / LogReceiver::kRecordsFile); }
  std::string Rejected() const { return ReadFile(m_dir / LogReceiver::kRejectedFile); }
  // Signs with the same key as the receiver, so unchanged data always passes its check.
  std::string Sign(const std::string& data) const { return UploadCheck(kKey).Sign(data); }

  fs::path m_dir;
  std::unique_ptr<LogReceiver> m_receiver;
  std::thread m_thread;
};

TEST(UploadCheckTest, SignIsMd5OfKeyAndData) {
  // md5("Ab3dEf6hIj9kLm2n" "[]") and md5("" "") as computed by md5sum.
  EXPECT_EQ(UploadCheck(kKey).Sign("[]"), "3b974bfb19705f1eecf483ed49f1b1c4");
  EXPECT_EQ(UploadCheck("").Sign(""), "d41d8cd98f00b204e9800998ecf8427e");
}

TEST_F(LogReceiverTest, GoodPostIsStoredOneRecordALine) {
  // A pretty-printed array of two objects, one of them holding a non-ASCII character. Each record
  // is stored compacted on its own line, the reply reports stored 2, and nothing is rejected.
  const std::string data = "[\n   {\n      \"file_name\" : \"a.bin\",\n      \"id\" : 0\n   },\n   { \"x\" : \"中\" }\n]\n";
  const std::string answer = Exchange(PostRequest(Multipart({{"sign", Sign(data)}, {"data", data}})));
  EXPECT_EQ(StatusOf(answer), 200) << answer;
  EXPECT_NE(answer.find("{\"code\":0,\"msg\":\"ok\",\"stored\":2}"), std::string::npos) << answer;
  EXPECT_EQ(Records(), "{\"file_name\":\"a.bin\",\"id\":0}\n{\"x\":\"中\"}\n");
  EXPECT_FALSE(fs::exists(m_dir / LogReceiver::kRejectedFile));
}

TEST_F(LogReceiverTest, OneChangedByteIsRefusedAndKeptApart) {
  const std::string data = "[{\"file_name\":\"a.bin\"}]";
  std::string changed = data;
  // Index 5 is the 'l' of file_name, which becomes 'm'. The form stays well formed, but the
  // signature no longer matches.
  changed[5] ^= 1;
  const std::string answer = Exchange(PostRequest(Multipart({{"sign", Sign(data)}, {"data", changed}})));
  EXPECT_EQ(StatusOf(answer), 403) << answer;
  EXPECT_FALSE(fs::exists(m_dir / LogReceiver::kRecordsFile));
  Json::Value line;
  ASSERT_TRUE(Json::Reader().parse(Rejected(), line)) << Rejected();
  // The rejected line keeps the reason, the sign as sent and the changed data, so the refused post
  // can be examined later.
  EXPECT_EQ(line["reason"].asString(), "sign mismatch");
  EXPECT_EQ(line["sign"].asString(), Sign(data));
  EXPECT_EQ(line["data"].asString(), changed);
}

TEST_F(LogReceiverTest, RefusedRequestsLeaveTheReceiverServing) {
  const std::string good = "[{\"n\":1}]";
  const std::string goodForm = Multipart({{"sign", Sign(good)}, {"data", good}});
  struct Case {
    const char* name;
    std::string request;
    int status;
  };
  // Each bad request is followed by a good post. The receiver must answer both, and every refusal
  // still reports stored 0.
  const Case cases[] = {
      {"over the limit", PostRequest(std::string(2 * kLimit, 'x')), 413},
      {"over the limit, waiting for 100",
       std::string("POST ") + LogReceiver::kPath + " HTTP/1.1\r\nContent-Length: 999999\r\nExpect: 100-continue\r\n\r\n",
       413},
      {"no request line", "hello\r\n\r\n", 400},
      {"header without colon", std::string("POST ") + LogReceiver::kPath + " HTTP/1.1\r\nbroken\r\n\r\n", 400},
      {"bad length", std::string("POST ") + LogReceiver::kPath + " HTTP/1.1\r\nContent-Length: 12x\r\n\r\n", 400},
      {"body cut short", PostRequest(goodForm).substr(0, PostRequest(goodForm).size() - 10), 400},
      {"not a form", std::string("POST ") + LogReceiver::kPath +
                         " HTTP/1.1\r\nContent-Type: application/x-www-form-urlencoded\r\nContent-Length: 3\r\n\r\na=b",
       400},
      {"no data field", PostRequest(Multipart({{"sign", Sign(good)}})), 400},
      {"two sign fields", PostRequest(Multipart({{"sign", Sign(good)}, {"sign", Sign(good)}, {"data", good}})), 400},
      {"no closing boundary", PostRequest(goodForm.substr(0, goodForm.size() - 8)), 400},
      {"chunked", std::string("POST ") + LogReceiver::kPath + " HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n",
       411},
      {"other path", "POST /other HTTP/1.1\r\nContent-Length: 0\r\n\r\n", 404},
      {"GET", std::string("GET ") + LogReceiver::kPath + " HTTP/1.1\r\n\r\n", 405},
  };
  // One good post is stored per case, which sets the expected contents of the records file.
  int stored = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string answer = Exchange(c.request);
    EXPECT_EQ(StatusOf(answer), c.status) << answer;
    // Error answers carry the same JSON shape, with stored 0.
    EXPECT_NE(answer.find("\"stored\":0}"), std::string::npos) << answer;
    const std::string next = Exchange(PostRequest(goodForm));
    EXPECT_EQ(StatusOf(next), 200) << next;
    ++stored;
  }
  std::string expected;
  for (int i = 0; i < stored; ++i) expected += "{\"n\":1}\n";
  EXPECT_EQ(Records(), expected);
}

// Signed data that is no array of records is kept apart with the refused posts.
TEST_F(LogReceiverTest, SignedDataThatIsNoRecordListIsKeptApart) {
  // Every payload is correctly signed, so the refusal comes from content alone: not JSON, an
  // object, an empty array, and an array of non-objects.
  for (const std::string data : {"not json", "{\"a\":1}", "[]", "[1,2]"}) {
    SCOPED_TRACE(data);
    EXPECT_EQ(StatusOf(Exchange(PostRequest(Multipart({{"sign", Sign(data)}, {"data", data}})))), 400);
  }
  EXPECT_FALSE(fs::exists(m_dir / LogReceiver::kRecordsFile));
  const std::string rejected = Rejected();
  // Each refused post adds one line, four in all.
  EXPECT_EQ(std::count(rejected.begin(), rejected.end(), '\n'), 4);
}

// Shows what Parse accepts: text before the first boundary, header names in any case, quoted or
// bare names, an extra filename, a boundary among other parameters or in quotes, empty values and
// values holding CRLF. It fails when there is no boundary, the type is not multipart, a part has
// no Content-Disposition, or the closing delimiter is missing.
TEST(MultipartFormTest, FieldsInOrder) {
  struct Case {
    const char* contentType;
    std::string body;
    bool ok;
    std::vector<std::string> names;
    std::string firstValue;
  };
  const Case cases[] = {
      {"multipart/form-data; boundary=zz",
       "preamble\r\n--zz\r\ncontent-disposition: form-data; name=\"sign\"\r\n\r\n1\r\n--zz\r\n"
       "Content-Disposition: form-data; name=data; filename=\"d.txt\"\r\nContent-Type: text/plain\r\n\r\n2\r\n--zz--",
       true, {"sign", "data"}, "1"},
      {"Multipart/Form-Data; charset=utf-8; boundary=b", "--b\r\nContent-Disposition: form-data; name=x\r\n\r\n\r\n--b--",
       true, {"x"}, ""},
      {"multipart/form-data; boundary=\"b\"", "--b\r\nContent-Disposition: form-data; name=\"v\"\r\n\r\nab\r\ncd\r\n--b--",
       true, {"v"}, "ab\r\ncd"},
      {"multipart/form-data", "--zz--", false, {}, ""},
      {"text/plain; boundary=zz", "--zz--", false, {}, ""},
      {"multipart/form-data; boundary=zz", "--zz\r\nContent-Type: text/plain\r\n\r\n1\r\n--zz--", false, {}, ""},
      {"multipart/form-data; boundary=zz", "--zz\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\n1", false, {}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.contentType);
    MultipartForm form;
    EXPECT_EQ(form.Parse(c.contentType, c.body), c.ok);
    if (!c.ok) continue;
    std::vector<std::string> names;
    for (const MultipartForm::Field& field : form.Fields()) names.push_back(field.name);
    EXPECT_EQ(names, c.names);
    // Every case that parses has at least one field, so front() is valid here.
    EXPECT_EQ(form.Fields().front().value, c.firstValue);
  }
}

// The key comes from --key or from a settings file. Port defaults to 8080 and the body limit to
// kDefaultMaxBody. Parsing fails with no key, port 65536, a zero limit, a flag missing its value,
// an unreadable settings file or an unknown flag.
TEST(ReceiverOptionsTest, KeyFromTheCommandLineOrTheSettingsFile) {
  const fs::path settings = fs::temp_directory_path() / ("kv-logreceiver-settings-" + std::to_string(::getpid()));
  // Only the uncommented line with the exact name SIGNING_KEY counts, with the spaces around its
  // value trimmed. The commented line and SIGNING_KEYS are ignored.
  std::ofstream(settings) << "# SIGNING_KEY = commented\nSIGNING_KEYS = other\n  SIGNING_KEY =  FromFile123456ab  \n";
  struct Case {
    std::vector<std::string> args;
    bool ok;
    std::string key;
    uint16_t port;
    size_t maxBody;
  };
  const Case cases[] = {
      {{"--key", "K"}, true, "K", 8080, ReceiverOptions::kDefaultMaxBody},
      {{"--settings", settings.string(), "--port", "0", "--max-body", "10"}, true, "FromFile123456ab", 0, 10},
      {{"--port", "8080"}, false, "", 8080, ReceiverOptions::kDefaultMaxBody},
      {{"--key", "K", "--port", "65536"}, false, "K", 8080, ReceiverOptions::kDefaultMaxBody},
      {{"--key", "K", "--max-body", "0"}, false, "K", 8080, ReceiverOptions::kDefaultMaxBody},
      {{"--key"}, false, "", 8080, ReceiverOptions::kDefaultMaxBody},
      {{"--settings", "/nonexistent/settings"}, false, "", 8080, ReceiverOptions::kDefaultMaxBody},
      {{"--key", "K", "--verbose", "1"}, false, "K", 8080, ReceiverOptions::kDefaultMaxBody},
  };
  for (const Case& c : cases) {
    // The program name goes first, as in main's argv.
    std::vector<const char*> argv = {"logreceiver"};
    for (const std::string& arg : c.args) argv.push_back(arg.c_str());
    // The first argument is enough to tell the cases apart.
    SCOPED_TRACE(c.args.front());
    ReceiverOptions options;
    std::string error;
    EXPECT_EQ(options.Parse(static_cast<int>(argv.size()), argv.data(), &error), c.ok) << error;
    if (!c.ok) continue;
    EXPECT_EQ(options.key, c.key);
    EXPECT_EQ(options.port, c.port);
    EXPECT_EQ(options.maxBody, c.maxBody);
  }
  fs::remove(settings);
}

}  // namespace
