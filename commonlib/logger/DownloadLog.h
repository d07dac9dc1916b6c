#pragma once
// Statistics of finished downloads, uploaded to the maker's log server as a signed multipart
// post: one record per finished download (the task's report plus a description of the machine),
// collected while an upload is on the way and sent together with the next record after it.
//
// The sign is the MD5 of the signing key followed by the data, which the log server checks. A
// key-prefixed MD5 can be extended by anyone who saw one signed post (length extension), so the
// key is good for these records only and must never sign anything else; it is never logged.
//
// Main thread; the lock guards the records, the sending flag and the command all the same.

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include <json/value.h>

class CHttpCommand;
class ProtoValue;

class DownloadLog {
 public:
  static DownloadLog& Instance();
  ~DownloadLog();

  // False when any argument is null.
  bool InitStatistics(const wchar_t* product, const wchar_t* url, const wchar_t* version);
  // Queues the record of a finished download and sends the queue unless an upload is on the way.
  void AddRecord(const ProtoValue& report);
  // Drops the records not yet sent and the command (an upload on the way with it).
  void Uninit();
  // The completion of every upload.
  static void OnUploadDone(void* user, const std::string& body, int32_t errorType, int32_t errorCode);

  const std::wstring& Url() const { return m_url; }
  const std::wstring& Version() const { return m_version; }
  const std::wstring& Product() const { return m_product; }
  const std::wstring& Os() const { return m_os; }
  bool IsSending() const { return m_sending; }
  // Records waiting for the next upload.
  size_t PendingRecords() const { return m_records ? m_records->size() : 0; }

 private:
  DownloadLog();

  bool Upload();
  Json::Value BuildRecord(const ProtoValue& report) const;

  std::unique_ptr<Json::Value> m_records;
  std::unique_ptr<CHttpCommand> m_command;
  std::wstring m_url;
  std::wstring m_version;
  std::wstring m_product;
  std::wstring m_os;
  std::wstring m_mac;
  std::string m_ip;
  uint32_t m_id = 0;
  std::string m_key;
  bool m_sending = false;
  std::recursive_mutex m_lock;
};

// The application's start-up entry of the statistics upload.
bool InitStatistics(const wchar_t* product, const wchar_t* url, const wchar_t* version);
