// Time to a complete file when one of kvget's three sources misbehaves, against the healthy case.
// Three scripted servers on loopback addresses serve the same file on one port; kvget (the built
// program, as a user runs it) takes the first as its domain source and the other two as IP
// sources. Prints a markdown table of medians.
//
// Usage: kvbench_FaultySources KVGET [RUNS] [SIZE_MIB]     (default 3 runs, 32 MiB)
// Run it inside the local stack's namespace (bench/faulty_sources.sh does), so that nothing but
// its own loopback is reached.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "commonlib/util/MD5.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/TestHttpServer.h"

namespace {

namespace fs = std::filesystem;
using kvtest::HttpAnswer;
using kvtest::TestHttpServer;

constexpr int64_t kResetAfter = 256 * 1024;
constexpr int64_t kTrickleBytesPerSecond = 2048;

struct Scenario {
  const char* name;
  // Scripts the three servers (domain source, first IP source, second IP source) on top of
  // the healthy answer every one of them has.
  std::function<void(TestHttpServer& domain, TestHttpServer& ip1, TestHttpServer& ip2, const std::string& body)> script;
};

HttpAnswer Trickling(const std::string& body) {
  HttpAnswer answer = HttpAnswer::Resource(body);
  answer.bytesPerSecond = kTrickleBytesPerSecond;
  return answer;
}

HttpAnswer ResetMidBlock(const std::string& body) {
  HttpAnswer answer = HttpAnswer::Resource(body);
  answer.resetAfter = kResetAfter;
  return answer;
}

const std::vector<Scenario>& Scenarios() {
  static const std::vector<Scenario> scenarios = {
      {"healthy", [](TestHttpServer&, TestHttpServer&, TestHttpServer&, const std::string&) {}},
      {"one source trickling (2 KB/s)",
       [](TestHttpServer&, TestHttpServer&, TestHttpServer& ip2, const std::string& body) {
         ip2.SetDefaultAnswer(Trickling(body));
       }},
      {"one source failing mid-block (reset after 256 KiB, once)",
       [](TestHttpServer&, TestHttpServer& ip1, TestHttpServer&, const std::string& body) {
         ip1.Enqueue(ResetMidBlock(body));
       }},
      {"one source answering 503 once",
       [](TestHttpServer&, TestHttpServer& ip1, TestHttpServer&, const std::string&) {
         ip1.Enqueue(HttpAnswer::Status(503, "busy"));
       }},
      {"all three at once (one fault per source)",
       [](TestHttpServer& domain, TestHttpServer& ip1, TestHttpServer& ip2, const std::string& body) {
         domain.Enqueue(HttpAnswer::Status(503, "busy"));
         ip1.Enqueue(ResetMidBlock(body));
         ip2.SetDefaultAnswer(Trickling(body));
       }},
  };
  return scenarios;
}

std::string RandomBody(size_t size) {
  std::string body(size, '\0');
  std::mt19937_64 random(7);
  for (size_t i = 0; i + 8 <= size; i += 8) {
    const uint64_t word = random();
    std::copy_n(reinterpret_cast<const char*>(&word), 8, body.data() + i);
  }
  return body;
}

std::string Md5Of(const std::string& path) {
  FILE* file = std::fopen(path.c_str(), "rb");
  if (!file) return "";
  MD5 digest(file);
  return digest.hex_digest();
}

// One download; its wall time in seconds, or a negative value when kvget failed or the file
// is wrong.
double RunOnce(const std::string& kvget, const Scenario& scenario, const std::string& body, const std::string& md5,
               const fs::path& work) {
  TestHttpServer domain("127.0.0.51");
  if (!domain.Start()) return -1;
  TestHttpServer ip1("127.0.0.52", domain.Port());
  TestHttpServer ip2("127.0.0.53", domain.Port());
  if (!ip1.Start() || !ip2.Start()) return -1;
  for (TestHttpServer* server : {&domain, &ip1, &ip2}) server->SetDefaultAnswer(HttpAnswer::Resource(body));
  scenario.script(domain, ip1, ip2, body);

  const fs::path out = work / "dl.bin";
  for (const auto& entry : fs::directory_iterator(work)) fs::remove_all(entry.path());
  const auto start = std::chrono::steady_clock::now();
  const int code = RunToEnd(kvget,
                            {kvget, domain.Url("/file.bin"), "--out", out.string(), "--size", std::to_string(body.size()),
                             "--ips", ip1.Address() + ";" + ip2.Address(), "--quiet"},
                            {}, (work.parent_path() / "kvget.log").string(), std::chrono::minutes(5));
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (code != 0 || Md5Of(out.string()) != md5) {
    std::fprintf(stderr, "%s: kvget ended with %d or a wrong file\n", scenario.name, code);
    return -1;
  }
  return seconds;
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s KVGET [RUNS] [SIZE_MIB]\n", argv[0]);
    return 2;
  }
  const std::string kvget = argv[1];
  const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
  const size_t mib = argc > 3 ? static_cast<size_t>(std::max(1, std::atoi(argv[3]))) : 32;
  const fs::path work = fs::temp_directory_path() / ("kvbench-faulty-" + std::to_string(::getpid()));
  fs::create_directories(work / "out");

  const std::string body = RandomBody(mib << 20);
  const std::string bodyPath = (work / "body.bin").string();
  {
    FILE* file = std::fopen(bodyPath.c_str(), "wb");
    std::fwrite(body.data(), 1, body.size(), file);
    std::fclose(file);
  }
  const std::string md5 = Md5Of(bodyPath);

  std::vector<std::vector<double>> times(Scenarios().size());
  for (int run = 0; run < runs; ++run) {
    for (size_t i = 0; i < Scenarios().size(); ++i) {
      const double seconds = RunOnce(kvget, Scenarios()[i], body, md5, work / "out");
      if (seconds < 0) {
        std::fprintf(stderr, "see %s\n", (work / "kvget.log").c_str());
        return 1;
      }
      times[i].push_back(seconds);
    }
  }
  const double healthy = Median(times[0]);
  std::printf("| case | wall s (median) | ÷ healthy |\n|---|---|---|\n");
  for (size_t i = 0; i < Scenarios().size(); ++i) {
    const double median = Median(times[i]);
    std::printf("| %s | %.2f | %.2f |\n", Scenarios()[i].name, median, median / healthy);
  }
  std::printf("\n%zu MiB from three scripted servers on loopback; medians of %d runs, cases alternating.\n", mib, runs);
  fs::remove_all(work);
  return 0;
}
