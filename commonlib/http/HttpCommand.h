#pragma once
// A request on the command transport that fetches one small resource into memory and hands the
// whole body to a completion function. Its retry policy (NextStep, carried out by Done): the same
// URL again, then the next URL, then, when the host is a name, its own resolution of the name
// through the public resolvers and an attempt per resolved address, each pinned to the address
// while the URL and the Host header stay unchanged. Every retry waits for the manager's pause.
//
// Main thread; only the resolution runs on the command's resolver thread. The completion is
// always posted, never called from inside Done, so it may delete or reuse the command.

#include <cstdint>
#include <list>
#include <string>
#include <utility>
#include <vector>

#include "commonlib/http/DNSThread.h"
#include "commonlib/http/HttpBase.h"
#include "commonlib/http/HttpCommandRetry.h"

class CHttpCommand : public CHttpBase {
 public:
  using Completion = void (*)(void* user, const std::string& body, int32_t et, int32_t ec);
  static constexpr uint32_t kCommandTimeoutMs = 20000;

  CHttpCommand();
  ~CHttpCommand() override;

  // GET of url (appended to the URL list when longer than 2 characters); false when an attempt
  // runs or no URL is left to try. completion(user, body, et, ec) is posted once at the end.
  bool SendGet(const std::wstring& url, void* user, Completion completion);
  // POST of body (and of the form fields added before the call, sent with every attempt).
  bool SendPost(const std::string& body, const std::wstring& url, Completion completion,
                void* user = nullptr);

  // Adds an alternative URL before SendGet/SendPost: the list is tried in order (HTTPS first).
  void AddUrl(const std::wstring& url) { m_urls.push_back(url); }

  void OnDNSResult(const std::wstring& host, const std::wstring& text);

  std::wstring GetUrl() override;
  bool Prepare() override;
  ResultCode Start() override;
  bool Abort() override;
  void Done(int32_t et, int32_t ec) override;
  void OnHeader(int32_t status, const ProtoValue& headers) override;

  // Read access for tests and diagnostics.
  const std::list<std::wstring>& Urls() const { return m_urls; }
  const std::list<std::wstring>& Addresses() const { return m_addresses; }
  const std::wstring& NameUrl() const { return m_nameUrl; }
  CommandPhase Phase() const { return m_phase; }
  bool AddressMode() const { return m_phase == CommandPhase::kAddressAttempts; }
  // The resolver of the name URL's host (tests watch its thread and may shorten its wait).
  CDNSThread& Resolver() { return m_resolver; }

 private:
  static void OnResolved(int32_t code, void* user, const std::string& host, const std::string& result);

  bool Send(const std::wstring& url, void* user, Completion completion);
  void RegisterAgain();
  void PauseAndRegisterAgain();
  RetryState RetryStateNow() const;
  // The steps of the retry policy.
  void RetrySameUrl(ResultCode result, const std::wstring& url);
  void MoveToNextUrl(ResultCode result, const std::wstring& url, const std::wstring& ip);
  void MoveToNextAddress(ResultCode result, const std::wstring& url);
  // False when the resolution cannot start (nothing would answer).
  bool StartResolution(ResultCode result);
  void Finish(const std::string& body, int32_t et, int32_t ec);
  void PostCompletion(const std::string& body, int32_t et, int32_t ec);
  std::string ReplyBody() const;

  Completion m_completion = nullptr;
  void* m_user = nullptr;
  std::string m_body;
  std::list<std::wstring> m_urls;
  std::wstring m_nameUrl;
  std::list<std::wstring> m_addresses;
  CommandPhase m_phase = CommandPhase::kIdle;
  CDNSThread m_resolver;
  // The form fields of the command, put back before every attempt: the base drops them on each
  // Abort, and a retried multipart post must carry them again.
  std::vector<std::pair<std::string, std::string>> m_commandFields;
};
