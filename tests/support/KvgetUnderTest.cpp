#include "tests/support/KvgetUnderTest.h"

#include <cstdlib>

#include "tests/support/ChildProcess.h"
#include "tests/support/TestPaths.h"

namespace kvtest {

namespace {

const char kWindowsKvget[] = "KV_E2E_KVGET_EXE";

std::string WindowsKvget() {
  const char* value = std::getenv(kWindowsKvget);
  return value ? value : "";
}

}  // namespace

KvgetUnderTest::KvgetUnderTest() {
  const std::string exe = WindowsKvget();
  m_wine = !exe.empty();
  if (m_wine) {
    // The script starts the prefix's server and helpers detached from our pipes, then execs wine,
    // which keeps the process id: a signal to the child reaches the Windows process.
    m_program = SourceDir() + "/tools/windows/wine-run.sh";
    m_leading = {m_program, exe};
  } else {
    m_program = BinaryDir() + "/tools/kvget/kvget";
    m_leading = {m_program};
  }
}

bool KvgetUnderTest::UnderWine() { return !WindowsKvget().empty(); }

std::string KvgetUnderTest::PathArgument(const std::string& hostPath) const {
  if (!m_wine || hostPath.empty() || hostPath[0] != '/') return hostPath;
  // Wine's Z: drive is the host's root.
  std::string path = "Z:" + hostPath;
  for (char& c : path) {
    if (c == '/') c = '\\';
  }
  return path;
}

std::vector<std::string> KvgetUnderTest::Argv(const std::vector<std::string>& args) const {
  std::vector<std::string> argv = m_leading;
  // Only paths begin with '/': the rest are options, numbers, addresses and URLs.
  for (const std::string& arg : args) argv.push_back(PathArgument(arg));
  return argv;
}

bool KvgetUnderTest::Start(ChildProcess& child, const std::vector<std::string>& args, const std::string& logPath) const {
  return child.Start(m_program, Argv(args), {}, logPath);
}

int KvgetUnderTest::Run(const std::vector<std::string>& args, const std::string& logPath,
                        std::chrono::milliseconds timeout) const {
  return RunToEnd(m_program, Argv(args), {}, logPath, timeout);
}

}  // namespace kvtest
