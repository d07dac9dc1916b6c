#pragma once
// Captures what the process writes to standard error (the trace logger's output) while it lives:
// the C run-time's descriptor 2 and, on Windows, the process's standard error handle as well.
//
//   kvtest::StderrCapture capture;
//   ... code that logs ...
//   std::string text = capture.Text();   // everything written so far (UTF-8)

#include <string>

namespace kvtest {

class StderrCapture {
 public:
  StderrCapture();
  ~StderrCapture();
  StderrCapture(const StderrCapture&) = delete;
  StderrCapture& operator=(const StderrCapture&) = delete;

  std::string Text() const;
  // Number of times needle occurs in the captured text.
  size_t Count(const std::string& needle) const;

 private:
  int m_savedFd = -1;  // the descriptor 2 of before, duplicated
  int m_fileFd = -1;   // the capture file
};

}  // namespace kvtest
