#pragma once
// One slow network diagnostic, queued on the network-tool thread and run there; its result goes
// back to the main thread as callback(code, user, host, result) through a posted task.

#include <atomic>
#include <cstdint>
#include <string>

class CNetToolTask {
 public:
  using Callback = void (*)(int32_t code, void* user, const std::string& host, const std::string& result);

  CNetToolTask(const std::string& host, Callback callback, void* user)
      : m_host(host), m_callback(callback), m_user(user) {}
  virtual ~CNetToolTask() = default;
  CNetToolTask(const CNetToolTask&) = delete;
  CNetToolTask& operator=(const CNetToolTask&) = delete;

  // Runs on the tool thread.
  virtual bool Run() = 0;

  // Set by the tool thread before Run: the task ends early, and posts nothing, once it is set.
  void SetStopFlag(const std::atomic<bool>* stop) { m_stop = stop; }
  bool StopRequested() const { return m_stop && m_stop->load(); }

  const std::string& Host() const { return m_host; }
  Callback GetCallback() const { return m_callback; }
  void* User() const { return m_user; }

 protected:
  const std::atomic<bool>* StopFlag() const { return m_stop; }

 private:
  std::string m_host;
  Callback m_callback;
  void* m_user;
  const std::atomic<bool>* m_stop = nullptr;
};

// Posts callback(code, task's user, task's host, result) to the main thread; nothing once the
// task was told to stop or when it has no callback.
void PostToolResult(const CNetToolTask& task, int32_t code, const std::string& result);
