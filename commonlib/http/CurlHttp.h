#pragma once
// One attempt of one HTTP request: the easy handle (CCurlBase), the streams the body flows
// through, the response's status and header map, and what libcurl needs kept alive for the
// attempt (the connect-to list and the multipart form).
//
// Threads: the callbacks write the status, headers and upload counters on the transfer thread
// while the transfer is in the multi handle; the main thread reads them after OnCurlDone (or
// OnCurlHeader for the copy it receives). The server address is the main thread's own: each
// response's address is posted to it ahead of that response's header block, so a header block
// and the address it came from arrive together, a redirect's too.

#include <cstdint>
#include <memory>
#include <string>

#include "commonlib/core/ProtoValue.h"
#include "commonlib/http/CurlBase.h"
#include "commonlib/http/CurlHandles.h"
#include "commonlib/http/ResponseExpectation.h"
#include "commonlib/http/ResultCode.h"

class IBaseStream;
class OBaseStream;

class CCurlHttp : public CCurlBase {
 public:
  // Status before any response arrived.
  static constexpr int32_t kNoStatus = 700;
  // At most this many bytes of an error body are logged.
  static constexpr size_t kErrorBodyLogBytes = 1000;

  CCurlHttp(CCurlWorkshop* workshop, CurlListener* listener);
  ~CCurlHttp() override;

  size_t OnRecieveHeader(const char* data, size_t length) override;
  size_t OnRecieveBody(const char* data, size_t length) override;
  size_t OnSendBody(char* buffer, size_t length) override;
  // Closes the output and the input stream, when present.
  void CloseStreams() override;

  // The transfer owns the streams it is given.
  void SetOutputStream(std::unique_ptr<OBaseStream> stream);
  void SetInputStream(std::unique_ptr<IBaseStream> stream);
  OBaseStream* OutputStream() const { return m_output.get(); }
  IBaseStream* InputStream() const { return m_input.get(); }

  int32_t Status() const { return m_status; }
  void SetStatus(int32_t status) { m_status = status; }
  const ProtoValue& Headers() const { return m_headers; }
  void SetHeaders(const ProtoValue& headers) { m_headers = headers; }
  const std::string& ServerAddress() const { return m_serverAddress; }
  uint64_t UploadSize() const { return m_uploadSize; }
  void SetUploadSize(uint64_t size) { m_uploadSize = size; }
  uint64_t Uploaded() const { return m_uploaded; }
  void SetUploaded(uint64_t uploaded) { m_uploaded = uploaded; }
  bool ResumeFlag() const { return m_resume; }
  void SetResumeFlag(bool resume) { m_resume = resume; }

  // Main thread, before the transfer starts: every answer that is not a redirect or an error is
  // checked against it when its header block is complete; a refused answer writes no body byte
  // (the header callback ends the transfer with a write error).
  void SetResponseCheck(const ResponseExpectation& expectation);
  // The pair that refused the current answer, (0, 0) when none did. Set on the transfer thread
  // before the answer's OnCurlHeader is posted, so the main thread reads it in OnHeader.
  ResultCode Refusal() const { return m_refusal; }

  // The lists libcurl reads while the transfer runs; the transfer frees the ones it replaces.
  void SetConnectToList(curl_slist* list);
  curl_slist* ConnectToList() const { return m_connectTo; }
  void SetForm(curl_mime* form);
  curl_mime* Form() const { return m_form; }

 private:
  // Reads the status and server address of the current response; the libcurl result.
  int ReadResponseInfo();
  // Main thread: the address of the response whose notifications come next.
  static void ApplyServerAddress(const CRefPtr<CCurlHttp>& transfer, const std::string& address);

  // After a followed redirect: the answer now comes from the effective URL's server.
  void FollowExpectation();
  // Ends the header block of an answer that is neither a redirect nor an error; false refuses it.
  bool AcceptHeaderBlock();

  ProtoValue m_headers;
  // Only the current answer's fields: the accumulated map keeps those of redirects before it.
  ProtoValue m_answerHeaders;
  bool m_checked = false;
  ResponseExpectation m_expectation;
  ResultCode m_refusal;
  int32_t m_status = kNoStatus;
  uint64_t m_uploadSize = 0;
  uint64_t m_uploaded = 0;
  bool m_resume = false;
  std::string m_serverAddress;
  std::unique_ptr<OBaseStream> m_output;
  std::unique_ptr<IBaseStream> m_input;
  curl_slist* m_connectTo = nullptr;
  curl_mime* m_form = nullptr;
};
