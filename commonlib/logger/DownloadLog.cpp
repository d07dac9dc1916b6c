#include "commonlib/logger/DownloadLog.h"

#include "commonlib/TaskReportSink.h"

DownloadLog& DownloadLog::Instance() {
  static DownloadLog instance;
  return instance;
}

bool DownloadLog::InitStatistics(const wchar_t* product, const wchar_t* url, const wchar_t* version) {
  if (product == nullptr || url == nullptr || version == nullptr) return false;
  m_product = product;
  m_url = url;
  m_version = version;
  m_initialised = true;
  SetTaskReportSink([this](const ProtoValue& report) { AddRecord(report); });
  return true;
}

void DownloadLog::AddRecord(const ProtoValue&) {
  // Reports are dropped until the upload exists.
}

void DownloadLog::Uninit() {
  SetTaskReportSink(nullptr);
  m_initialised = false;
}

bool InitStatistics(const wchar_t* product, const wchar_t* url, const wchar_t* version) {
  return DownloadLog::Instance().InitStatistics(product, url, version);
}
