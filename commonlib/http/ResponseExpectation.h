#pragma once
// What a download source expects of the answer to its ranged GET, and the check of one answer's
// status and header block against it. The transfer runs the check on the transfer thread when
// the header block is complete, before the first body byte can reach the file: a refused answer
// never writes anything.

#include <cstdint>
#include <string>

#include "commonlib/http/ContentValidator.h"
#include "commonlib/http/ResultCode.h"
#include "commonlib/http/ServerValidators.h"

class ProtoValue;

class ResponseExpectation {
 public:
  // The bytes asked for, both inclusive.
  int64_t rangeStart = 0;
  int64_t rangeEnd = 0;
  // The request carries a range (the transfer's resume flag): a whole-body answer is refused.
  bool ranged = false;
  // The size of the whole file; 0 when unknown.
  int64_t total = 0;
  // The version the download began with, as the asked server recorded it; empty accepts any.
  ContentValidator validator;
  // Every server's recorded version: an answer that comes after a redirect is compared with the
  // one of the server it was redirected to.
  ServerValidators::Map byServer;

  // The transfer followed a redirect to url (not pinned any more): its server is url's host.
  void FollowedTo(const std::wstring& url);

  // (0, 0) to accept the answer, or the pair that refuses it. Statuses other than 2xx pass:
  // error statuses and redirects have their own handling.
  ResultCode Check(int32_t status, const ProtoValue& headers) const;

  // The header's value, the name compared without case ("" when absent).
  static std::wstring HeaderValue(const ProtoValue& headers, const std::wstring& name);
  // The validator an answer carries: its ETag, else its Last-Modified.
  static ContentValidator ValidatorOf(const ProtoValue& headers);
  // Both the ETag and the Last-Modified of an answer, for comparing with a recorded validator.
  static ContentValidator ValidatorsOf(const ProtoValue& headers);
};
