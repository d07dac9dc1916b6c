// HTTPS through the local stack: a request for a host name, pinned to one server address,
// reaches that address and passes certificate verification against the stack's test CA, which
// is trusted inside the stack's namespace only; without that trust libcurl refuses the peer.
// The TLS connections of a transport verify against one certificate store, read once.
//
// The StackHttps tests start this same executable inside tools/stack/run-in-stack.sh (root),
// where the StackHttpsInside tests do the real work.

#include <curl/curl.h>
#include <gtest/gtest.h>
#include <openssl/ssl.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "commonlib/http/CurlHttp.h"
#include "commonlib/http/HttpMgr.h"
#include "commonlib/http/Transports.h"
#include "tests/support/RecordingHttpRequest.h"
#include "tests/support/TaskLoop.h"
#include "tests/support/TestPaths.h"

namespace {

constexpr int kStackUnavailable = 77;  // run-in-stack.sh: not root or tools missing

bool InsideStack() { return std::getenv("KV_IN_STACK") != nullptr; }

bool StackTrustsCa() {
  const char* trust = std::getenv("KV_STACK_TRUST_CA");
  return trust == nullptr || std::string(trust) != "0";
}

struct StackRun {
  int exitCode = -1;
  std::string output;
};

// Runs one inside test of this executable in the stack; tag names the run's log (runs may go
// in parallel).
StackRun RunInsideStack(const std::string& environment, const std::string& test, const std::string& tag) {
  const std::string self = testing::internal::GetArgvs()[0];
  const std::filesystem::path log =
      std::filesystem::temp_directory_path() / ("kv-stack-https-" + tag + ".log");
  const std::string command = environment + " " + kvtest::SourceDir() + "/tools/stack/run-in-stack.sh '" + self +
                              "' --gtest_filter=StackHttpsInside." + test + " > '" + log.string() +
                              "' 2>&1";
  int status = std::system(command.c_str());
  StackRun run;
  // std::system gives the wait status: exit code in bits 8-15 when the shell exited normally.
  if (status != -1 && (status & 0x7f) == 0) run.exitCode = (status >> 8) & 0xff;
  std::ifstream in(log);
  std::stringstream text;
  text << in.rdbuf();
  run.output = text.str();
  std::filesystem::remove(log);
  return run;
}

void ExpectInsideTestPassed(const StackRun& run) {
  if (run.exitCode == kStackUnavailable) GTEST_SKIP() << "the local stack needs root and tools/setup.sh: " << run.output;
  EXPECT_EQ(run.exitCode, 0) << run.output;
  EXPECT_NE(run.output.find("[  PASSED  ] 1 test."), std::string::npos) << run.output;
  EXPECT_EQ(run.output.find("SKIPPED"), std::string::npos) << run.output;
}

TEST(StackHttps, PinnedRequestToHostNamePassesVerification) {
  ExpectInsideTestPassed(RunInsideStack("KV_STACK_TRUST_CA=1", "PinnedRequest", "trusted"));
}

TEST(StackHttps, UntrustedCaFailsWithVerificationError) {
  ExpectInsideTestPassed(RunInsideStack("KV_STACK_TRUST_CA=0", "PinnedRequest", "untrusted"));
}

TEST(StackHttps, ConnectionsShareOneCertificateStore) {
  ExpectInsideTestPassed(RunInsideStack("KV_STACK_TRUST_CA=1", "OneStorePerTransport", "store"));
}

// A request that notes the certificate store its TLS connection verified the server with: once
// connected, before the request goes out, the store is the one the handshake used.
class StoreWatchingRequest : public kvtest::RecordingHttpRequest {
 public:
  using RecordingHttpRequest::RecordingHttpRequest;
  bool Prepare() override {
    const bool prepared = RecordingHttpRequest::Prepare();
    m_easy = Transfer() ? Transfer()->EasyHandle() : nullptr;
    if (m_easy) {
      curl_easy_setopt(m_easy, CURLOPT_PREREQFUNCTION, &StoreWatchingRequest::OnConnected);
      curl_easy_setopt(m_easy, CURLOPT_PREREQDATA, this);
    }
    return prepared;
  }
  // Filled on the transfer thread; read after the request is done.
  std::vector<const X509_STORE*> stores;

 private:
  static int OnConnected(void* self, char*, char*, int, int) {
    auto* request = static_cast<StoreWatchingRequest*>(self);
    curl_tlssessioninfo* tls = nullptr;
    const X509_STORE* store = nullptr;
    if (curl_easy_getinfo(request->m_easy, CURLINFO_TLS_SSL_PTR, &tls) == CURLE_OK && tls &&
        tls->backend == CURLSSLBACKEND_OPENSSL && tls->internals) {
      store = SSL_CTX_get_cert_store(SSL_get_SSL_CTX(static_cast<SSL*>(tls->internals)));
    }
    request->stores.push_back(store);
    return CURL_PREREQFUNC_OK;
  }
  CURL* m_easy = nullptr;
};

class StackHttpsInside : public testing::Test {
 protected:
  void SetUp() override {
    if (!InsideStack()) GTEST_SKIP() << "runs only inside tools/stack/run-in-stack.sh (see StackHttps)";
    kvtest::EnsureMainThreadTasks();
    StartCommandTransport();
  }
  void TearDown() override { StopCommandTransport(); }

  template <class Request = kvtest::RecordingHttpRequest>
  std::unique_ptr<Request> Fetch(const std::wstring& url, const std::wstring& pin) {
    auto request = std::make_unique<Request>(CommandCurlWorkshop(), CommandHttpMgr(), url);
    if (!pin.empty()) request->SetIP(L"dl.kavro.test", pin, 443);
    CommandHttpMgr()->AddRequest(request.get());
    EXPECT_TRUE(kvtest::RunTasksUntil([&] { return request->IsDone(); }, 20000));
    return request;
  }
};

TEST_F(StackHttpsInside, PinnedRequest) {
  // whoami answers "<address the server was reached on> <port> <Host>".
  auto pinned = Fetch(L"https://dl.kavro.test/__stack/whoami", L"127.0.10.3");
  auto byName = Fetch(L"https://dl.kavro.test/__stack/whoami", L"");
  if (!StackTrustsCa()) {
    EXPECT_EQ(pinned->FinalResult(), (ResultCode{5, CURLE_PEER_FAILED_VERIFICATION}));
    EXPECT_EQ(byName->FinalResult(), (ResultCode{5, CURLE_PEER_FAILED_VERIFICATION}));
    return;
  }
  EXPECT_EQ(pinned->FinalResult(), (ResultCode{0, 0}));
  EXPECT_EQ(pinned->body, "127.0.10.3 443 dl.kavro.test\n");
  EXPECT_EQ(pinned->serverAddress, "127.0.10.3");
  // Unpinned, the stack's hosts file gives the download host's own address.
  EXPECT_EQ(byName->FinalResult(), (ResultCode{0, 0}));
  EXPECT_EQ(byName->body, "127.0.2.1 443 dl.kavro.test\n");
}

// Parsing the CA bundle costs tens of milliseconds of CPU per TLS connection: every connection of
// a transport, one per server here, must verify with the store read for the first.
TEST_F(StackHttpsInside, OneStorePerTransport) {
  std::vector<const X509_STORE*> stores;
  for (const wchar_t* address : {L"127.0.10.1", L"127.0.10.2", L"127.0.10.3"}) {
    auto request = Fetch<StoreWatchingRequest>(L"https://dl.kavro.test/__stack/whoami", address);
    EXPECT_EQ(request->FinalResult(), (ResultCode{0, 0})) << address;
    EXPECT_EQ(request->stores.size(), 1u) << address << ": one TLS connection per server";
    stores.insert(stores.end(), request->stores.begin(), request->stores.end());
  }
  ASSERT_EQ(stores.size(), 3u);
  ASSERT_NE(stores[0], nullptr);
  EXPECT_EQ(stores[1], stores[0]);
  EXPECT_EQ(stores[2], stores[0]);
}

}  // namespace
