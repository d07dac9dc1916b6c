#pragma once
// The validators a download has seen, per server: mirrors and the CDN that hold the same file
// may tag it differently, so an answer is compared only with what its own server said before.
// A server is named as the source names it: its pinned address, else the host of its URL.
// Main thread only; a source copies what it needs into its transfer's check.

#include <map>
#include <string>

#include "commonlib/http/ContentValidator.h"

class ProtoValue;

class ServerValidators {
 public:
  using Map = std::map<std::wstring, ContentValidator>;

  enum class Verdict {
    kSame,      // the server's recorded validator, or an answer without one
    kRecorded,  // nothing was recorded for the server: this one is now
    kChanged,   // the server now names another version of the file
  };

  // The validator recorded for server; empty when none.
  const ContentValidator& For(const std::wstring& server) const;
  // Compares an answer's validators (its ETag and its date) with its server's, and records them
  // (the ETag, else the date) when none were.
  Verdict Offer(const std::wstring& server, const ContentValidator& seen);
  void Clear() { m_servers.clear(); }
  const Map& All() const { return m_servers; }

  // Resume-file form: Map server -> {"etag": String, "lm": String}.
  ProtoValue ToProto() const;
  // Null (no validators saved, or an older resume file) gives none; false when the value is not
  // of the form above, and then nothing is recorded.
  bool FromProto(const ProtoValue& value);

 private:
  Map m_servers;
};
