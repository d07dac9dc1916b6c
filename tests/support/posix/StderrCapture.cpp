/*
 * Redirects the process's stderr into an unlinked temporary file for the object's lifetime and
 * restores the saved descriptor on destruction; Text and Count read what was written so far.
 */
#include "tests/support/StderrCapture.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace kvtest {

StderrCapture::StderrCapture() {
  char path[] = "/tmp/kv-stderr-XXXXXX";
  m_fileFd = mkstemp(path);
  if (m_fileFd < 0) return;
  // Unlinked at once, so the file disappears when its last descriptor closes.
  unlink(path);
  std::fflush(stderr);
  m_savedFd = dup(STDERR_FILENO);
  dup2(m_fileFd, STDERR_FILENO);
}

StderrCapture::~StderrCapture() {
  std::fflush(stderr);
  if (m_savedFd >= 0) {
    dup2(m_savedFd, STDERR_FILENO);
    close(m_savedFd);
  }
  if (m_fileFd >= 0) close(m_fileFd);
}

std::string StderrCapture::Text() const {
  std::fflush(stderr);
  std::string text;
  if (m_fileFd < 0) return text;
  char buffer[4096];
  off_t offset = 0;
  ssize_t got = 0;
  // pread leaves the offset shared with stderr alone, so later writes keep appending after what
  // was read.
  while ((got = pread(m_fileFd, buffer, sizeof buffer, offset)) > 0) {
    text.append(buffer, static_cast<size_t>(got));
    offset += got;
  }
  return text;
}

size_t StderrCapture::Count(const std::string& needle) const {
  std::string text = Text();
  size_t count = 0;
  for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + needle.size())) ++count;
  return count;
}

}  // namespace kvtest
