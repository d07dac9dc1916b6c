/*
 * Checks one answer's status and headers against what a ranged download asked for. A 206 must echo
 * the requested byte range and total in its Content-Range. Any announced Content-Length must equal
 * the block size. The answer's ETag and Last-Modified must not contradict the recorded validator.
 * HeaderValue is the shared case-insensitive header lookup, and FollowedTo switches the validator
 * to the redirect target's server before the next Check.
 */
#include "commonlib/http/ResponseExpectation.h"

#include <cwctype>

#include "commonlib/core/ProtoValue.h"
#include "commonlib/util/CommonUtils.h"
#include "commonlib/util/StringUtils.h"

namespace {

constexpr int32_t kPartialContent = 206;

bool IsSuccess(int32_t status) { return status >= 200 && status <= 299; }

// Decimal digits only, no sign, no overflow; false otherwise.
bool ParseCount(const std::wstring& text, int64_t& value) {
  // At most 18 digits, so the value stays below 10^18 and the multiply cannot overflow int64_t.
  if (text.empty() || text.size() > 18) return false;
  value = 0;
  for (wchar_t c : text) {
    if (c < L'0' || c > L'9') return false;
    value = value * 10 + (c - L'0');
  }
  return true;
}

// "bytes FIRST-LAST/TOTAL" or "bytes FIRST-LAST/*" (total -1).
bool ParseContentRange(std::wstring text, int64_t& first, int64_t& last, int64_t& total) {
  Trim(text);
  const std::wstring unit = L"bytes";
  if (text.size() <= unit.size() || ToLower(text.substr(0, unit.size())) != unit) return false;
  // A space after "bytes" is required, so "bytes0-1/2" is refused.
  if (!std::iswspace(static_cast<wint_t>(text[unit.size()]))) return false;
  std::wstring spec = text.substr(unit.size());
  Trim(spec);
  const size_t dash = spec.find(L'-');
  const size_t slash = spec.find(L'/');
  if (dash == std::wstring::npos || slash == std::wstring::npos || slash < dash) return false;
  if (!ParseCount(spec.substr(0, dash), first) || !ParseCount(spec.substr(dash + 1, slash - dash - 1), last)) return false;
  const std::wstring size = spec.substr(slash + 1);
  if (size == L"*") {
    total = -1;
    return true;
  }
  return ParseCount(size, total);
}

}  // namespace

std::wstring ResponseExpectation::HeaderValue(const ProtoValue& headers, const std::wstring& name) {
  if (headers.type() != ProtoValue::Map) return std::wstring();
  const std::wstring wanted = ToLower(name);
  for (const auto& [key, value] : headers.map()) {
    // The first key that matches with a String value wins. Keys with values of other types are
    // skipped.
    if (ToLower(key) == wanted && value.type() == ProtoValue::String) return value.string();
  }
  return std::wstring();
}

ContentValidator ResponseExpectation::ValidatorOf(const ProtoValue& headers) { return ValidatorsOf(headers).Recorded(); }

ContentValidator ResponseExpectation::ValidatorsOf(const ProtoValue& headers) {
  return {HeaderValue(headers, L"ETag"), HeaderValue(headers, L"Last-Modified")};
}

void ResponseExpectation::FollowedTo(const std::wstring& url) {
  const auto it = byServer.find(GetHostFromUrl(url));
  // A host with no recorded validator gets an empty one.
  validator = it == byServer.end() ? ContentValidator{} : it->second;
}

ResultCode ResponseExpectation::Check(int32_t status, const ProtoValue& headers) const {
  if (!IsSuccess(status)) return {};
  // A ranged request answered with a whole body cannot be resumed. This refusal is typed HTTP
  // rather than user.
  if (status != kPartialContent && ranged) return {kErrorTypeHttp, kUserNoResume};
  if (status == kPartialContent) {
    int64_t first = 0;
    int64_t last = 0;
    int64_t size = 0;
    if (!ParseContentRange(HeaderValue(headers, L"Content-Range"), first, last, size)) {
      return {kErrorTypeUser, kUserRangeMismatch};
    }
    if (first != rangeStart || last != rangeEnd) return {kErrorTypeUser, kUserRangeMismatch};
    // A total is compared only when both sides know it: "*" gives -1, and an unknown total is 0.
    if (size >= 0 && total > 0 && size != total) return {kErrorTypeUser, kUserRangeMismatch};
  }
  const std::wstring length = HeaderValue(headers, L"Content-Length");
  int64_t announced = 0;
  if (!length.empty() && ParseCount(length, announced) && announced > 0 &&
      announced != rangeEnd - rangeStart + 1) {
    return {kErrorTypeUser, kUserLengthMismatch};
  }
  if (validator.Contradicts(ValidatorsOf(headers))) return {kErrorTypeUser, kUserContentChanged};
  return {};
}
