#pragma once
// Resolves one host name on a worker thread of its own with DnsClient, asking the public
// resolvers one after another, and posts the outcome to the main thread:
// fn(0, user, name, "a;b") on success (the list may be empty when the answer held only aliases),
// fn(-1, user, name, "") when every resolver failed. Nothing is posted once the thread was told
// to stop. One object per command, reused for each resolution.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "commonlib/thread/SimpleThread.h"

class CDNSThread : public CSimpleThread {
 public:
  using Callback = void (*)(int32_t code, void* user, const std::string& name, const std::string& result);

  CDNSThread();
  ~CDNSThread() override;

  // Main thread. False without doing anything when user is null or the name has fewer than 3
  // characters; otherwise ends a previous resolution (500 ms) and starts this one.
  bool Resolve(const std::string& name, Callback callback, void* user);
  // Resolves against the given resolvers (addresses in network byte order) instead of the
  // built-in ones.
  bool Resolve(const std::string& name, Callback callback, void* user, std::vector<uint32_t> resolvers);

  // Time-out of each resolver's query from the next Resolve on (DnsClient's unless changed;
  // tests shorten it).
  void SetWaitLimit(uint32_t ms) { m_waitLimitMs = ms; }

  bool DestroyThread(uint32_t timeoutMs) override;
  void Run() override;

  // The built-in public resolvers, in the order they are asked.
  static std::vector<uint32_t> DefaultResolvers();

 private:
  // Everything the thread touches; shared, so a thread that outlives a bounded stop still holds
  // what it uses.
  struct Job {
    Callback callback = nullptr;
    std::string name;
    void* user = nullptr;
    std::vector<uint32_t> resolvers;
    uint32_t waitLimitMs = 0;
    std::atomic<bool> stop{false};
  };
  static void RunJob(const std::shared_ptr<Job>& job);

  std::shared_ptr<Job> m_job;
  uint32_t m_waitLimitMs;
};
