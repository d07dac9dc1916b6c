#pragma once
// The log receiver's command line:
//   logreceiver (--key KEY | --settings FILE) [--address A] [--port N] [--dir DIR] [--max-body N]
// The key is the statistics signing key; with --settings it is the SIGNING_KEY of a build
// settings file, so the key lives in one place.

#include <cstddef>
#include <cstdint>
#include <string>

struct ReceiverOptions {
  static constexpr size_t kDefaultMaxBody = 1 << 20;

  std::string address = "127.0.0.1";
  uint16_t port = 8080;  // 0: any free port
  std::string dir = ".";
  std::string key;
  size_t maxBody = kDefaultMaxBody;

  // False with the reason in error.
  bool Parse(int argc, const char* const* argv, std::string* error);
};

// The value of NAME in a settings text of "NAME = value" lines ('#' starts a comment); empty when
// absent.
std::string SettingValue(const std::string& text, const std::string& name);
