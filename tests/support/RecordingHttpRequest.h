#pragma once
// A concrete HTTP request for tests of the transport: each start makes a fresh transfer that
// writes the body into memory (optionally posting a body from memory), and every notification
// the manager delivers is recorded. Done records the outcome, fills the result record the way
// the product's requests do ("http" from non-redirect headers, "curl" from the transfer's end)
// and abandons the attempt (Abort), keeping the received body.
//
//   RecordingHttpRequest request(CommandCurlWorkshop(), CommandHttpMgr(), L"http://...");
//   CommandHttpMgr()->AddRequest(&request);
//   ASSERT_TRUE(kvtest::RunTasksUntil([&] { return request.IsDone(); }));
//   EXPECT_EQ(request.FinalResult(), (ResultCode{4, 404}));

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "commonlib/core/OBufferStream.h"
#include "commonlib/core/ProtoValue.h"
#include "commonlib/http/HttpBase.h"

namespace kvtest {

// Memory output stream that counts the "discard what was written" calls.
class CountingBufferStream : public OBufferStream {
 public:
  explicit CountingBufferStream(int* finishCount) : m_finishCount(finishCount) {}
  void Finish() override {
    ++*m_finishCount;
    OBufferStream::Finish();
  }

 private:
  int* m_finishCount;
};

class RecordingHttpRequest : public CHttpBase {
 public:
  struct Header {
    int32_t status;
    ProtoValue headers;
  };

  RecordingHttpRequest(CCurlWorkshop* workshop, CHttpMgr* manager, std::wstring url);
  ~RecordingHttpRequest() override;

  // Configuration, before the request is registered.
  void SetPost(std::string body);
  void SetRange(uint64_t start, uint64_t end);
  void SetResumeFlag(bool resume) { m_resume = resume; }
  void SetProgressFlag(bool progress) { m_progress = progress; }
  void SetTimeoutMs(uint32_t ms) { m_timeout = ms; }
  void SetUrl(std::wstring url) { m_url = std::move(url); }
  // Replaces the default Done behaviour (record + Abort); the record is still made first.
  std::function<void(int32_t et, int32_t ec)> onDone;

  ResultCode Start() override;
  void Done(int32_t et, int32_t ec) override;
  void OnHeader(int32_t status, const ProtoValue& headers) override;
  void OnStarted() override;
  void OnRemoved() override;
  void OnProgress(int64_t bytes) override;

  // What was seen.
  bool IsDone() const { return !doneCalls.empty(); }
  ResultCode FinalResult() const { return m_final; }
  int startedCount = 0;
  int removedCount = 0;
  int64_t progressBytes = 0;
  int progressCalls = 0;
  int finishCount = 0;  // output stream "discard" calls
  std::vector<Header> headers;
  std::vector<ResultCode> doneCalls;
  std::string body;
  std::string serverAddress;
  // Any notification at all (for "reaches no request" checks).
  int NotificationCount() const;

 private:
  std::string m_postBody;
  bool m_resume = false;
  bool m_progress = false;
  ResultCode m_final;
};

}  // namespace kvtest
