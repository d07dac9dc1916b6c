#pragma once
// What the log server makes of one statistics post: the form's "sign" must be the MD5 of the key
// followed by exactly the bytes of its "data", and the data a JSON array of record objects.

#include <string>
#include <vector>

struct UploadVerdict {
  int status = 400;                       // HTTP status of the answer
  std::string reason;                     // short text for the answer and the receiver's log
  std::vector<std::string> records;       // verified records, one compact JSON text each
  std::string rejected;                   // one compact JSON line to keep apart; empty: nothing
};

class UploadCheck {
 public:
  explicit UploadCheck(std::string key) : m_key(std::move(key)) {}

  UploadVerdict Check(const std::string& contentType, const std::string& body) const;

  // 32 lower-case hexadecimal digits of MD5(key + data).
  std::string Sign(const std::string& data) const;

 private:
  std::string m_key;
};
