// Two figures of a transport's transfer thread:
//   1. CPU time the process spends over 10 s with the transport running and idle;
//   2. delay from AddTransfer (main thread) to OnCurlStarted (delivered on the main thread
//      through the task queue), with the thread asleep in its idle wait before each hand-in.
// Usage: kvbench_TransferThread [idle-seconds] [samples]

#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <thread>
#include <vector>

#include "commonlib/http/CurlHttp.h"
#include "commonlib/http/CurlListener.h"
#include "commonlib/http/CurlWorkshop.h"
#include "commonlib/http/Transports.h"
#include "commonlib/thread/MainThreadTasks.h"
#include "platform/EventLoop.h"

namespace {

using Clock = std::chrono::steady_clock;

class StartListener : public CurlListener {
 public:
  void OnCurlDone(const CRefPtr<CCurlBase>&, int32_t) override { ++done; }
  void OnCurlRecvProgress(const CRefPtr<CCurlBase>&, uint32_t) override {}
  void OnCurlSendProgress(const CRefPtr<CCurlBase>&, uint32_t) override {}
  void OnCurlHeader(const CRefPtr<CCurlBase>&, int32_t, const ProtoValue&) override {}
  void OnCurlRemoved(const CRefPtr<CCurlBase>&, int32_t) override {}
  void OnCurlStarted(const CRefPtr<CCurlBase>&, int32_t) override { started = Clock::now(); }

  Clock::time_point started;
  int done = 0;
};

double IdleCpuMs(int seconds) {
  std::clock_t before = std::clock();
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  return 1000.0 * static_cast<double>(std::clock() - before) / CLOCKS_PER_SEC;
}

// A transfer to a closed loopback port: it enters the multi handle at once and ends quickly.
CRefPtr<CCurlHttp> Transfer(CCurlWorkshop* workshop, CurlListener* listener) {
  CRefPtr<CCurlHttp> transfer(new CCurlHttp(workshop, listener));
  CURL* easy = curl_easy_init();
  curl_easy_setopt(easy, CURLOPT_URL, "http://127.0.0.1:9/");
  transfer->SetEasyHandle(easy);
  return transfer;
}

double Percentile(std::vector<double> values, double p) {
  std::sort(values.begin(), values.end());
  size_t index = static_cast<size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
  return values[index];
}

}  // namespace

int main(int argc, char** argv) {
  int idleSeconds = argc > 1 ? std::atoi(argv[1]) : 10;
  int samples = argc > 2 ? std::atoi(argv[2]) : 200;
  InitMainThreadTasks();
  StartCommandTransport();
  std::this_thread::sleep_for(std::chrono::milliseconds(200));

  double cpuMs = IdleCpuMs(idleSeconds);
  std::printf("idle transport: %.1f ms CPU over %d s (%.3f%% of one core)\n", cpuMs, idleSeconds,
              cpuMs / (idleSeconds * 10.0));

  StartListener listener;
  std::vector<double> delaysUs;
  for (int i = 0; i < samples; ++i) {
    // Let the thread fall asleep in its idle wait first.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    platform::RunNestedLoop([] { return false; }, 0);  // deliver what is still queued
    listener.started = Clock::time_point();
    CRefPtr<CCurlHttp> transfer = Transfer(CommandCurlWorkshop(), &listener);
    Clock::time_point handedIn = Clock::now();
    CommandCurlWorkshop()->AddTransfer(CRefPtr<CCurlBase>(transfer));
    platform::RunNestedLoop([&] { return listener.started != Clock::time_point(); }, 2000);
    delaysUs.push_back(std::chrono::duration<double, std::micro>(listener.started - handedIn).count());
  }
  std::printf("AddTransfer -> OnCurlStarted over %d samples: median %.0f us, p99 %.0f us, max %.0f us\n",
              samples, Percentile(delaysUs, 0.5), Percentile(delaysUs, 0.99),
              *std::max_element(delaysUs.begin(), delaysUs.end()));
  StopCommandTransport();
  ShutdownMainThreadTasks();
  return 0;
}
