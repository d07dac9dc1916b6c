#pragma once
// The private network namespace of a test process: tests that bind servers to fixed loopback
// addresses and ports call EnterTestNetwork() first (from the main thread, before any thread of
// the test starts) and skip when it fails:
//
//   static void SetUpTestSuite() { ... }   or at the start of a test:
//   if (!kvtest::EnterTestNetwork()) GTEST_SKIP() << kvtest::TestNetworkSkipReason();
//
// With kvget.exe under Wine as the kvget under test (KvgetUnderTest), the process stays in the
// local stack's namespace, where the wineserver runs; the tests of a run then go one at a time.

#include <string>

namespace kvtest {

// Enters the namespace once per process; later calls return the first outcome.
bool EnterTestNetwork();
// Why the namespace could not be made (for the skip message).
std::string TestNetworkSkipReason();

}  // namespace kvtest
