// logreceiver: the log server of the local stack (see LogReceiver.h and ReceiverOptions.h).

#include <csignal>
#include <iostream>

#include "tools/logreceiver/LogReceiver.h"

namespace {

// Reached from the signal handler; main sets it only after Listen succeeds.
LogReceiver* g_receiver = nullptr;

void OnSignal(int) {
  // Stop only sets the atomic flag; Run sees it at its next poll timeout or once the current
  // client is served.
  if (g_receiver != nullptr) g_receiver->Stop();
}

}  // namespace

// Exits with 2 for bad options, 1 when listening fails, and 0 after a stop signal.
int main(int argc, char** argv) {
  ReceiverOptions options;
  std::string error;
  if (!options.Parse(argc, argv, &error)) {
    std::cerr << "logreceiver: " << error << "\n";
    return 2;
  }
  LogReceiver receiver(options);
  if (!receiver.Listen(&error)) {
    std::cerr << "logreceiver: " << error << "\n";
    return 1;
  }
  g_receiver = &receiver;
  std::signal(SIGTERM, OnSignal);
  std::signal(SIGINT, OnSignal);
  std::cerr << "logreceiver: listening on " << options.address << ":" << receiver.Port() << ", records in "
            << options.dir << std::endl;
  receiver.Run();
  return 0;
}
