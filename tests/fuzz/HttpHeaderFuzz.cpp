// Fuzz target for the header handling of a download source. The first line of the input sets
// what libcurl and the task would: "<status> <first>-<last>/<total> <r|w> <ETag or ->" (the
// status libcurl read from the status line, the range asked, the file size, ranged or whole,
// the version recorded for the server). The rest are the header lines as libcurl hands them to
// the transfer, status lines included; the source then takes the header map as the main thread
// does. Properties: a line is refused only at the end of a refused header block; an accepted
// partial answer names the asked range, an accepted ranged request got a partial answer and an
// accepted answer names no other version; a followed redirect leaves the source on an http or
// https URL.

#include <cstdint>
#include <cstdlib>
#include <cwchar>
#include <string>

#include "commonlib/core/ProtoValue.h"
#include "commonlib/http/CurlHttp.h"
#include "commonlib/http/ResponseExpectation.h"
#include "commonlib/http/ServerValidators.h"
#include "commonlib/peer/HttpDownloadPeer.h"
#include "commonlib/thread/MainThreadTasks.h"
#include "commonlib/util/StringUtils.h"
#include "tests/fuzz/FuzzSupport.h"

namespace {

constexpr char kName[] = "HttpHeader";
constexpr wchar_t kUrl[] = L"http://dl.kavro.test/files/kvinstaller.exe";

struct Setting {
  int32_t status = 0;
  ResponseExpectation expectation;
};

// Reads the setting line; false when it is not one (the input is then skipped).
bool ReadSetting(const std::string& line, Setting& setting) {
  const char* at = line.c_str();
  char* end = nullptr;
  setting.status = static_cast<int32_t>(std::strtol(at, &end, 10));
  if (end == at || *end != ' ') return false;
  setting.expectation.rangeStart = std::strtoll(end + 1, &end, 10);
  if (*end != '-') return false;
  setting.expectation.rangeEnd = std::strtoll(end + 1, &end, 10);
  if (*end != '/') return false;
  setting.expectation.total = std::strtoll(end + 1, &end, 10);
  if (end[0] != ' ' || (end[1] != 'r' && end[1] != 'w') || end[2] != ' ') return false;
  setting.expectation.ranged = end[1] == 'r';
  const std::string etag(end + 3);
  if (etag != "-") setting.expectation.validator.etag = AnsiToWide(etag);
  return true;
}

bool IsBlankLine(const std::string& line) { return line == "\r\n" || line == "\n"; }

std::wstring Lower(std::wstring text) { return ToLower(text); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input = fuzzsupport::Bytes(data, size);
  const size_t settingEnd = input.find('\n');
  if (settingEnd == std::string::npos) return 0;
  Setting setting;
  if (!ReadSetting(input.substr(0, settingEnd), setting)) return 0;
  const ResponseExpectation& expected = setting.expectation;

  CRefPtr<CCurlHttp> transfer(new CCurlHttp(nullptr, nullptr));
  transfer->SetStatus(setting.status);
  transfer->SetResumeFlag(expected.ranged);
  transfer->SetResponseCheck(expected);
  size_t start = settingEnd + 1;
  // Status lines after the first line start another answer, whose block is checked on its own.
  bool laterAnswers = false;
  bool endsBlank = false;
  bool refused = false;
  while (start < input.size() && !refused) {
    size_t end = input.find('\n', start);
    end = end == std::string::npos ? input.size() : end + 1;
    const std::string line = input.substr(start, end - start);
    const bool first = start == settingEnd + 1;
    start = end;
    endsBlank = IsBlankLine(line);
    if (line.rfind("HTTP/", 0) == 0 && !first) laterAnswers = true;
    const size_t taken = transfer->OnRecieveHeader(line.data(), line.size());
    if (taken == line.size()) continue;
    if (taken != 0 || !IsBlankLine(line) || transfer->Refusal().et == 0) {
      fuzzsupport::Broken(kName, "a header line was refused outside a refused block end");
    }
    refused = true;
  }

  const int32_t status = transfer->Status();
  const ProtoValue& headers = transfer->Headers();
  const bool success = status >= 200 && status <= 299;
  // One answer whose block ended: the accumulated map is the one that was checked.
  if (!refused && success && !laterAnswers && endsBlank) {
    if (expected.ranged && status != 206) fuzzsupport::Broken(kName, "a ranged request took a whole answer");
    if (status == 206) {
      const std::wstring range = Lower(ResponseExpectation::HeaderValue(headers, L"Content-Range"));
      // By value: "0-01048575" names the same bytes as "0-1048575".
      long long first = -1, last = -1;
      const bool named = std::swscanf(range.c_str(), L"bytes %lld-%lld", &first, &last) == 2;
      if (!named || first != static_cast<long long>(expected.rangeStart) ||
          last != static_cast<long long>(expected.rangeEnd)) {
        fuzzsupport::Broken(kName, "an accepted partial answer names another range: " + WideToUtf8(range));
      }
    }
    if (expected.validator.Contradicts(ResponseExpectation::ValidatorsOf(headers))) {
      fuzzsupport::Broken(kName, "an answer of another version was accepted");
    }
  }

  CHttpDownloadPeer source("", kUrl, fuzzsupport::Scratch::Get().WindowsFile(L"kvinstaller.exe.tmp"), L"", 0, false);
  ServerValidators validators;
  source.SetValidators(&validators);
  source.OnHeader(status, headers);
  const std::wstring url = Lower(source.GetUrl());
  if (url.rfind(L"http://", 0) != 0 && url.rfind(L"https://", 0) != 0) {
    fuzzsupport::Broken(kName, "the source follows a redirect to " + WideToUtf8(url));
  }
  RunMainThreadTasks();
  return 0;
}
