#pragma once
// Statistics of finished downloads, uploaded to the maker's log server. For now it keeps the
// texts the application initialises it with and drops the reports handed to it; the signed
// upload comes with the statistics work.

#include <string>

class ProtoValue;

class DownloadLog {
 public:
  static DownloadLog& Instance();

  // False when any argument is null.
  bool InitStatistics(const wchar_t* product, const wchar_t* url, const wchar_t* version);
  void AddRecord(const ProtoValue& report);
  void Uninit();

  bool IsInitialised() const { return m_initialised; }
  const std::wstring& Url() const { return m_url; }
  const std::wstring& Version() const { return m_version; }
  const std::wstring& Product() const { return m_product; }

 private:
  bool m_initialised = false;
  std::wstring m_url;
  std::wstring m_version;
  std::wstring m_product;
};

// The application's start-up entry of the statistics upload.
bool InitStatistics(const wchar_t* product, const wchar_t* url, const wchar_t* version);
