#pragma once
// The HTTP download source: fetches one block at a time with a ranged GET on the download
// transport and writes the body straight into the task's temporary file. It retries failed
// requests itself, follows redirects, learns its server's address, checks the response length
// against the block and reports all of it as download events. Main thread only; the body is
// written on the transfer thread through CKVDownloadFileIO.

#include <cstdint>
#include <string>

#include "commonlib/http/HttpBase.h"
#include "commonlib/http/ResponseExpectation.h"
#include "commonlib/http/ServerValidators.h"
#include "commonlib/peer/DownloadPeer.h"

class CKVDownloadFileIO;

class CHttpDownloadPeer : public CDownloadPeer, public CHttpBase {
 public:
  static constexpr uint32_t kTimeoutMs = 16000;
  static constexpr long kReceiveBufferBytes = 256 * 1024;

  // options, cdnHost and cdnSpeedThreshold are accepted for the task's sake and not used here.
  CHttpDownloadPeer(const std::string& options, const std::wstring& url, const std::wstring& filePath,
                    const std::wstring& cdnHost, int64_t cdnSpeedThreshold, bool ipSource);
  ~CHttpDownloadPeer() override;

  // CDownloadPeer
  bool StartBlock(RequestBlock* block) override;
  void Stop() override;
  std::wstring GetServerIp() override { return m_serverAddress; }
  std::wstring GetHost() override;
  std::wstring GetAddress() override;
  bool IsP2P() override { return false; }

  // CHttpBase
  void SetIP(const std::wstring& host, const std::wstring& address, uint16_t port) override;
  ResultCode Start() override;
  bool Prepare() override;
  bool Abort() override;
  void Done(int32_t et, int32_t ec) override;
  void OnHeader(int32_t status, const ProtoValue& headers) override;
  void OnProgress(int64_t bytes) override;

  bool IsRedirected() const { return IsPinCancelled(); }
  bool IsIpSource() const { return m_ipSource; }
  // Set by the task on its CDN source.
  bool IsCdnSource() const { return m_cdnSource; }
  void SetCdnSource(bool cdnSource) { m_cdnSource = cdnSource; }
  // Set by the task: the size of the whole file, which every 206 answer must name.
  void SetExpectedTotal(int64_t total) { m_expectedTotal = total; }
  // Set by the task: its validators per server (it outlives its sources). Answers are checked
  // against their server's and the first one of a server is recorded there.
  void SetValidators(ServerValidators* validators) { m_validators = validators; }
  // The server validators are recorded under: the pinned address, else the host of the URL.
  std::wstring ValidatorServer() const;
  // The validator of the last answer with one (its ETag, else its date), refused ones included.
  const ContentValidator& SeenValidator() const { return m_seenValidator; }
  // Milliseconds of work since the first StartBlock or the previous call (0 before the first
  // block); the task adds them to the source's active time.
  uint32_t TakeWorkTime(uint32_t now);

 private:
  // Registers with the download manager; false when the download transport is stopped.
  bool Register();
  void OnRedirect(const ProtoValue& headers);
  // What the answer to the current attempt must be: the range asked, the file's size.
  ResponseExpectation Expectation(int64_t offset, bool ranged) const;
  // Logs why the transfer refused the answer; the refusal's pair is the block's result.
  void LogRefusal(ResultCode refusal, const ProtoValue& headers);
  // The block's result after the transfer ended well: every byte of the block must be in the
  // file, whatever the server said about the length.
  ResultCode CheckBody(ResultCode result, int64_t written, bool mismatched) const;

  int64_t m_contentLength = 0;
  bool m_cdnSource = false;
  bool m_ipSource = false;
  std::wstring m_serverAddress;
  // Set at the first StartBlock, renewed by TakeWorkTime.
  uint32_t m_workStartTime = 0;
  std::wstring m_redirectLocation;
  // The writer of the current attempt (owned by the transfer) and the bytes it has to write.
  CKVDownloadFileIO* m_writer = nullptr;
  int64_t m_attemptBytes = 0;
  int64_t m_expectedTotal = 0;
  ServerValidators* m_validators = nullptr;
  ContentValidator m_seenValidator;
};
