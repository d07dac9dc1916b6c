#pragma once
// The command line of kvget:
//   kvget URL --out PATH --size N [--ips A;B;C] [--md5 HEX] [--cdn HOST --cdn-min-speed BPS]
//         [--retry N] [--quiet] [--verbose]
//   kvget --help

#include <cstdint>
#include <string>
#include <vector>

struct KvgetOptions {
  std::string url;
  std::string out;
  int64_t size = -1;
  std::string ips;
  std::string md5;
  std::string cdnHost;
  int64_t cdnMinSpeed = 0;
  bool quiet = false;    // no progress line
  bool verbose = false;  // the engine's log lines on standard error
  bool help = false;     // the usage and exit codes, nothing else
  int64_t retries = 3;   // failed attempts started again
  // Pause before each retry; a hidden option so that tests need not wait.
  int64_t retryPauseMs = 5000;

  // False with error set for a malformed or incomplete command line. --help alone is complete.
  bool Parse(const std::vector<std::string>& args, std::string& error);
};
