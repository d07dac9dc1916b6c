#pragma once
// The log server of the local stack: a blocking HTTP/1.1 server that takes the statistics posts at
// kPath one connection at a time, checks each (UploadCheck), appends the verified records to
// records.jsonl and refused posts to rejected.jsonl in its directory, and answers a small JSON
// status. Posts over the size limit get 413 without their body being kept; anything it cannot
// read gets 400; it goes on serving whatever a client sent.

#include <atomic>
#include <cstdint>
#include <string>

#include "tools/logreceiver/ReceiverOptions.h"
#include "tools/logreceiver/UploadCheck.h"

class LogReceiver {
 public:
  static constexpr const char* kPath = "/api/ql/data/rece_download_data";
  static constexpr const char* kRecordsFile = "records.jsonl";
  static constexpr const char* kRejectedFile = "rejected.jsonl";

  explicit LogReceiver(ReceiverOptions options);
  ~LogReceiver();
  LogReceiver(const LogReceiver&) = delete;
  LogReceiver& operator=(const LogReceiver&) = delete;

  // Listens on the options' address and port; false with the reason in error.
  bool Listen(std::string* error);
  uint16_t Port() const { return m_port; }
  // Serves until Stop (which may come from another thread or a signal handler).
  void Run();
  void Stop() { m_stop = true; }

 private:
  struct Answer {
    int status;
    std::string reason;
    int stored = 0;
  };

  void Serve(int fd);
  Answer Handle(int fd, std::string& buffer);
  bool ReadMore(int fd, std::string& buffer);
  void Append(const char* file, const std::string& line);
  void Send(int fd, const Answer& answer);

  ReceiverOptions m_options;
  UploadCheck m_check;
  int m_listenFd = -1;
  uint16_t m_port = 0;
  std::atomic<bool> m_stop{false};
};
