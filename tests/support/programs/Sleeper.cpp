// A program of the tests' own to start, list and end: "kvtest_sleeper SECONDS" sleeps that long
// (no argument: not at all) and exits 0.

#include <chrono>
#include <cstdlib>
#include <thread>

int main(int argc, char** argv) {
  const long seconds = argc > 1 ? std::strtol(argv[1], nullptr, 10) : 0;
  if (seconds > 0) std::this_thread::sleep_for(std::chrono::seconds(seconds));
  return 0;
}
