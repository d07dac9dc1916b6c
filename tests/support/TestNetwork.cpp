#include "tests/support/TestNetwork.h"

#include <cstdlib>

#include "tests/support/KvgetUnderTest.h"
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
    if (KvgetUnderTest::UnderWine()) {
      // kvget.exe's sockets are made by the wineserver, in the namespace it was started in: the
      // test's servers stay in that one, the local stack's, which the run made for these tests.
      result.entered = std::getenv("KV_IN_STACK") != nullptr;
      if (!result.entered) result.why = "kvget.exe under Wine runs only inside the local stack (tools/windows/e2e-windows.sh)";
      return result;
    }
    result.entered = EnterPrivateNetworkNamespace(&result.why);
    result.why = "needs root for a private network namespace (servers on 127.0.0.x:53): " + result.why;
    return result;
  }();
  return outcome;
}
}  // namespace

bool EnterTestNetwork() { return Enter().entered; }

std::string TestNetworkSkipReason() { return Enter().why; }

}  // namespace kvtest
