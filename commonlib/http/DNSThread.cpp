/*
 * Resolves a name on a fresh worker thread for each Resolve call. Each call stops the previous
 * thread and builds a new shared Job holding everything the thread needs, then starts Run, which
 * copies the job reference and from then on uses only the job. RunJob asks the resolvers in order
 * with a DnsClient that watches the job's stop flag. It then posts the callback to the main thread
 * unless the job was stopped.
 */
#include "commonlib/http/DNSThread.h"

#include "BuildSettings.h"
#include "commonlib/http/DnsClient.h"
#include "commonlib/thread/MainThreadTasks.h"
#include "commonlib/util/StringUtils.h"

namespace {

constexpr uint32_t kRestartWaitMs = 500;
constexpr uint32_t kDestroyWaitMs = 100;
constexpr size_t kMinNameLength = 3;

using ResultTask = MainThreadTask4<int32_t, int32_t, void*, void*, std::string, const std::string&,
                                   std::string, const std::string&>;

std::string JoinBySemicolon(const std::vector<std::string>& items) {
  std::string joined;
  for (const std::string& item : items) {
    if (!joined.empty()) joined += ';';
    joined += item;
  }
  return joined;
}

}  // namespace

CDNSThread::CDNSThread() : m_waitLimitMs(DnsClient::kWaitLimitMs) {}

CDNSThread::~CDNSThread() { DestroyThread(kDestroyWaitMs); }

std::vector<uint32_t> CDNSThread::DefaultResolvers() {
  std::vector<std::string> texts;
  // Resolver texts that do not parse as IPv4 addresses are skipped.
  SplitBySemicolon(WideToAnsi(BuildSettings::kPUBLIC_RESOLVERS), texts);
  std::vector<uint32_t> resolvers;
  for (const std::string& text : texts) {
    uint32_t address = platform::Ipv4FromText(text);
    if (address != platform::kIpv4None) resolvers.push_back(address);
  }
  return resolvers;
}

bool CDNSThread::Resolve(const std::string& name, Callback callback, void* user) {
  return Resolve(name, callback, user, DefaultResolvers());
}

bool CDNSThread::Resolve(const std::string& name, Callback callback, void* user,
                         std::vector<uint32_t> resolvers) {
  if (!user || name.size() < kMinNameLength) return false;
  // The previous job's stop flag is set before the wait; a thread that outlasts it still holds its
  // own job and posts nothing.
  DestroyThread(kRestartWaitMs);
  auto job = std::make_shared<Job>();
  job->callback = callback;
  job->name = name;
  job->user = user;
  job->resolvers = std::move(resolvers);
  job->waitLimitMs = m_waitLimitMs;
  m_job = job;
  return CreateThread();
}

bool CDNSThread::DestroyThread(uint32_t timeoutMs) {
  if (m_job) m_job->stop = true;
  return CSimpleThread::DestroyThread(timeoutMs);
}

void CDNSThread::Run() {
  // Taken before anything else: from here on the thread touches only the job.
  std::shared_ptr<Job> job = m_job;
  if (job) RunJob(job);
}

void CDNSThread::RunJob(const std::shared_ptr<Job>& job) {
  DnsClient client;
  client.SetStopFlag(&job->stop);
  client.SetWaitLimit(job->waitLimitMs);
  bool opened = client.Open();
  bool resolved = false;
  std::vector<std::string> addresses;
  for (uint32_t resolver : job->resolvers) {
    // Stops at the first resolver that answers, even with an empty address list; when the client
    // failed to open, no resolver is asked and the result is -1.
    if (!opened || job->stop || resolved) break;
    uint32_t elapsed = 0;
    resolved = client.Query(job->name, resolver, addresses, nullptr, elapsed);
  }
  client.Close();
  // A stopped job posts nothing, even when it had already resolved.
  if (job->stop || !job->callback) return;
  std::string result = resolved ? JoinBySemicolon(addresses) : std::string();
  CRefPtr<MainThreadTaskBase> task(
      new ResultTask(job->callback, resolved ? 0 : -1, job->user, job->name, result));
  PostMainThreadTask(task);
}
