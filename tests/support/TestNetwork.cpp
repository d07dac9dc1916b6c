#include "tests/support/TestNetwork.h"

#include "tests/support/NetworkNamespace.h"

namespace kvtest {

namespace {
struct Outcome {
  bool entered = false;
  std::string why;
};
const Outcome& Enter() {
  static const Outcome outcome = [] {
    Outcome result;
    result.entered = EnterPrivateNetworkNamespace(&result.why);
    return result;
  }();
  return outcome;
}
}  // namespace

bool EnterTestNetwork() { return Enter().entered; }

std::string TestNetworkSkipReason() {
  return "needs root for a private network namespace (servers on 127.0.0.x:53): " + Enter().why;
}

}  // namespace kvtest
