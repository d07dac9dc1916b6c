#pragma once
// The kvget the end-to-end tests drive. By default the build's own; with KV_E2E_KVGET_EXE naming
// a Windows build's kvget.exe, that one under Wine, through tools/windows/wine-run.sh (KV_WINEPREFIX
// names the prefix), with the host paths among its arguments given as Windows paths (Z:\...).
// Under Wine the wineserver makes kvget.exe's sockets, so the test's servers must sit in the
// wineserver's network namespace: tools/windows/e2e-windows.sh runs the tests inside the local
// stack with the prefix's server started there (see TestNetwork).
//
//   const kvtest::KvgetUnderTest kvget;
//   kvget.Run({url, "--out", out, "--size", "100"}, logPath, std::chrono::seconds(60));

#include <chrono>
#include <string>
#include <vector>

class ChildProcess;

namespace kvtest {

class KvgetUnderTest {
 public:
  KvgetUnderTest();

  // True when KV_E2E_KVGET_EXE is set: kvget.exe under Wine.
  static bool UnderWine();

  // Starts kvget with args (its arguments, without argv[0]); its standard error goes to logPath.
  bool Start(ChildProcess& child, const std::vector<std::string>& args, const std::string& logPath) const;
  // Runs kvget to its end: its exit code (128 + signal; -1 on time-out).
  int Run(const std::vector<std::string>& args, const std::string& logPath, std::chrono::milliseconds timeout) const;

 private:
  // The whole argv for kvget's args; a host path among them as the kvget under test names it.
  std::vector<std::string> Argv(const std::vector<std::string>& args) const;
  std::string PathArgument(const std::string& hostPath) const;

  bool m_wine = false;
  std::string m_program;
  std::vector<std::string> m_leading;  // argv before kvget's own arguments
};

}  // namespace kvtest
