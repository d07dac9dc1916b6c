#pragma once
// A private network namespace for tests that run servers on fixed loopback addresses and ports
// (a DNS server must sit on port 53). Needs root.

#include <string>

namespace kvtest {

// Moves the calling thread into a new network namespace with the loopback interface up, so every
// 127.0.0.0/8 address can be bound. Threads started by the caller afterwards share it. Call it
// before starting any thread. False, with the reason in why, when it cannot be done.
bool EnterPrivateNetworkNamespace(std::string* why);

}  // namespace kvtest
